/*
 * Declares the editor shared by both dynamics plug-ins and two subclasses that add nothing but a
 * constructor taking their own processor type. The editor keeps references to its processor and to
 * the parameter state, and owns each control together with its attachment. resized records the
 * three areas that paint and the getters use.
 */
#pragma once

#include "DisplayGR.h"
#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The one editor of both dynamics plug-ins: input and make-up gain faders
// around the gain-reduction history, a row of five knobs for the curve and the
// times, and a two-position fader for the level detection. Every component
// carries its member name as its component ID.
class DynamicsAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     private juce::Timer
{
public:
    // The processor must outlive the editor, which keeps references to it, to its parameter state
    // and to its history.
    DynamicsAudioProcessorEditor (DynamicsAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~DynamicsAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    // The position of a control in the parameter order, or -1 for any other component.
    int getControlParameterIndex (juce::Component&) override;

    juce::Rectangle<int> getTopArea() const noexcept { return topArea; }
    juce::Rectangle<int> getDisplayArea() const noexcept { return displayArea; }
    juce::Rectangle<int> getBottomArea() const noexcept { return bottomArea; }
    DisplayGR& getDisplayGR() noexcept { return displayGR; }
    const OrderDisplay& getOrderDisplay() const noexcept { return chrome.orderDisplay; }

    // resized cuts fixed margins and columns from this size; a much smaller one would leave some
    // of those widths negative.
    static constexpr int editorWidth = 590, editorHeight = 365;
    // 22 ms gives about 45 polls a second.
    static constexpr int timerMilliseconds = 22;

private:
    void timerCallback() override;
    void setUpLabel (juce::Label& label, const juce::String& text, const juce::String& id);
    void setUpSlider (juce::Slider& slider, std::unique_ptr<ControlAttachment>& attachment, const juce::String& parameterID,
                      juce::Slider::SliderStyle style, const juce::String& suffix);

    // Declared first, so it is built before any label takes its bold font and destroyed after
    // every control.
    EditorChrome chrome;
    DynamicsAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    juce::Label inputGainLabel;
    juce::Slider inputGainSlider;
    // Each attachment follows its slider, so it is destroyed first, while the slider it is
    // attached to still exists.
    std::unique_ptr<ControlAttachment> inputGainAttachment;
    juce::Label thresholdLabel;
    juce::Slider thresholdSlider;
    std::unique_ptr<ControlAttachment> thresholdAttachment;
    juce::Label ratioLabel;
    juce::Slider ratioSlider;
    std::unique_ptr<ControlAttachment> ratioAttachment;
    juce::Label kneeWidthLabel;
    juce::Slider kneeWidthSlider;
    std::unique_ptr<ControlAttachment> kneeWidthAttachment;
    juce::Label attackLabel;
    juce::Slider attackSlider;
    std::unique_ptr<ControlAttachment> attackAttachment;
    juce::Label releaseLabel;
    juce::Slider releaseSlider;
    std::unique_ptr<ControlAttachment> releaseAttachment;
    juce::Label makeUpGainLabel;
    juce::Slider makeUpGainSlider;
    std::unique_ptr<ControlAttachment> makeUpGainAttachment;

    juce::Slider levelDetectSlider;
    std::unique_ptr<ControlAttachment> levelDetectAttachment;
    juce::Label peakLabel, rmsLabel;

    // Set by resized, read by paint and the getters; empty until the first resize.
    juce::Rectangle<int> topArea, displayArea, bottomArea;
    // Built from the processor's history in the initialiser list and declared after the areas, so
    // it is destroyed before them.
    DisplayGR displayGR;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsAudioProcessorEditor)
};

// Only narrows the processor type the constructor accepts.
class DunmereAudioProcessorEditor : public DynamicsAudioProcessorEditor
{
public:
    DunmereAudioProcessorEditor (DunmereAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
        : DynamicsAudioProcessorEditor (p, vts) {}
};

class BrackelAudioProcessorEditor : public DynamicsAudioProcessorEditor
{
public:
    BrackelAudioProcessorEditor (BrackelAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
        : DynamicsAudioProcessorEditor (p, vts) {}
};
