/*
 * Tests a microphone that mixes ambisonic channels into one signal, with weights for a fractional
 * order x made by cross-fading the in-phase weights of the orders either side of x. The helper
 * repeats an owner's per-block steps: update the weights, take N3D harmonics for the look
 * direction, divide by the normalisation weight and scale each degree. All vectors are sized for
 * the maximum order at construction.
 */
#include "AllocationCounter.h"
#include "AmbiMic.h"
#include "AmbisonicsBase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The per-channel gains an owner derives from the microphone for a look
// direction, as the de-esser does every block.
std::vector<float> ownerChannelGains (AmbiMic& mic, float x, float azimuth, float elevation)
{
    mic.updateWeights (x);
    // Harmonics are taken at the next whole order above x, so x = 1 gives four channels and x = 0
    // gives one.
    const auto m = (int) std::ceil (x);
    AmbisonicsBase::ambiChannelsN3D (azimuth, elevation, m, mic.directionGains);
    mic.previousDirectionGains.resize (mic.directionGains.size(), 0.0f);

    const auto norm = mic.normalisationWeight (mic.weights);
    std::vector<float> gains;
    for (size_t i = 0; i < mic.directionGains.size(); ++i)
    {
        // Channel i belongs to degree floor(sqrt(i)): channel 0 is degree 0, and channels 1 to 3
        // are degree 1.
        const auto degree = (size_t) std::floor (std::sqrt ((double) i));
        // For x = 1 in front, the weights are 1 and 1/3 and the norm is 2. Channel 3 gives sqrt(3)
        // / 2 * sqrt(3) * 1/3 = 0.5, and channel 0 gives 0.5.
        mic.directionGains[i] = mic.directionGains[i] / norm * std::sqrt ((float) (2 * degree + 1));
        gains.push_back (mic.weights[degree] * mic.directionGains[i]);
    }
    return gains;
}
} // namespace

TEST (AmbiMic, ConstructionSizesEverythingForTheMaximumOrder)
{
    AmbiMic mic (1);
    EXPECT_EQ (mic.maxOrder, 1);
    EXPECT_EQ (mic.lastFractionalOrder, -1.0f);
    EXPECT_EQ (mic.weights, (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_EQ (mic.previousWeights.size(), 2u);
    EXPECT_EQ (mic.directionGains.size(), 4u);
    EXPECT_EQ (mic.previousDirectionGains.size(), 4u);
    // The front direction's N3D harmonics: 1, then 0, 0 and sqrt(3) at first order.
    EXPECT_EQ (mic.frontHarmonics, (std::vector<float> { 1.0f, 0.0f, 0.0f, 1.7320508f }));

    // The owners' other names refer to the same vectors.
    EXPECT_EQ (&mic.channelGains, &mic.directionGains);
    EXPECT_EQ (&mic.previousChannelGains, &mic.previousDirectionGains);
}

TEST (AmbiMic, WeightsCrossFadeTheNeighbouringOrders)
{
    struct Case { int maxOrder; float x; std::vector<float> weights; };
    // x = 1.5 with maximum order 2 averages weights (1, 1/3, 0) and (1, 0.5, 0.1), giving
    // 0.41666669 and 0.05. The vector holds maximum order + 1 entries even at x = 0.
    const std::vector<Case> cases {
        { 1, 0.0f, { 1.0f, 0.0f } },
        { 1, 0.5f, { 1.0f, 0.16666667f } },
        { 1, 1.0f, { 1.0f, 0.33333334f } },
        { 0, 0.0f, { 1.0f } },
        { 2, 1.5f, { 1.0f, 0.41666669f, 0.05f } },
        { 2, 2.0f, { 1.0f, 0.5f, 0.1f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "max order " << c.maxOrder << " x " << c.x);
        AmbiMic mic (c.maxOrder);
        mic.updateWeights (c.x);
        ASSERT_EQ (mic.weights.size(), c.weights.size());
        for (size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_EQ (mic.weights[i], c.weights[i]) << i;
        EXPECT_EQ (mic.previousWeights.size(), mic.weights.size());
        EXPECT_EQ (mic.lastFractionalOrder, c.x);
    }
}

TEST (AmbiMic, PreviousWeightsFollowEveryCall)
{
    AmbiMic mic (1);
    mic.updateWeights (1.0f);
    EXPECT_EQ (mic.weights, (std::vector<float> { 1.0f, 0.33333334f }));
    EXPECT_EQ (mic.previousWeights, (std::vector<float> { 0.0f, 0.0f }));

    // previousWeights takes the last weights on each call, even one with the same x.
    mic.updateWeights (1.0f);
    EXPECT_EQ (mic.weights, (std::vector<float> { 1.0f, 0.33333334f }));
    EXPECT_EQ (mic.previousWeights, mic.weights);

    mic.updateWeights (0.0f);
    EXPECT_EQ (mic.weights, (std::vector<float> { 1.0f, 0.0f }));
    EXPECT_EQ (mic.previousWeights, (std::vector<float> { 1.0f, 0.33333334f }));
}

TEST (AmbiMic, NormalisationWeightIsTheOnAxisGain)
{
    AmbiMic mic (1);
    // Sums each degree's weight times 2n + 1: 1 + 1/3 * 3 = 2, and 1 + 0.25 * 3 = 1.75. No weights
    // sum to 0.
    EXPECT_EQ (mic.normalisationWeight ({ 1.0f, 0.33333334f }), 2.0f);
    EXPECT_EQ (mic.normalisationWeight ({ 1.0f, 0.0f }), 1.0f);
    EXPECT_EQ (mic.normalisationWeight ({}), 0.0f);
    EXPECT_FLOAT_EQ (mic.normalisationWeight ({ 1.0f, 0.25f }), 1.75f);
    EXPECT_EQ (mic.normalisationWeight ({ 1.0f }), 1.0f);

    // Weights for more degrees than the microphone has stop at its maximum order.
    EXPECT_EQ (mic.normalisationWeight ({ 1.0f, 0.33333334f, 0.5f }), 2.0f);
}

TEST (AmbiMic, OwnerGainsGiveUnityOnAxis)
{
    AmbiMic mic (1);
    const auto gains = ownerChannelGains (mic, 1.0f, 0.0f, 0.0f);
    const std::vector<float> expected { 0.5f, 0.0f, 0.0f, 0.5f };
    ASSERT_EQ (gains.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (gains[i], expected[i], 1e-6f) << i;

    // A source in front, channels [1, 0, 0, 1], gives a mono signal of 1.
    const float source[] { 1.0f, 0.0f, 0.0f, 1.0f };
    float mono = 0.0f;
    for (size_t i = 0; i < 4; ++i)
        mono += gains[i] * source[i];
    EXPECT_NEAR (mono, 1.0f, 1e-6f);

    // x = 0 sums only the omnidirectional channel, at gain 1.
    AmbiMic omni (1);
    EXPECT_EQ (ownerChannelGains (omni, 0.0f, 45.0f, 10.0f), (std::vector<float> { 1.0f }));
}

TEST (AmbiMic, UpdatesWithinCapacityDoNotAllocate)
{
    AmbiMic mic (1);
    mic.updateWeights (0.0f);

    lumo::test::ScopedAllocationCount allocations;
    for (float x : { 0.25f, 1.0f, 0.0f, 0.75f, 0.75f })
    {
        mic.updateWeights (x);
        mic.normalisationWeight (mic.weights);
    }
    EXPECT_EQ (allocations.count(), 0u);
}
