/*
 * Returns the index of the first entry that the text names, comparing both trimmed and ignoring
 * case.
 */
#include "TypedChoice.h"

std::optional<int> readTypedChoice (const juce::StringArray& entries, const juce::String& text)
{
    const auto trimmed = text.trim();
    for (int i = 0; i < entries.size(); ++i)
        if (trimmed.equalsIgnoreCase (entries[i].trim()))
            return i;
    return std::nullopt;
}
