#include "Slider_reverse.h"

#include <cmath>

double Slider_reverse::wrapDegrees (double degrees)
{
    double r = std::fmod (degrees + 180.0, 360.0);
    if (r < 0.0)
        r += 360.0;
    return r - 180.0;
}

double Slider_reverse::parseAngleText (const juce::String& text, const juce::String& suffix)
{
    auto t = text.trimStart();

    if (suffix.isNotEmpty() && t.endsWith (suffix))
        t = t.dropLastCharacters (suffix.length());

    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();

    return t.initialSectionContainingOnly ("0123456789.,-").getDoubleValue();
}

double Slider_reverse::getValueFromText (const juce::String& text)
{
    const double v = parseAngleText (text, getTextValueSuffix());

    // A number too long for a double reads as infinity, and wrapping that
    // gives NaN: keep the value the slider has.
    if (! std::isfinite (v))
        return getValue();

    return wrapDegrees (v);
}

double Slider_reverse::proportionOfLengthToValue (double proportion)
{
    return juce::Slider::proportionOfLengthToValue (1.0 - proportion);
}

double Slider_reverse::valueToProportionOfLength (double value)
{
    return 1.0 - juce::Slider::valueToProportionOfLength (value);
}
