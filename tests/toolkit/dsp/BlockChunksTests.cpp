/*
 * Checks that forEachChunk hands its callback consecutive pieces of at most maxSize samples, each
 * with all the buffer's channels, and allocates nothing while doing so. The callback writes a
 * running count into the last channel. If the buffer afterwards reads 0, 1, 2 ..., the pieces came
 * in order, covered every sample once and wrote through to it.
 */
#include "AllocationCounter.h"
#include "BlockChunks.h"

#include <gtest/gtest.h>

TEST (BlockChunks, PiecesCoverTheBufferInOrderAndWriteThrough)
{
    const struct
    {
        int channels, samples, maxSize;
        // The expected piece lengths. For example, 1000 samples by 256 gives 256, 256, 256 and
        // then 1000 - 768 = 232.
        std::vector<int> sizes;
    } cases[] = {
        { 3, 1000, 256, { 256, 256, 256, 232 } },
        { 3, 512, 256, { 256, 256 } },
        { 3, 100, 256, { 100 } },
        { 3, 100, 0, { 100 } },
        { 3, 0, 256, { 0 } },
        // No channels is no reason to pass more samples than the processor prepared for.
        { 0, 1000, 256, { 256, 256, 256, 232 } },
        { 0, 100, 256, { 100 } },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        buffer.clear();
        std::vector<int> sizes;
        // Reserved before the allocation count starts, so the push_back calls inside the callback
        // add nothing to it.
        sizes.reserve (8);
        int next = 0;
        lumo::test::ScopedAllocationCount allocations;
        forEachChunk (buffer, c.maxSize, [&] (juce::AudioBuffer<float>& chunk) {
            sizes.push_back (chunk.getNumSamples());
            EXPECT_EQ (chunk.getNumChannels(), c.channels);
            for (int s = 0; s < chunk.getNumSamples() && c.channels > 0; ++s)
                chunk.setSample (c.channels - 1, s, (float) next++);
        });
        EXPECT_EQ (allocations.count(), 0u);
        EXPECT_EQ (sizes, c.sizes) << c.channels << " x " << c.samples << " / " << c.maxSize;
        for (int s = 0; s < c.samples && c.channels > 0; ++s)
            ASSERT_EQ (buffer.getSample (c.channels - 1, s), (float) s);
    }
}
