/*
 * Makes a float parameter act as a list of choices: choiceRange gives the base class a range
 * stepping by 1 from start, the base's value-to-text function calls textForPlainValue, and
 * getValueForText reads text through plainValueForText, keeping the present value when nothing
 * matches.
 */
#include "ChoiceFloatParameter.h"

#include "TypedChoice.h"
#include "TypedNumber.h"

#include <cmath>

namespace
{
juce::NormalisableRange<float> choiceRange (float start, int numChoices)
{
    // Spans at least one step, so start 1 with 4 choices gives [1, 4], and a single choice still
    // gets a range that is not empty.
    return { start, start + (float) juce::jmax (1, numChoices - 1), 1.0f };
}
} // namespace

ChoiceFloatParameter::ChoiceFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                            const juce::StringArray& choiceTexts, int defaultIndex, float rangeStart,
                                            const juce::String& unitLabel)
    : juce::AudioParameterFloat (parameterID, parameterName, choiceRange (rangeStart, choiceTexts.size()),
                                 rangeStart + (float) defaultIndex,
                                 juce::AudioParameterFloatAttributes()
                                     .withLabel (unitLabel)
                                     .withStringFromValueFunction ([this] (float v, int) { return textForPlainValue (v); })),
      choices (choiceTexts),
      start (rangeStart)
{
    jassert (choiceTexts.size() >= 2);
    jassert (juce::isPositiveAndBelow (defaultIndex, choiceTexts.size()));
}

juce::String ChoiceFloatParameter::textForPlainValue (float plainValue) const
{
    // Non-finite values show the first choice; others round to the nearest index and are clamped,
    // so start 1 and 2.6 give index 2, the third text.
    const auto index = std::isfinite (plainValue) ? juce::roundToInt (plainValue - start) : 0;
    return choices[juce::jlimit (0, choices.size() - 1, index)];
}

float ChoiceFloatParameter::getValueForText (const juce::String& text) const
{
    const auto plain = plainValueForText (text);
    return convertTo0to1 (plain.has_value() ? *plain : get());
}

std::optional<float> ChoiceFloatParameter::plainValueForText (const juce::String& text) const
{
    if (const auto index = readTypedChoice (choices, text))
        return start + (float) *index;

    const auto number = readWholeNumber (text.trim().toRawUTF8());
    if (! number.has_value())
        return std::nullopt;

    // Limited before rounding: a number past a long's range has no rounding.
    const auto index = juce::jlimit (0.0, (double) (choices.size() - 1), *number - (double) start);
    // With start 0 and three choices, "7" is limited to 2 and "-1.4" rounds to choice 0.
    return start + (float) std::round (index);
}
