#include "UhjIirNetwork.h"

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
using Vector = juce::dsp::SIMDRegister<float>;

Vector lanes (float a, float b, float c) noexcept
{
   #if JUCE_USE_SSE_INTRINSICS
    return Vector::fromNative (_mm_setr_ps (a, b, c, 0.0f));
   #else
    alignas (16) const float values[4] { a, b, c, 0.0f };
    return Vector::fromRawArray (values);
   #endif
}

// What juce::dsp::IIR::Filter does to its state after every block: values
// within 1e-8 of zero become zero.
Vector snappedToZero (Vector v) noexcept
{
    return v & (Vector::greaterThan (v, Vector::expand (1.0e-8f)) | Vector::lessThan (v, Vector::expand (-1.0e-8f)));
}
} // namespace

void UhjIirNetwork::reset() noexcept
{
    for (int s = 0; s < numSections; ++s)
        for (int i = 0; i < 2; ++i)
            stateA[s][i] = stateB[s][i] = Vector::expand (0.0f);

    delayed = Vector::expand (0.0f);
}

void UhjIirNetwork::process (const float* w, const float* y, const float* x, float* left, float* right, int n) noexcept
{
    Vector cA[numSections], cB[numSections];
    for (int s = 0; s < numSections; ++s)
    {
        cA[s] = Vector::expand (DecodingSteps::allpassChainA[s]);
        cB[s] = Vector::expand (DecodingSteps::allpassChainB[s]);
    }

    alignas (16) float inPhase[4], quadrature[4];

    for (int i = 0; i < n; ++i)
    {
        auto a = lanes (w[i], y[i], x[i]);
        auto b = lanes (w[i], x[i], 0.0f);

        // Each section is (c, 0, -1, 0, -c) in transposed direct form II:
        // out = c in + s1, s1 = s2, s2 = c out - in. The generic form's
        // products with the zero coefficients change nothing, and its
        // -in - (-c out) rounds as c out - in does.
        for (int s = 0; s < numSections; ++s)
        {
            const auto outA = cA[s] * a + stateA[s][0];
            const auto outB = cB[s] * b + stateB[s][0];
            stateA[s][0] = stateA[s][1];
            stateB[s][0] = stateB[s][1];
            stateA[s][1] = cA[s] * outA - a;
            stateB[s][1] = cB[s] * outB - b;
            a = outA;
            b = outB;
        }

        delayed.copyToRawArray (inPhase);
        b.copyToRawArray (quadrature);
        delayed = a;
        DecodingSteps::mixUhj (inPhase[0], inPhase[1], inPhase[2], quadrature[0], quadrature[1], left[i], right[i]);
    }

    for (int s = 0; s < numSections; ++s)
    {
        for (int k = 0; k < 2; ++k)
        {
            stateA[s][k] = snappedToZero (stateA[s][k]);
            stateB[s][k] = snappedToZero (stateB[s][k]);
        }
    }
    delayed = snappedToZero (delayed);
}
