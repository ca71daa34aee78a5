/*
 * Checks that forEachChunk gives consecutive pieces of at most maxSize samples across all
 * channels, writing through to the buffer, without allocating.
 */
#include "AllocationCounter.h"
#include "BlockChunks.h"

#include <gtest/gtest.h>

TEST (BlockChunks, PiecesCoverTheBufferInOrderAndWriteThrough)
{
    // 1000 at 256 gives three full pieces and 1000 - 768 = 232; maxSize 0 gives one whole piece,
    // an empty buffer one empty piece.
    const struct
    {
        int samples, maxSize;
        std::vector<int> sizes;
    } cases[] = {
        { 1000, 256, { 256, 256, 256, 232 } },
        { 512, 256, { 256, 256 } },
        { 100, 256, { 100 } },
        { 100, 0, { 100 } },
        { 0, 256, { 0 } },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (3, c.samples);
        buffer.clear();
        std::vector<int> sizes;
        // Reserved before counting starts, so push_back adds no allocation.
        sizes.reserve (8);
        int next = 0;
        lumo::test::ScopedAllocationCount allocations;
        forEachChunk (buffer, c.maxSize, [&] (juce::AudioBuffer<float>& chunk) {
            sizes.push_back (chunk.getNumSamples());
            EXPECT_EQ (chunk.getNumChannels(), 3);
            for (int s = 0; s < chunk.getNumSamples(); ++s)
                chunk.setSample (2, s, (float) next++);
        });
        EXPECT_EQ (allocations.count(), 0u);
        EXPECT_EQ (sizes, c.sizes) << c.samples << " / " << c.maxSize;
        for (int s = 0; s < c.samples; ++s)
            ASSERT_EQ (buffer.getSample (2, s), (float) s);
    }
}
