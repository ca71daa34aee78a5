#pragma once

#include <cstdint>
#include <cstring>

// Per-sample steps of the decoding that need no framework types. The reference
// path kept in the decoder benchmark uses them too, so that it differs from
// the decoding only in what was made faster.
namespace DecodingSteps
{
// Copies a channel with every NaN or infinity replaced by silence: one such
// sample would stay in a convolution's or an all-pass filter's state and
// silence the output for good.
inline void copyFinite (float* destination, const float* source, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, source + i, sizeof (bits));
        destination[i] = (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : source[i];
    }
}

// All-pass coefficients c of the UHJ IIR network, in processing order; each
// section is (c - z^-2) / (1 - c z^-2). Chain A makes the in-phase paths,
// chain B the quadrature paths.
inline constexpr int numAllpassSections = 4;
inline constexpr float allpassChainA[numAllpassSections] = { 0.47940090f, 0.87621850f, 0.97659755f, 0.99749923f };
inline constexpr float allpassChainB[numAllpassSections] = { 0.16175850f, 0.73302889f, 0.94534963f, 0.99059916f };

// One sample of UHJ stereo from the in-phase (p) and quadrature (q) paths:
// S = 0.9397 W + 0.1856 X, D = j(-0.342 W + 0.5099 X) + 0.6555 Y, with the X
// and Y terms scaled by sqrt 2 for SN3D input and j supplied by q.
inline void mixUhj (float pw, float py, float px, float qw, float qx, float& left, float& right) noexcept
{
    const auto s = 0.9397f * pw + 0.26247802f * px;
    const auto d = (-0.342f * qw + 0.7211074f * qx) + 0.927017f * py;
    left = (s + d) * 0.5f;
    right = (s - d) * 0.5f;
}
} // namespace DecodingSteps
