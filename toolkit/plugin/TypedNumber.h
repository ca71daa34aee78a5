#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The number that typed text begins with, after blanks: an optional sign,
// digits with an optional point, and an optional exponent; what follows (a
// unit, blanks) is ignored. Nothing when the text does not begin with one
// ("", "abc", "nan", "inf") or when it is too large for a double ("1e999"):
// such text names no value, so its reader keeps the one it has. Read the same
// whatever the C locale says the decimal point is.
std::optional<double> readTypedNumber (const juce::String& text);
