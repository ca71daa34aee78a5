#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A steerable virtual microphone over the ambisonic channels. A fractional
// order cross-fades the in-phase weights of the two whole orders around it;
// the owner steers the beam, normalises it to unity gain on axis and ramps
// every channel's gain from the previous block's values to the current ones.
class AmbiMic
{
public:
    explicit AmbiMic (int maxOrderToUse);

    // Recomputes the weights for x (0 <= x <= maxOrder); the weights held
    // before the call always move into previousWeights.
    void updateWeights (float x);

    // The beam's gain in the front direction for the given per-degree weights.
    float normalisationWeight (const std::vector<float>& w);

    int maxOrder;
    std::vector<float> weights;
    std::vector<float> previousDirectionGains;
    std::vector<float> previousWeights;
    std::vector<float> frontHarmonics;
    std::vector<float> directionGains;
    std::vector<float> channelWeights;
    std::vector<float> frontCopy;
    std::vector<float> inPhaseUpper;
    std::vector<float> inPhaseLower;
    float lastFractionalOrder;

    // Other names the owners use for the steering gains.
    std::vector<float>& channelGains = directionGains;
    std::vector<float>& previousChannelGains = previousDirectionGains;

private:
    JUCE_DECLARE_NON_COPYABLE (AmbiMic)
};
