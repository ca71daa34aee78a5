#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Hands the buffer to process in consecutive pieces of at most maxSize
// samples, each a buffer that refers to the same channel data (nothing is
// copied). A host may send a longer block than it announced in prepareToPlay:
//
//     forEachChunk (buffer, preparedBlockSize, [this] (auto& chunk) { processChunk (chunk); });
//
// With maxSize 0 or less, or a buffer that fits, the buffer itself is passed
// once. A buffer without channels is split all the same, since a processor
// still runs its own buffers over every sample of a chunk. No allocation for
// up to 32 channels.
template <typename Function>
void forEachChunk (juce::AudioBuffer<float>& buffer, int maxSize, Function&& process)
{
    const auto total = buffer.getNumSamples();
    if (maxSize <= 0 || total <= maxSize)
    {
        process (buffer);
        return;
    }

    for (int start = 0; start < total; start += maxSize)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (maxSize, total - start));
        process (chunk);
    }
}
