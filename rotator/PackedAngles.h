#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

// Yaw, pitch and roll in the angle parameters' steps (0.1 degree from -180 to
// 180) and a count that tells one publication from the next, in one 64-bit
// word: handed from thread to thread whole, through one lock-free atomic, so
// that the audio thread never waits and never sees a half-written set.
struct PackedAngles
{
    using Word = std::uint64_t;
    static_assert (std::atomic<Word>::is_always_lock_free);

    // Counts run from 1 to maxCount and round again; a word with count 0
    // holds nothing.
    static constexpr std::uint32_t maxCount = (1u << 28) - 1;

    // The angle parameters' range.
    static const juce::NormalisableRange<float>& range();

    // Each angle snapped to the parameters' step, as setting them would.
    static Word pack (const std::array<float, 3>& degrees, std::uint32_t count) noexcept;
    // The snapped angles, equal to what the parameters store for them.
    static std::array<float, 3> angles (Word word) noexcept;
    static std::uint32_t count (Word word) noexcept { return (std::uint32_t) (word >> 36); }

    // The count after this one.
    static std::uint32_t next (std::uint32_t count) noexcept { return count % maxCount + 1; }
};
