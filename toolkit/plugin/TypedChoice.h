#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The index of the entry that typed text names: an entry's own text, case and
// blanks around either ignored. Nothing when it names none ("", "abc"), so
// that its reader keeps the value it has.
std::optional<int> readTypedChoice (const juce::StringArray& entries, const juce::String& text);
