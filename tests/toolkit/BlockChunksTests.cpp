#include "AllocationCounter.h"
#include "BlockChunks.h"

#include <gtest/gtest.h>

#include <vector>

TEST (BlockChunks, LongBlocksRunAsPreparedSizePiecesOfTheSameData)
{
    struct Case
    {
        int samples, maxBlockSize;
        std::vector<int> lengths;
    };
    const Case cases[] {
        { 512, 512, { 512 } }, { 100, 512, { 100 } }, { 1100, 512, { 512, 512, 76 } },
        { 1024, 256, { 256, 256, 256, 256 } }, { 300, 0, { 300 } }, { 0, 64, { 0 } },
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (3, c.samples);
        buffer.clear();
        std::vector<int> lengths;
        lengths.reserve (8);
        int offset = 0;

        lumo::test::ScopedAllocationCount allocations;
        BlockChunks::process (buffer, c.maxBlockSize, [&] (juce::AudioBuffer<float>& chunk) {
            lengths.push_back (chunk.getNumSamples());
            EXPECT_EQ (chunk.getNumChannels(), 3);
            if (chunk.getNumSamples() > 0)
            {
                // Each view is the buffer's own data, from where the last ended.
                EXPECT_EQ (chunk.getReadPointer (2), buffer.getReadPointer (2, offset));
                chunk.setSample (1, 0, (float) offset);
            }
            offset += chunk.getNumSamples();
        });
        EXPECT_EQ (allocations.count(), 0u);

        EXPECT_EQ (lengths, c.lengths) << c.samples << " in " << c.maxBlockSize;
        if (c.lengths.size() > 1)
        {
            EXPECT_EQ (buffer.getSample (1, c.lengths[0]), (float) c.lengths[0]);
        }
    }
}
