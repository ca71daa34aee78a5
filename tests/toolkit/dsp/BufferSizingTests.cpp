#include "BufferHelpers.h"
#include "BufferSizing.h"

#include <gtest/gtest.h>

// What a prepare sizes is written there, whatever the buffer held or believed:
// a buffer that says it is clear gets unwritten memory from JUCE's setSize.
TEST (BufferSizing, EverySampleIsZeroAndResidentWhateverTheBufferHeldBefore)
{
    constexpr int large = 1 << 20; // 4 MiB a channel: fresh memory from the system, unwritten

    enum class Before
    {
        cleared,  // believes itself clear
        written,  // holds samples
        unwritten // sized by a clear buffer's setSize: zero, yet never written
    };
    const struct
    {
        Before before;
        int channels, samples, newChannels, newSamples;
    } cases[] = {
        { Before::cleared, 4, 1024, 4, large }, // grows
        { Before::cleared, 4, large + 1024, 2, large }, // shrinks
        { Before::written, 4, 1024, 4, 1024 },  // the same size
        { Before::unwritten, 4, 1024, 4, large }, // then the same size again
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.before);
        SCOPED_TRACE (c.newSamples);
        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        buffer.clear();
        if (c.before == Before::written)
            for (int ch = 0; ch < c.channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, c.samples);
        if (c.before == Before::unwritten)
        {
            buffer.setSize (c.newChannels, c.newSamples);
            ASSERT_GT (lumo::test::nonResidentPages (buffer), 0) << "the fixture should show the fault";
        }

        setSizeAndWriteZeros (buffer, c.newChannels, c.newSamples);

        ASSERT_EQ (buffer.getNumChannels(), c.newChannels);
        ASSERT_EQ (buffer.getNumSamples(), c.newSamples);
        EXPECT_EQ (lumo::test::nonResidentPages (buffer), 0);
        for (int ch = 0; ch < c.newChannels; ++ch)
            EXPECT_EQ (juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), c.newSamples),
                       juce::Range<float>())
                << "channel " << ch;
    }
}
