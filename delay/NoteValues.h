#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The note values a synchronised tap can take, in the order of the values 0
// to 19 of its sync factor: the length in beats and the name the tap page and
// the host show.
namespace NoteValues
{
inline constexpr int count = 20;
inline constexpr int defaultIndex = 4; // 1/8

inline constexpr std::array<float, count> beats {
    1.0f / 32.0f, 1.0f / 24.0f, 1.0f / 16.0f, 1.0f / 12.0f, 1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f,
    1.0f / 4.0f,  1.0f / 3.0f,  1.0f / 2.0f,  2.0f / 3.0f,  3.0f / 4.0f, 1.0f,        3.0f / 2.0f,
    2.0f,         3.0f,         4.0f,         5.0f,         6.0f,        8.0f
};

inline juce::StringArray names()
{
    return { "1/32", "1/24", "1/16", "1/12", "1/8", "1/6", "1/5", "1/4", "1/3", "1/2",
             "2/3", "3/4", "1", "3/2", "2", "3", "4", "5", "6", "8" };
}
} // namespace NoteValues
