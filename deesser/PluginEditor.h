#pragma once

#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "LevelMeter.h"
#include "PluginProcessor.h"
#include "Slider_reverse.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The de-esser's editor: the "De-esser" panel (band, compressor and the
// Monitor switch), the "Virtual Microphone" panel (direction and focus of the
// detector), the detector's band level on the left and the gain reduction on
// the right.
class PexadeesserAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        private juce::Timer
{
public:
    PexadeesserAudioProcessorEditor (PexadeesserAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~PexadeesserAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    int getControlParameterIndex (juce::Component&) override;

    // A linear level as the meters show it: dB, never below -100 (also for 0).
    static float levelInDecibels (float linear);

    juce::Rectangle<int> getMicPanel() const noexcept { return micPanel; }
    juce::Rectangle<int> getDeesserPanel() const noexcept { return deesserPanel; }
    juce::Rectangle<int> getMicTitleArea() const { return micTitle.getBounds(); }
    juce::Rectangle<int> getDeesserTitleArea() const { return deesserTitle.getBounds(); }

private:
    void timerCallback() override;
    void setUpSlider (juce::Slider& slider, juce::Label& label, std::unique_ptr<ControlAttachment>& attachment,
                      const char* parameterID, const char* labelText, const juce::String& suffix, int textBoxWidth);
    void setUpMeter (LevelMeter& meter, const char* id, bool fromTop, float floorDb, juce::Colour colour);

    // First, so that the look-and-feel outlives every widget drawn with it.
    EditorChrome chrome;
    juce::AudioProcessorValueTreeState& valueTreeState;

    Slider_reverse azimuthSlider;
    std::unique_ptr<ControlAttachment> azimuthAttachment;
    juce::Label azimuthLabel;
    juce::Slider elevationSlider;
    std::unique_ptr<ControlAttachment> elevationAttachment;
    juce::Label elevationLabel;
    juce::Slider focusSlider;
    std::unique_ptr<ControlAttachment> focusAttachment;
    juce::Label focusLabel;
    juce::Slider centreSlider;
    std::unique_ptr<ControlAttachment> centreAttachment;
    juce::Label centreLabel;
    juce::Slider widthSlider;
    std::unique_ptr<ControlAttachment> widthAttachment;
    juce::Label widthLabel;
    juce::Slider thresholdSlider;
    std::unique_ptr<ControlAttachment> thresholdAttachment;
    juce::Label thresholdLabel;
    juce::Slider ratioSlider;
    std::unique_ptr<ControlAttachment> ratioAttachment;
    juce::Label ratioLabel;
    juce::Slider attackSlider;
    std::unique_ptr<ControlAttachment> attackAttachment;
    juce::Label attackLabel;
    juce::Slider releaseSlider;
    std::unique_ptr<ControlAttachment> releaseAttachment;
    juce::Label releaseLabel;
    juce::ToggleButton monitorButton { "Monitor" };
    std::unique_ptr<ControlAttachment> monitorAttachment;

    // Not shown as components: their texts and places are painted as titles.
    juce::Label micTitle { {}, "Virtual Microphone" };
    juce::Label deesserTitle { {}, "De-esser" };
    juce::Rectangle<int> micPanel, deesserPanel;

    LevelMeter gainMeter, bandMeter;
    PexadeesserAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PexadeesserAudioProcessorEditor)
};
