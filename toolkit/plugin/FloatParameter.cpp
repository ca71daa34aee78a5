/*
 * Turns editor or host text into a normalised value only when it reads as a finite number, which
 * is clamped into the range.
 */
#include "FloatParameter.h"

#include "TypedNumber.h"

#include <cmath>

FloatParameter::FloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                juce::NormalisableRange<float> normalisableRange, float defaultValue,
                                const juce::AudioParameterFloatAttributes& attributes)
    : juce::AudioParameterFloat (parameterID, parameterName, normalisableRange, defaultValue, attributes),
      plainValueOfText (attributes.getValueFromStringFunction())
{
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    // A given value-from-text function always yields a value, which only the finiteness check can
    // refuse; readTypedNumber may yield nothing.
    const auto plain = plainValueOfText != nullptr ? std::optional<double> (plainValueOfText (text)) : readTypedNumber (text);
    if (! plain.has_value() || ! std::isfinite (*plain))
        return convertTo0to1 (get());

    // Clamped in doubles: a finite double can still be too large for a float.
    return convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, *plain));
}
