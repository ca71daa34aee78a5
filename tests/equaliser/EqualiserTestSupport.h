#pragma once

#include "equaliser/EqualiserStateKeys.h"
#include "equaliser/PluginProcessor.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <cmath>

namespace eqtest
{
namespace ids = EqualiserParameterIDs;

inline void set (GandryAudioProcessor& p, const juce::String& id, float plain) { lumo::test::setParameter (p, id, plain); }

inline void process (GandryAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Channel c holds a sine of the given frequency, amplitude c + 1 and its own phase.
inline juce::AudioBuffer<float> sines (int samples, float frequency, double sampleRate, int offset = 0)
{
    return lumo::test::makeBuffer (4, samples, [=] (int c, int s) {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * (double) (s + offset) / sampleRate + 0.3 * c;
        return (float) (c + 1) * (float) std::sin (phase);
    });
}

inline juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::Random random (seed);
    return lumo::test::makeBuffer (channels, samples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

// The amplitude of a steady sine in a channel from start on, from its RMS level.
inline float amplitudeOf (const juce::AudioBuffer<float>& b, int channel, int start)
{
    return b.getRMSLevel (channel, start, b.getNumSamples() - start) * std::sqrt (2.0f);
}
} // namespace eqtest
