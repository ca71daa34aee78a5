#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// Keeps a control and a parameter in step, as the framework's slider, combo
// box and button attachments do: the control takes the parameter's range,
// text conversion and value, and the user's edits reach the host inside
// change gestures. A custom widget gives a function instead of a control and
// calls the gesture methods itself.
//
// Hosts deliver automation on their audio thread, where the framework's
// attachments post a message per change (a lock, and an allocation as the
// queue grows). Here a change made on the message thread updates the control
// at once; one made on any other thread only raises a flag, and a timer shared
// by every attachment of the plug-in brings the control to the parameter's
// value of that moment. Build and destroy it on the message thread or with
// the message manager locked (the framework's plug-in window on Linux), so
// that the timer's callbacks never run meanwhile.
class ControlAttachment : private juce::AudioProcessorParameter::Listener,
                          private juce::Slider::Listener,
                          private juce::ComboBox::Listener,
                          private juce::Button::Listener
{
public:
    // Message thread: the custom widget's function receives plain values on
    // the message thread; call sendInitialUpdate once the widget is ready for them.
    ControlAttachment (juce::RangedAudioParameter& parameter, std::function<void (float plainValue)> onParameterChange);

    // Message thread: the slider takes the parameter's range, interval, skew,
    // text conversion and default (a double click); a drag is one gesture.
    // Typed text that the parameter reads as no finite value leaves the
    // slider's value as it is.
    ControlAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    // Message thread: the items, in order, stand for values spread evenly over
    // the parameter's normalised range; add them before attaching.
    ControlAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& comboBox);
    // Message thread: the toggle state is on for plain values from 0.5 up; a
    // click sets 1 or 0.
    ControlAttachment (juce::RangedAudioParameter& parameter, juce::Button& button);

    // Message thread: the same, for the parameter of that ID in a parameter state.
    template <typename Control>
    ControlAttachment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, Control& control)
        : ControlAttachment (parameterOf (state, parameterID), control)
    {
    }

    // Message thread: after it returns, no thread calls into it.
    ~ControlAttachment() override;

    // Message thread: gives the control the parameter's present value.
    void sendInitialUpdate();

    // Message thread: for custom widgets; values are plain, and one equal to
    // the parameter's is not sent.
    void setValueAsCompleteGesture (float plainValue);
    void beginGesture();
    void setValueAsPartOfGesture (float plainValue);
    void endGesture();

    // How often the shared timer looks for changes made off the message thread.
    static constexpr int pollingHz = 50;

private:
    class Poller;

    static juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState&, const juce::String& parameterID);

    // Any thread: the parameter's listener; shows the value at once on the
    // message thread, else flags it for the shared timer.
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    // Message thread: called by the shared timer.
    void followChangeFromAnotherThread();
    void show (float plainValue);

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { endGesture(); }
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    juce::RangedAudioParameter& parameter;
    std::function<void (float)> onParameterChange;
    juce::Slider* slider = nullptr;
    juce::ComboBox* comboBox = nullptr;
    juce::Button* button = nullptr;
    bool showingParameter = false; // the control's own notifications are not edits

    // Set off the message thread, taken by the shared timer.
    std::atomic<bool> changedElsewhere { false };
    juce::SharedResourcePointer<Poller> poller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlAttachment)
};
