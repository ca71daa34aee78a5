/*
 * Implements the virtual microphone's weighting. The constructor sizes each buffer for the maximum
 * order, per degree or per ambisonic channel, and computes the front direction's N3D harmonics
 * once. updateWeights blends the in-phase weights of two whole orders for a fractional order.
 * normalisationWeight expands per-degree weights to channels and sums them against the squared
 * front harmonics.
 */
#include "AmbiMic.h"

#include "AmbisonicsBase.h"

#include <algorithm>
#include <cmath>

AmbiMic::AmbiMic (int maxOrderToUse)
    : maxOrder (maxOrderToUse),
      weights ((size_t) (maxOrderToUse + 1), 0.0f),
      previousDirectionGains ((size_t) ((maxOrderToUse + 1) * (maxOrderToUse + 1)), 0.0f),
      previousWeights ((size_t) (maxOrderToUse + 1), 0.0f),
      frontHarmonics ((size_t) ((maxOrderToUse + 1) * (maxOrderToUse + 1)), 0.0f),
      directionGains ((size_t) ((maxOrderToUse + 1) * (maxOrderToUse + 1)), 0.0f),
      channelWeights ((size_t) ((maxOrderToUse + 1) * (maxOrderToUse + 1)), 0.0f),
      frontCopy ((size_t) ((maxOrderToUse + 1) * (maxOrderToUse + 1)), 0.0f),
      inPhaseUpper ((size_t) (maxOrderToUse + 1), 0.0f),
      inPhaseLower ((size_t) (maxOrderToUse + 1), 0.0f),
      lastFractionalOrder (-1.0f)
{
    AmbisonicsBase::ambiChannelsN3D (0.0f, 0.0f, maxOrder, frontHarmonics);
}

void AmbiMic::updateWeights (float x)
{
    // Copied on every call, so that a block without a change ramps between equal gains.
    previousWeights = weights;

    // An unchanged order leaves previous and current weights equal; the first call always computes
    // because lastFractionalOrder starts at -1.
    if (x == lastFractionalOrder)
        return;

    // x = 2.25 gives base 2 and fraction 0.25: a quarter order 3 and three quarters order 2.
    auto base = (int) std::floor (x);
    auto fraction = x - (float) base;

    // At the maximum the full upper order is used.
    if (base == maxOrder)
    {
        // x = maxOrder would ask for order maxOrder + 1, so it becomes order maxOrder − 1 blended
        // fully to maxOrder.
        base = maxOrder - 1;
        fraction = 1.0f;
    }

    AmbisonicsBase::getInPhaseWeights3D (base + 1, inPhaseUpper);
    AmbisonicsBase::getInPhaseWeights3D (base, inPhaseLower);
    // Padding the lower weights to the upper order's length with a zero lets the loop blend the
    // extra degree in from nothing.
    inPhaseLower.resize (inPhaseUpper.size());
    if (! inPhaseLower.empty())
        inPhaseLower.back() = 0.0f;

    weights.resize ((size_t) (base + 2));
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = inPhaseUpper[i] * fraction + inPhaseLower[i] * (1.0f - fraction);

    // After a change of size, a degree the previous block lacked starts its ramp from zero.
    previousWeights.resize (weights.size());
    lastFractionalOrder = x;
}

float AmbiMic::normalisationWeight (const std::vector<float>& w)
{
    // More degrees than the microphone has front harmonics for would read past them.
    const auto numDegrees = std::min (w.size(), (size_t) (maxOrder + 1));
    const auto numChannels = numDegrees * numDegrees;

    channelWeights.resize (numChannels);
    if (numDegrees == 0)
        return 0.0f;

    frontCopy.resize (numChannels);
    for (size_t i = 0; i < numChannels; ++i)
    {
        // Channel i belongs to degree floor(√i): channel 5 reads w[2].
        channelWeights[i] = w[(size_t) std::floor (std::sqrt ((double) i))];
        frontCopy[i] = frontHarmonics[i];
    }

    // For w = {1, 1/3} the front harmonics are 1, 0, 0, √3, so the sum is 1 + 3 × 1/3 = 2.
    float sum = 0.0f;
    for (size_t i = 0; i < numChannels; ++i)
        sum += frontCopy[i] * frontCopy[i] * channelWeights[i];
    return sum;
}
