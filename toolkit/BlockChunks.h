#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A host may hand a processor a longer block than it announced in
// prepareToPlay. The processor's work then runs on consecutive views of the
// block, each at most the prepared size, as if the host had sent them one by
// one. Views of up to 32 channels allocate nothing.
//
//     BlockChunks::process (buffer, preparedBlockSize, [this] (auto& chunk) { processChunk (chunk); });
namespace BlockChunks
{
template <typename Function>
void process (juce::AudioBuffer<float>& buffer, int maxBlockSize, Function&& processChunk)
{
    const auto total = buffer.getNumSamples();
    if (total <= maxBlockSize || maxBlockSize <= 0)
    {
        processChunk (buffer);
        return;
    }

    for (int start = 0; start < total; start += maxBlockSize)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        juce::jmin (maxBlockSize, total - start));
        processChunk (chunk);
    }
}
} // namespace BlockChunks
