/*
 * Checks the static ambisonics helpers against hand values and closed forms: in-phase weights per
 * order, and spherical harmonics of a direction in degrees in SN3D and N3D scaling. Each function
 * resizes the caller's vector to exactly order + 1 weights or (order + 1) squared channels,
 * overwriting what it held. A negative order leaves the vector empty.
 */
#include "AmbisonicsBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct WeightsCase
{
    int order;
    std::vector<float> expected;
};

struct HarmonicsCase
{
    float azimuth, elevation;
    int order;
    std::vector<float> expected;
    float tolerance; // 0: bit-exact
};

// Sizes must agree first. A tolerance of 0 uses exact equality, so any rounding difference fails.
void expectVectorsNear (const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (tolerance == 0.0f)
            EXPECT_EQ (actual[i], expected[i]) << "entry " << i;
        else
            EXPECT_NEAR (actual[i], expected[i], tolerance) << "entry " << i;
    }
}
} // namespace

TEST (AmbisonicsBase, InPhaseWeights)
{
    // For order N, degree n has weight N!(N+1)! / ((N+n+1)!(N-n)!). Order 2, degree 1 gives 2 * 6
    // / 24 = 0.5.
    const std::vector<WeightsCase> cases {
        { 0, { 1.0f } },
        { 1, { 1.0f, 0.33333334f } },
        { 2, { 1.0f, 0.5f, 0.1f } },
        { 3, { 1.0f, 0.6f, 0.2f, 0.028571429f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        // Seven entries of 42 check that the vector is both shrunk and overwritten.
        std::vector<float> weights (7, 42.0f);
        AmbisonicsBase::getInPhaseWeights3D (c.order, weights);
        expectVectorsNear (weights, c.expected, 0.0f);
    }

    // The largest order whose factorials fit 64 bits: the last weight is 9!10!/19!.
    std::vector<float> weights;
    AmbisonicsBase::getInPhaseWeights3D (9, weights);
    ASSERT_EQ (weights.size(), 10u);
    // The weight is about 1.08e-5, so the 1e-12 bound allows about one float step.
    EXPECT_NEAR (weights[9], 362880.0 * 3628800.0 / 121645100408832000.0, 1e-12);
}

TEST (AmbisonicsBase, HarmonicsOfKnownDirections)
{
    const auto root3 = 1.7320508f;
    // Azimuth 90 moves all first-order gain to channel 1, elevation 90 moves it to channel 2, and
    // azimuth 180 turns channel 3 to -1.
    const std::vector<HarmonicsCase> sn3d {
        { 0.0f, 0.0f, 0, { 1.0f }, 0.0f },
        { 0.0f, 0.0f, 1, { 1.0f, 0.0f, 0.0f, 1.0f }, 0.0f },
        // The float cosine of the float quarter turn is not exactly 0.
        { 90.0f, 0.0f, 1, { 1.0f, 1.0f, 0.0f, std::cos (1.5707964f) }, 0.0f },
        { 37.0f, 90.0f, 1, { 1.0f, 0.0f, 1.0f, 0.0f }, 1e-6f },
        { -90.0f, 0.0f, 1, { 1.0f, -1.0f, 0.0f, 0.0f }, 1e-6f },
        { 0.0f, -90.0f, 1, { 1.0f, 0.0f, -1.0f, 0.0f }, 1e-6f },
        { 180.0f, 0.0f, 1, { 1.0f, 0.0f, 0.0f, -1.0f }, 1e-6f },
    };
    // N3D scales degree n by sqrt(2n + 1), so first-order gains of 1 become sqrt(3).
    const std::vector<HarmonicsCase> n3d {
        { 0.0f, 0.0f, 0, { 1.0f }, 0.0f },
        { 0.0f, 0.0f, 1, { 1.0f, 0.0f, 0.0f, root3 }, 0.0f },
        { 90.0f, 0.0f, 1, { 1.0f, root3, 0.0f, 0.0f }, 1e-6f },
    };

    for (const auto& c : sn3d)
    {
        SCOPED_TRACE (testing::Message() << "SN3D az " << c.azimuth << " el " << c.elevation << " order " << c.order);
        std::vector<float> channels;
        AmbisonicsBase::ambiChannelsSN3D (c.azimuth, c.elevation, c.order, channels);
        expectVectorsNear (channels, c.expected, c.tolerance);
    }

    for (const auto& c : n3d)
    {
        SCOPED_TRACE (testing::Message() << "N3D az " << c.azimuth << " el " << c.elevation << " order " << c.order);
        std::vector<float> channels;
        AmbisonicsBase::ambiChannelsN3D (c.azimuth, c.elevation, c.order, channels);
        expectVectorsNear (channels, c.expected, c.tolerance);
    }
}

TEST (AmbisonicsBase, FirstOrderMatchesClosedForm)
{
    // Steps of 22.5 and 15 are exact in float, so the loops reach both ends, over 17 azimuths and
    // 13 elevations.
    for (float az = -180.0f; az <= 180.0f; az += 22.5f)
    {
        for (float el = -90.0f; el <= 90.0f; el += 15.0f)
        {
            std::vector<float> channels;
            AmbisonicsBase::ambiChannelsSN3D (az, el, 1, channels);
            const double a = az * 3.141592653589793 / 180.0, e = el * 3.141592653589793 / 180.0;
            EXPECT_NEAR (channels[1], std::cos (e) * std::sin (a), 1e-6) << az << " " << el;
            EXPECT_NEAR (channels[2], std::sin (e), 1e-6) << az << " " << el;
            EXPECT_NEAR (channels[3], std::cos (e) * std::cos (a), 1e-6) << az << " " << el;
        }
    }
}

TEST (AmbisonicsBase, SecondOrderMatchesClosedFormAndN3DScaling)
{
    // SN3D second-order harmonics without the Condon-Shortley phase.
    const float az = 30.0f, el = 20.0f;
    const double a = az * 3.141592653589793 / 180.0, e = el * 3.141592653589793 / 180.0;
    const double r3 = std::sqrt (3.0) / 2.0, c = std::cos (e), s = std::sin (e);
    // The degree-2 channels 4 to 8 in order, from the sin 2a term to the cos 2a term.
    const std::vector<double> expected {
        r3 * c * c * std::sin (2 * a),
        r3 * 2 * s * c * std::sin (a),
        0.5 * (3 * s * s - 1),
        r3 * 2 * s * c * std::cos (a),
        r3 * c * c * std::cos (2 * a),
    };

    std::vector<float> sn3d, n3d;
    AmbisonicsBase::ambiChannelsSN3D (az, el, 2, sn3d);
    AmbisonicsBase::ambiChannelsN3D (az, el, 2, n3d);
    ASSERT_EQ (sn3d.size(), 9u);
    ASSERT_EQ (n3d.size(), 9u);

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (sn3d[4 + i], expected[i], 1e-6) << "channel " << 4 + i;
        // EXPECT_EQ requires N3D to be exactly the float product of SN3D and sqrt(5).
        EXPECT_EQ (n3d[4 + i], sn3d[4 + i] * std::sqrt (5.0f)) << "channel " << 4 + i;
    }
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ (n3d[i], sn3d[i] * std::sqrt (3.0f)) << "channel " << i;
}

TEST (AmbisonicsBase, ResizesTheCallersVectorExactly)
{
    std::vector<float> channels (9, 7.0f);
    AmbisonicsBase::ambiChannelsN3D (0.0f, 0.0f, 1, channels);
    EXPECT_EQ (channels.size(), 4u);

    channels.clear();
    AmbisonicsBase::ambiChannelsSN3D (10.0f, 10.0f, 3, channels);
    EXPECT_EQ (channels.size(), 16u);

    std::vector<float> weights (1, 7.0f);
    AmbisonicsBase::getInPhaseWeights3D (4, weights);
    EXPECT_EQ (weights.size(), 5u);
}

TEST (AmbisonicsBase, NegativeOrderGivesAnEmptyVector)
{
    for (int order : { -1, -2, -100 })
    {
        std::vector<float> v (4, 1.0f);
        // Any negative order clears the vector's four old entries.
        AmbisonicsBase::getInPhaseWeights3D (order, v);
        EXPECT_TRUE (v.empty()) << order;

        v.assign (4, 1.0f);
        AmbisonicsBase::ambiChannelsN3D (0.0f, 0.0f, order, v);
        EXPECT_TRUE (v.empty()) << order;

        v.assign (4, 1.0f);
        AmbisonicsBase::ambiChannelsSN3D (0.0f, 0.0f, order, v);
        EXPECT_TRUE (v.empty()) << order;
    }
}
