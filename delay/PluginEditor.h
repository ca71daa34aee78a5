#pragma once

#include "DelayTabPage.h"
#include "EditorChrome.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The delay's editor: the dry and wet levels on the left, one tab per tap on
// the right, the order badge and the logo texts in the bottom strip.
class HolletAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::Value::Listener
{
public:
    HolletAudioProcessorEditor (HolletAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~HolletAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override;
    void valueChanged (juce::Value&) override {}

    // First, so that its look-and-feel outlives every child drawn with it.
    EditorChrome chrome;

    juce::AudioProcessorValueTreeState& valueTreeState;
    HolletAudioProcessor& processor;

    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtBottom };
    juce::Slider drySlider, wetSlider;
    juce::Label dryLabel, wetLabel;
    std::unique_ptr<ControlAttachment> dryAttachment, wetAttachment;

    const int sliderWidth = 63, margin = 10, labelHeight = 25, textBoxHeight = 25, textBoxWidth = 63;

    juce::OwnedArray<DelayTabPage> tabPages;
    juce::Rectangle<int> mixPanel, tapPanel;

    static constexpr int editorWidth = 475, editorHeight = 370;

private:
    void setUpLevelSlider (juce::Slider& slider, juce::Label& label, const juce::String& text);
    void attachPage (DelayTabPage& page, int tap);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HolletAudioProcessorEditor)
};
