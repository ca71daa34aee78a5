/*
 * Provides ambisonic math used by the dsp code: per-degree in-phase weights for a whole order, and
 * real spherical harmonics of a direction given in degrees. Degree n, index m goes to channel
 * n(n+1)+m. The SN3D set is built from Boost's associated Legendre functions, and the N3D set
 * rescales it per degree.
 */
#include "AmbisonicsBase.h"

#include <boost/math/special_functions/legendre.hpp>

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
    // Converted in double, then rounded to float once.
    return (float) (((double) degrees * 3.141592653589793) / 180.0);
}

// Boost.Math's associated Legendre function, evaluated in double: its default
// policy would carry a double argument through long double, which costs about
// ten times as much and changes nothing once the result is rounded to float.
using DoublePrecision = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

int degreeOfChannel (int channel)
{
    // Channel 8 gives degree 2 and channel 9 degree 3, since degree n starts at channel n².
    return (int) std::floor (std::sqrt ((double) channel));
}
} // namespace

void AmbisonicsBase::getInPhaseWeights3D (int order, std::vector<float>& weights)
{
    // A negative order yields no weights at all.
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

    // The denominators reach (2·order+1)!, so order 9 is the highest whose factorials stay within
    // 20!.
    const auto numerator = factorial (order) * factorial (order + 1);

    for (int n = 1; n <= order; ++n)
    {
        const auto denominator = factorial (order + n + 1) * factorial (order - n);
        // Order 2: numerator 2!·3! = 12, then 12/(4!·1!) = 0.5 and 12/(5!·0!) = 0.1, giving {1,
        // 0.5, 0.1}.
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
    // The Legendre argument is the sine of the elevation, so elevation 0 is the horizontal plane.
    const auto sinElevation = std::sin (degreesToRadians (elevation));

    for (int n = 1; n <= order; ++n)
    {
        for (int m = -n; m <= n; ++m)
        {
            const auto k = std::abs (m);
            // For m ≠ 0 the factor is √(2(n−|m|)!/(n+|m|)!); at n = 1, |m| = 1 it is 1.
            const auto ratio = m == 0 ? 1.0
                                      : 2.0 * (double) factorial (n - k) / (double) factorial (n + k);
            const auto normalisation = (float) std::sqrt (ratio);

            // Boost includes the Condon-Shortley phase; the suite's harmonics do not.
            const auto legendre = (float) boost::math::legendre_p (n, k, (double) sinElevation, DoublePrecision());
            // Multiplying by (−1)^|m| cancels Boost's phase.
            const auto phase = std::pow (-1.0f, (float) k);

            const auto angle = (float) k * azimuthRadians;
            // Negative m take the sine of |m|·azimuth; zero and positive m take the cosine.
            const auto trig = m >= 0 ? std::cos (angle) : std::sin (angle);

            channels[(size_t) (n * (n + 1) + m)] = trig * (legendre * phase * normalisation);
        }
    }
}

void AmbisonicsBase::ambiChannelsN3D (float azimuth, float elevation, int order, std::vector<float>& channels)
{
    ambiChannelsSN3D (azimuth, elevation, order, channels);

    for (size_t i = 0; i < channels.size(); ++i)
        channels[i] *= std::sqrt ((float) (2 * degreeOfChannel ((int) i) + 1));
}
