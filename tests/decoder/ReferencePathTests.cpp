#include "DecoderTestSupport.h"
#include "decoder/DecoderStateKeys.h"
#include "ReferenceDecoder.h"
#include "ReferenceFilters.h"
#include "Vst3TestHost.h"

#include <cmath>

using namespace decodertest;

namespace
{
// Noise, then silence long enough for the UHJ IIR network to ring down to
// values that its filters snap to zero.
juce::AudioBuffer<float> noiseThenSilence (int noiseLength, int silenceLength)
{
    juce::Random random (5);
    return lumo::test::makeBuffer (4, noiseLength + silenceLength,
                                   [&] (int, int i) { return i < noiseLength ? random.nextFloat() - 0.5f : 0.0f; });
}

juce::AudioBuffer<float> referenceOutput (ReferenceDecoder& reference, int method, const juce::AudioBuffer<float>& input, int blockSize)
{
    auto buffer = input;
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        float* channels[4];
        for (int c = 0; c < 4; ++c)
            channels[c] = buffer.getWritePointer (c, start);
        reference.process (method, channels, n);
    }
    return buffer;
}
} // namespace

// The decoding made faster (FFTW under the convolutions, the UHJ IIR network
// in vector lanes) gives what the former path gives on the same noise: the
// same samples through the IIR network and the cardioid pair, and the same
// within float rounding through the convolutions, at every supported rate and
// in large and small blocks.
TEST (DecoderProcessor, DecodesAsTheFormerPathDid)
{
    const auto input = noiseThenSilence (4096 + 37, 20000);
    for (const auto rate : HrtfSets::supportedRates)
    {
        const ReferenceFilters filters (rate);
        for (int blockSize : { 512, 64 })
        {
            for (int method = 0; method < 4; ++method)
            {
                MorvaneAudioProcessor processor;
                setParameter (processor, DecoderParameterIDs::method, (float) method);
                processor.prepareToPlay (rate, blockSize);
                ReferenceDecoder reference (rate, blockSize, filters.view());

                const auto actual = process (processor, input, blockSize);
                const auto expected = referenceOutput (reference, method, input, blockSize);
                // Two convolutions round differently by a few steps of the largest value.
                const auto convolved = method == 2 || method == 3;
                for (int c = 0; c < 2; ++c)
                {
                    const auto largest = expected.getMagnitude (c, 0, input.getNumSamples());
                    ASSERT_GT (largest, 0.1f) << "rate " << rate << ", method " << method;
                    for (int i = 0; i < input.getNumSamples(); ++i)
                    {
                        const auto difference = std::abs (actual.getSample (c, i) - expected.getSample (c, i));
                        ASSERT_LE (difference, convolved ? 2.0e-6f * largest : 0.0f)
                            << "rate " << rate << ", block " << blockSize << ", method " << method << ", channel " << c << ", sample " << i;
                    }
                }
            }
        }
    }
}
