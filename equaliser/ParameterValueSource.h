#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What a juce::Value refers to when it stands for a parameter itself rather
// than for a property of the parameter state's tree: a host restores on any
// thread, and a restore replaces that tree and frees its children under
// whatever the message thread holds of them. The parameter lives as long as
// the processor, so such a Value never needs referring anew.
//
// Reading gives the parameter's plain value of the moment; writing sets the
// parameter and notifies the host. Listeners hear of a change, wherever it
// was made, only when the owner calls notifyIfChanged on the message thread:
// parameters also move on the audio thread, where nothing may post or
// allocate.
class ParameterValueSource : public juce::Value::ValueSource
{
public:
    // Any thread.
    explicit ParameterValueSource (juce::RangedAudioParameter& parameter);

    // Any thread: the plain value, as a double.
    juce::var getValue() const override;
    // Message thread: sets the parameter to the plain value, unless it holds
    // it already.
    void setValue (const juce::var& newValue) override;

    // Message thread: calls the listeners of the Values that refer to this
    // when the parameter moved since the last call.
    void notifyIfChanged();

private:
    juce::RangedAudioParameter& parameter;
    float notifiedValue; // normalised

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueSource)
};
