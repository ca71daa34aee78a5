#include "AmbisonicsBase.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
// Exact up to 20!, which bounds the supported orders.
std::uint64_t factorial (int n)
{
    std::uint64_t result = 1;
    for (int i = 2; i <= n; ++i)
        result *= (std::uint64_t) i;
    return result;
}

float degreesToRadians (float degrees)
{
    return (float) (((double) degrees * 3.141592653589793) / 180.0);
}

// The associated Legendre function P_n^k (0 <= k <= n) without the
// Condon-Shortley phase, by the usual recurrence in long double. A library's
// general version spent microseconds a call on powers of (1 - x^2).
double legendreWithoutPhase (int n, int k, double x)
{
    const auto xl = (long double) x;
    auto pkk = 1.0L; // P_k^k = (2k - 1)!! (1 - x^2)^(k / 2)

    if (k > 0)
    {
        const auto sinTheta = std::sqrt (1.0L - xl * xl);
        for (int i = 1; i <= k; ++i)
            pkk *= (long double) (2 * i - 1) * sinTheta;
    }

    if (n == k)
        return (double) pkk;

    auto previous = pkk;
    auto current = xl * (long double) (2 * k + 1) * pkk;

    for (int l = k + 1; l < n; ++l)
    {
        const auto next = ((long double) (2 * l + 1) * xl * current - (long double) (l + k) * previous) / (long double) (l + 1 - k);
        previous = current;
        current = next;
    }

    return (double) current;
}

int degreeOfChannel (int channel)
{
    return (int) std::floor (std::sqrt ((double) channel));
}
} // namespace

void AmbisonicsBase::getInPhaseWeights3D (int order, std::vector<float>& weights)
{
    if (order < 0)
    {
        weights.clear();
        return;
    }

    weights.resize ((size_t) order + 1);
    weights[0] = 1.0f;

    if (order < 1)
        return;

    if (order == 1)
    {
        weights[1] = 1.0f / 3.0f;
        return;
    }

    const auto numerator = factorial (order) * factorial (order + 1);

    for (int n = 1; n <= order; ++n)
    {
        const auto denominator = factorial (order + n + 1) * factorial (order - n);
        weights[(size_t) n] = (float) numerator / (float) denominator;
    }
}

void AmbisonicsBase::ambiChannelsSN3D (float azimuth, float elevation, int order, std::vector<float>& channels)
{
    if (order < 0)
    {
        channels.clear();
        return;
    }

    channels.resize ((size_t) ((order + 1) * (order + 1)));
    channels[0] = 1.0f;

    if (order < 1)
        return;

    const auto azimuthRadians = degreesToRadians (azimuth);
    const auto sinElevation = std::sin (degreesToRadians (elevation));

    for (int n = 1; n <= order; ++n)
    {
        for (int m = -n; m <= n; ++m)
        {
            const auto k = std::abs (m);
            const auto ratio = m == 0 ? 1.0
                                      : 2.0 * (double) factorial (n - k) / (double) factorial (n + k);
            const auto normalisation = (float) std::sqrt (ratio);

            const auto legendre = (float) legendreWithoutPhase (n, k, (double) sinElevation);

            const auto angle = (float) k * azimuthRadians;
            const auto trig = m >= 0 ? std::cos (angle) : std::sin (angle);

            channels[(size_t) (n * (n + 1) + m)] = trig * (legendre * normalisation);
        }
    }
}

void AmbisonicsBase::ambiChannelsN3D (float azimuth, float elevation, int order, std::vector<float>& channels)
{
    ambiChannelsSN3D (azimuth, elevation, order, channels);

    for (size_t i = 0; i < channels.size(); ++i)
        channels[i] *= std::sqrt ((float) (2 * degreeOfChannel ((int) i) + 1));
}
