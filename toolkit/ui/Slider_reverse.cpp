/*
 * Turns a slider around and reads typed text as degrees: parseAngleText trims the text for
 * readTypedNumber, and getValueFromText wraps what it returns into -180..180.
 */
#include "Slider_reverse.h"

#include "TypedNumber.h"

#include <cmath>

double Slider_reverse::wrapDegrees (double degrees)
{
    // Shifting by 180 before fmod and back after maps 190 to fmod(370, 360) - 180 = -170; fmod
    // keeps a negative sign, so -190 gives -10, then 350, then 170.
    double r = std::fmod (degrees + 180.0, 360.0);
    if (r < 0.0)
        r += 360.0;
    return r - 180.0;
}

std::optional<double> Slider_reverse::parseAngleText (const juce::String& text, const juce::String& suffix)
{
    auto t = text.trimStart();

    if (suffix.isNotEmpty() && t.endsWith (suffix))
        t = t.dropLastCharacters (suffix.length());

    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();

    return readTypedNumber (t);
}

double Slider_reverse::getValueFromText (const juce::String& text)
{
    // Text that names no angle ("nan", "abc", a number too long for a
    // double) keeps the value the slider has.
    const auto degrees = parseAngleText (text, getTextValueSuffix());
    return degrees.has_value() ? wrapDegrees (*degrees) : getValue();
}

double Slider_reverse::proportionOfLengthToValue (double proportion)
{
    // Both mappings flip the proportion, so they stay inverses: 0.2 along the track reads as the
    // base mapping's 0.8.
    return juce::Slider::proportionOfLengthToValue (1.0 - proportion);
}

double Slider_reverse::valueToProportionOfLength (double value)
{
    return 1.0 - juce::Slider::valueToProportionOfLength (value);
}
