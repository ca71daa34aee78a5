#include "SwitchParameter.h"

#include "TypedChoice.h"
#include "TypedNumber.h"

SwitchParameter::SwitchParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue,
                                  const juce::AudioParameterBoolAttributes& attributes)
    : juce::AudioParameterBool (parameterID, parameterName, defaultValue, attributes),
      numberIsOn (attributes.getValueFromStringFunction() != nullptr
                      ? attributes.getValueFromStringFunction()
                      : [] (const juce::String& number) { return number.getIntValue() != 0; })
{
}

float SwitchParameter::getValueForText (const juce::String& text) const
{
    // The framework keeps its switch's own members private; a host calls them so.
    const juce::AudioProcessorParameter& hosted = *this;

    // Off and on alternate, so that an entry's index tells its state.
    const juce::StringArray names { hosted.getText (0.0f, 1024), hosted.getText (1.0f, 1024), "off", "on", "no", "yes", "false", "true" };
    if (const auto index = readTypedChoice (names, text))
        return (float) (*index % 2);

    if (readTypedNumber (text).has_value())
        return numberIsOn (text.trim()) ? 1.0f : 0.0f;

    return hosted.getValue();
}
