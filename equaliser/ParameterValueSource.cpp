#include "ParameterValueSource.h"

#include "ThreadRules.h"

ParameterValueSource::ParameterValueSource (juce::RangedAudioParameter& p) : parameter (p), notifiedValue (p.getValue())
{
}

juce::var ParameterValueSource::getValue() const
{
    return (double) parameter.convertFrom0to1 (parameter.getValue());
}

void ParameterValueSource::setValue (const juce::var& newValue)
{
    LUMO_MESSAGE_THREAD_ONLY;

    const auto normalised = parameter.convertTo0to1 ((float) (double) newValue);
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);
}

void ParameterValueSource::notifyIfChanged()
{
    LUMO_MESSAGE_THREAD_ONLY;

    // Synchronously: an asynchronous change message would be posted, and
    // could still be pending when a host destroys the processor on a thread
    // of its own.
    const auto value = parameter.getValue();
    if (value != notifiedValue)
    {
        notifiedValue = value;
        sendChangeMessage (true);
    }
}
