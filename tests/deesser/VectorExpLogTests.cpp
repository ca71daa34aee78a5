#include "deesser/VectorExpLog.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// The library's double result rounded once: the float nearest the true value.
float correctLog (float x) { return (float) std::log ((double) x); }
float correctExp (float y) { return (float) std::exp ((double) y); }

std::int64_t ulpsBetween (float a, float b)
{
    std::int32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return std::abs ((std::int64_t) x - (std::int64_t) y);
}

// Runs a four-at-a-time kernel over the values, the last ones padded with the first.
template <typename Kernel>
std::vector<float> fourAtATime (const std::vector<float>& values, Kernel kernel)
{
    std::vector<float> result (values.size());
    for (size_t k = 0; k < values.size(); k += 4)
    {
        float in[4], out[4];
        for (size_t j = 0; j < 4; ++j)
            in[j] = k + j < values.size() ? values[k + j] : values[0];
        kernel (in, out);
        for (size_t j = 0; j < 4 && k + j < values.size(); ++j)
            result[k + j] = out[j];
    }
    return result;
}
} // namespace

// The ends of the range, the places where the argument reduction changes
// over and the values around 1 (logarithm) and 0 (exponential), each in
// another of the four lanes.
TEST (VectorExpLog, EdgeValuesComeOutCorrectlyRounded)
{
    const std::vector<float> logArguments { FLT_MIN, 1.5f * FLT_MIN, 1e-30f, 1e-10f, 0.5f, 0.70710677f, 0.7071068f, 0.70710683f,
                                            1.0f - FLT_EPSILON / 2, 1.0f, 1.0f + FLT_EPSILON, 1.4142134f, 1.4142135f, 1.4142137f,
                                            2.0f, 10.0f, 1e10f, FLT_MAX };
    const auto logs = fourAtATime (logArguments, VectorExpLog::logarithms);
    for (size_t i = 0; i < logArguments.size(); ++i)
        EXPECT_EQ (logs[i], correctLog (logArguments[i])) << "ln " << logArguments[i];

    const std::vector<float> exponents { -150.0f, -103.0f, -87.5f, -11.6f, -1.0f, -1e-8f, -0.0f, 0.0f, 1e-8f, 0.34657359f,
                                         0.5f, 1.0f, 10.0f, 88.7f, 88.8f, 150.0f, 200.0f, -200.0f };
    const auto exps = fourAtATime (exponents, VectorExpLog::exponentials);
    for (size_t i = 0; i < exponents.size(); ++i)
        EXPECT_EQ (exps[i], correctExp (exponents[i])) << "exp " << exponents[i];
}

// Over the whole range the kernels give the correctly rounded float but for
// the rare value within a hair of halfway between two floats, and then miss
// by one place.
TEST (VectorExpLog, AgreeWithTheCorrectlyRoundedResultAlmostAlways)
{
    std::mt19937 random (5);
    std::uniform_int_distribution<std::uint32_t> normalBits (0x00800000u, 0x7f7fffffu);
    std::uniform_real_distribution<float> exponent (-120.0f, 100.0f);

    constexpr size_t count = 1 << 20;
    std::vector<float> logArguments (count), exponents (count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto bits = normalBits (random);
        std::memcpy (&logArguments[i], &bits, sizeof (bits));
        exponents[i] = exponent (random);
    }

    const auto logs = fourAtATime (logArguments, VectorExpLog::logarithms);
    const auto exps = fourAtATime (exponents, VectorExpLog::exponentials);

    size_t missedLogs = 0, missedExps = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto logUlps = ulpsBetween (logs[i], correctLog (logArguments[i]));
        const auto expUlps = ulpsBetween (exps[i], correctExp (exponents[i]));
        ASSERT_LE (logUlps, 1) << "ln " << logArguments[i];
        ASSERT_LE (expUlps, 1) << "exp " << exponents[i];
        missedLogs += logUlps != 0 ? 1 : 0;
        missedExps += expUlps != 0 ? 1 : 0;
    }
    EXPECT_LE (missedLogs, count / 100000);
    EXPECT_LE (missedExps, count / 100000);
}
