#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

// Buffers for tests, from JUCE's audio basics alone: host-free tests use them
// without the test host.
namespace lumo::test
{
// A buffer whose channel c holds the given function of (channel, sample).
juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& value);

// True when no sample of the buffer is NaN or infinite.
bool allFinite (const juce::AudioBuffer<float>& buffer);

// The pages of the buffer's channel data that the operating system has not
// committed yet (Linux mincore), i.e. would fault in when first written; -1
// when the query fails.
int nonResidentPages (const juce::AudioBuffer<float>& buffer);
} // namespace lumo::test
