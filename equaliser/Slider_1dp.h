#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A slider that shows one decimal at most: values of magnitude up to 0.1, and
// every value of a slider that shows no decimals, as whole numbers.
class Slider_1dp : public juce::Slider
{
public:
    juce::String getTextFromValue (double value) override;
};
