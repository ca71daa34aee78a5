#include "FastDecibels.h"

#include <cstdint>
#include <cstring>
#include <limits>

// This file is built with -fno-trapping-math (dynamics/CMakeLists.txt): without
// it the compiler keeps the selects below as branches and runs one value at a time.
namespace FastDecibels
{
namespace
{
inline float fromBits (std::int32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

inline std::int32_t toBits (float value) noexcept
{
    std::int32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

inline float exp2Kernel (float x) noexcept
{
    x = x < -126.0f ? -126.0f : (x > 127.0f ? 127.0f : x);

    // Nearest whole number (1.5 * 2^23 pushes the fraction out), and the rest in [-0.5, 0.5].
    const auto whole = (x + 12582912.0f) - 12582912.0f;
    const auto f = x - whole;

    // 2^f (Cephes exp2f).
    auto p = 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    p = p * f + 1.0f;

    return p * fromBits (((std::int32_t) whole + 127) << 23);
}

// Natural logarithm of a finite x >= 0 (0 and subnormals give about -88).
inline float lnKernel (float x) noexcept
{
    const auto bits = toBits (x);
    auto exponent = (float) (((bits >> 23) & 0xff) - 127);
    auto m = fromBits ((bits & 0x007fffff) | 0x3f800000); // [1, 2)

    // Into [sqrt 0.5, sqrt 2), where the series converges fastest.
    const auto large = m > 1.41421356f;
    m = large ? m * 0.5f : m;
    exponent = large ? exponent + 1.0f : exponent;

    // ln (1 + t) = t - t^2 / 2 + t^3 P(t) (Cephes logf), ln 2 split in two parts.
    const auto t = m - 1.0f;
    const auto z = t * t;
    auto p = 7.0376836292e-2f;
    p = p * t - 1.1514610310e-1f;
    p = p * t + 1.1676998740e-1f;
    p = p * t - 1.2420140846e-1f;
    p = p * t + 1.4249322787e-1f;
    p = p * t - 1.6668057665e-1f;
    p = p * t + 2.0000714765e-1f;
    p = p * t - 2.4999993993e-1f;
    p = p * t + 3.3333331174e-1f;
    auto y = p * t * z;
    y += exponent * -2.12194440e-4f;
    y += -0.5f * z;
    return t + y + exponent * 0.693359375f;
}

constexpr float log2Of10Over20 = 0.166096404744368f; // log2 (10) / 20
constexpr float ln2 = 0.693147180559945f;
constexpr float ln10 = 2.302585092994046f;
} // namespace

float exp2 (float x) noexcept { return exp2Kernel (x); }
float log2 (float x) noexcept { return lnKernel (x) / ln2; }

void toGains (const float* decibels, float* gains, int numValues) noexcept
{
    constexpr auto epsilon = std::numeric_limits<float>::epsilon();
    for (int i = 0; i < numValues; ++i)
    {
        const auto db = decibels[i];
        const auto g = exp2Kernel (db * log2Of10Over20);
        const auto rounded = (g - 1.0f <= epsilon && 1.0f - g <= epsilon) ? 1.0f : g;
        gains[i] = db > -100.0f ? rounded : 0.0f;
    }
}

void toDecibels (const float* values, float* decibels, int numValues, float factor) noexcept
{
    const auto scale = factor / ln10;
    for (int i = 0; i < numValues; ++i)
    {
        const auto db = scale * lnKernel (values[i]);
        decibels[i] = db > -100.0f ? db : -100.0f;
    }
}
} // namespace FastDecibels
