#pragma once

#include "BlockChunks.h"
#include "dynamics/DynamicsStateKeys.h"
#include "dynamics/PluginProcessor.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <cmath>

namespace dynamics_test
{
inline float decibelsOf (float linear) { return 20.0f * std::log10 (linear); }

// Four channels; channel 0 a square wave of the given level (its RMS and its
// peak are both that level), the others the same wave scaled by 0.5, -0.25 and 2.
inline juce::AudioBuffer<float> squareWave (int samples, float levelDb, int period = 96)
{
    const auto amplitude = juce::Decibels::decibelsToGain (levelDb);
    const float scale[] = { 1.0f, 0.5f, -0.25f, 2.0f };
    return lumo::test::makeBuffer (4, samples, [&] (int c, int s) {
        return scale[c] * amplitude * ((s / (period / 2)) % 2 == 0 ? 1.0f : -1.0f);
    });
}

inline void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// Runs the buffer through in blocks of blockSize, as a host does.
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    forEachChunk (buffer, blockSize, [&] (juce::AudioBuffer<float>& block) { process (processor, block); });
}

// Every channel of the buffer, divided by the same channel of the reference,
// at one sample, in dB.
inline float gainDbAt (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int channel, int sample)
{
    return decibelsOf (out.getSample (channel, sample) / in.getSample (channel, sample));
}

// The buffer from the given sample to its end holds no NaN or infinity.
inline bool allFiniteFrom (juce::AudioBuffer<float>& buffer, int start)
{
    juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, buffer.getNumSamples() - start);
    return lumo::test::allFinite (rest);
}

// A processor of either kind, made and prepared.
template <typename Processor>
std::unique_ptr<Processor> prepared (double sampleRate = 48000.0, int blockSize = 512)
{
    auto processor = std::make_unique<Processor>();
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}
} // namespace dynamics_test
