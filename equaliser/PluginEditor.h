#pragma once

#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "EqGraph.h"
#include "EqTabPage.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The equaliser's editor: the response graph with the band handles and the
// spectra, one tab per band, the output gain, and the logo strip with the
// order badge. Its timer has the processor design the graph's copy of the
// bands (the audio thread's filters are never touched here) and take the
// newest spectrum frames. Message thread only.
class GandryAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   private juce::Timer
{
public:
    GandryAudioProcessorEditor (GandryAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~GandryAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override;

    // Message thread: the combined response of the active bands, into the
    // processor's graph magnitudes.
    void updateResponse();

    // First, so that its look-and-feel outlives every child.
    EditorChrome chrome;

    GandryAudioProcessor& processor;
    juce::Rectangle<int> graphArea;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtBottom };
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Rectangle<int> tabArea;
    std::unique_ptr<EqGraph> graph;
    juce::Slider gainSlider;
    juce::Label gainLabel;
    std::unique_ptr<ControlAttachment> gainAttachment;
    juce::OwnedArray<EqTabPage> tabPages;

    static constexpr int editorWidth = 450, editorHeight = 500;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GandryAudioProcessorEditor)
};
