#pragma once

#include "ControlAttachment.h"
#include "PexaLookAndFeel.h"
#include "Slider_reverse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

// The page of one delay tap: time, level and feedback, tempo sync with its
// note value, the tap's yaw, pitch and roll, and the button that switches the
// tap between active and bypassed. The editor attaches the controls to the
// tap's parameters; the page lays them out and enables them by the tap's
// bypass and sync state.
class DelayTabPage : public juce::Component,
                     public juce::Button::Listener,
                     public juce::Value::Listener
{
public:
    DelayTabPage();
    ~DelayTabPage() override;

    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void valueChanged (juce::Value&) override {}

    // The controls in the order of the tap's parameters (time, sync factor,
    // sync, level, feedback, yaw, pitch, roll, bypass).
    std::array<juce::Component*, 9> controlsInParameterOrder();

    juce::Slider timeSlider, levelSlider, feedbackSlider;
    Slider_reverse yawSlider, pitchSlider, rollSlider;
    juce::ToggleButton syncToggle;
    juce::TextButton activeButton;
    juce::ComboBox noteBox;

    // Made by the editor, owned here.
    std::unique_ptr<ControlAttachment> timeAttachment, levelAttachment, feedbackAttachment;
    std::unique_ptr<ControlAttachment> yawAttachment, pitchAttachment, rollAttachment;
    std::unique_ptr<ControlAttachment> activeAttachment, syncAttachment;
    std::unique_ptr<ControlAttachment> noteAttachment;

    juce::Label delayLabel, levelLabel, feedbackLabel, yawLabel, pitchLabel, rollLabel;

    // Not installed anywhere: the labels take its bold font.
    PexaLookAndFeel lookAndFeel;
    const juce::StringArray noteNames;

    static constexpr int labelWidth = 75;
    static constexpr int angleLabelHeight = 15;

private:
    void setUpAngleKnob (Slider_reverse& knob);
    void setUpLabel (juce::Label& label, const juce::String& text);
    void updateEnabling();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayTabPage)
};
