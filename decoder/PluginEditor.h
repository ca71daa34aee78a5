#pragma once

#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "HrtfManager.h"
#include "MethodImageDraw.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The decoder's editor: method selector, output gain, the method's
// pictogram, the order badge, the unsupported-rate and missing-HRTF warnings
// and, for the binaural method, the current set and the HRTF panel's button.
class MorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer,
                                    private juce::Button::Listener,
                                    private juce::ComboBox::Listener
{
public:
    MorvaneAudioProcessorEditor (MorvaneAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~MorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override;

    // First, so that its look-and-feel outlives every child drawn with it.
    EditorChrome chrome;

    MorvaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    juce::ComboBox methodBox;
    std::unique_ptr<ControlAttachment> methodAttachment;
    juce::Slider gainSlider;
    std::unique_ptr<ControlAttachment> gainAttachment;
    juce::Label gainLabel;
    juce::Label currentHrtfLabel;
    int rightPanelWidth = 75;
    juce::Rectangle<int> leftPanelArea, rightPanelArea;
    juce::StringArray methodNames;
    MethodImageDraw methodImage;
    std::unique_ptr<HrtfManager> hrtfManager;
    juce::TextButton hrtfButton;
    juce::Label sampleRateWarning;
    juce::Label hrtfWarning;

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessorEditor)
};
