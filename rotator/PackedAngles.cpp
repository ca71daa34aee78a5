/*
 * Converts three angles to and from 12-bit step indices on the shared angle range, -180 to 180 in
 * steps of 0.1. Yaw, pitch and roll fill the low 36 bits of the word, and the count sits above
 * them from bit 36.
 */
#include "PackedAngles.h"

#include <cmath>

namespace
{
constexpr int stepBits = 12;
constexpr PackedAngles::Word stepMask = (PackedAngles::Word (1) << stepBits) - 1;
} // namespace

const juce::NormalisableRange<float>& PackedAngles::range()
{
    static const juce::NormalisableRange<float> angles (-180.0f, 180.0f, 0.1f);
    return angles;
}

PackedAngles::Word PackedAngles::pack (const std::array<float, 3>& degrees, std::uint32_t count) noexcept
{
    const auto& r = range();
    const int lastStep = juce::roundToInt ((r.end - r.start) / r.interval);

    Word word = (Word) (count & maxCount) << 36;
    for (size_t i = 0; i < 3; ++i)
    {
        // Not a number reads as the middle of the range, 0 degrees.
        const float snapped = std::isfinite (degrees[i]) ? r.snapToLegalValue (degrees[i]) : 0.0f;
        // Steps run from 0 to 3600, which fits in 12 bits; 90 degrees gives (90 + 180) / 0.1 =
        // step 2700. The clamp keeps a rounded step from spilling into the next field.
        const int step = juce::jlimit (0, lastStep, juce::roundToInt ((snapped - r.start) / r.interval));
        word |= (Word) step << (stepBits * (int) i);
    }
    return word;
}

std::array<float, 3> PackedAngles::angles (Word word) noexcept
{
    const auto& r = range();
    std::array<float, 3> degrees {};
    for (size_t i = 0; i < 3; ++i)
    {
        const auto step = (float) ((word >> (stepBits * (int) i)) & stepMask);
        degrees[i] = r.snapToLegalValue (r.start + r.interval * step);
    }
    return degrees;
}
