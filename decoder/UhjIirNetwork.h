#pragma once

#include "DecodingSteps.h"

#include <juce_dsp/juce_dsp.h>

// The UHJ decoding through the IIR phase network: all-pass chain A and a
// one-sample delay give the in-phase paths of W, Y and X, chain B the
// quadrature paths of W and X, and the UHJ matrix mixes them into left and
// right. A chain's sections are the same for every channel, so its channels
// run side by side in the lanes of one vector (A: W, Y, X; B: W, X), all
// eight sections in one pass over the block.
//
// Every lane computes exactly what a juce::dsp::IIR::Filter per section and
// channel computes, tiny state values snapped to zero at the end of each
// block included: the output is the same, sample for sample.
class UhjIirNetwork
{
public:
    UhjIirNetwork() noexcept { reset(); }

    // Back to silence.
    void reset() noexcept;

    // Decodes n samples of W, Y and X into left and right. Allocates nothing.
    void process (const float* w, const float* y, const float* x, float* left, float* right, int n) noexcept;

private:
    using Vector = juce::dsp::SIMDRegister<float>;
    static_assert (Vector::size() == 4, "one vector holds a chain's channels");

    static constexpr int numSections = DecodingSteps::numAllpassSections;

    // Per section the two state values of a transposed direct form II biquad.
    Vector stateA[numSections][2], stateB[numSections][2];
    // Chain A's output one sample back: the unit delay of the in-phase paths.
    Vector delayed;
};
