#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

// Numbers as the suite reads them from text: an optional sign, digits with an
// optional point, and an optional exponent. The point is always ".", as the
// suite and the framework write numbers, whatever the C locale of the host's
// process says: a host may run the plug-in under a locale whose decimal point
// is a comma, in which C's own readers stop at the ".". Nothing for text that
// names no finite number ("", "abc", "nan", "inf", "1e999").

// The number that typed text begins with, after blanks; what follows (a unit,
// blanks) is ignored. Such text that names no value leaves its reader's value
// as it is.
std::optional<double> readTypedNumber (const juce::String& text);

// Stored text in UTF-8 (a state's value, a field of a frame) that is wholly
// one number: no blanks, and nothing else before or after it.
std::optional<double> readWholeNumber (std::string_view utf8);
