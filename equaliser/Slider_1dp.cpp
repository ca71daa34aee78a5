/*
 * Shows one decimal when the slider displays decimals and the magnitude exceeds 0.1; otherwise a
 * rounded whole number, then the suffix.
 */
#include "Slider_1dp.h"

#include <cmath>

juce::String Slider_1dp::getTextFromValue (double value)
{
    const auto text = getNumDecimalPlacesToDisplay() >= 1 && std::abs (value) > (double) 0.1f
                          ? juce::String (value, 1)
                          : juce::String (juce::roundToInt (value));
    return text + getTextValueSuffix();
}
