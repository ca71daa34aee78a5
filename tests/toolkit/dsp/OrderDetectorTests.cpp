/*
 * Checks OrderDetector through its public fields and calls. It covers how prepare turns a sample
 * rate, block size and period in milliseconds into a whole count of blocks, and which blocks run a
 * detection. It checks that the estimate survives reset and preparation, and which order a table
 * of loud and silent channels should yield. It also checks that process publishes to an atomic on
 * every block without allocating. Buffers come from a helper that puts a sine in chosen channels
 * and zeros in the rest.
 */
#include "AllocationCounter.h"
#include "BufferHelpers.h"
#include "OrderDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
// Channels listed carry a sine; the others are silent.
juce::AudioBuffer<float> bufferWithSignalIn (int channels, std::set<int> loud, int samples = 256)
{
    // The set is captured by value, so the generator owns its copy however long makeBuffer keeps
    // it; adding the channel index to the phase keeps loud channels from being identical.
    return lumo::test::makeBuffer (channels, samples, [loud] (int c, int s) {
        return loud.count (c) != 0 ? 0.3f * std::sin (0.1f * (float) s + (float) c) : 0.0f;
    });
}

// A detector whose next block runs a detection.
OrderDetector detectorWithEstimate (int estimate)
{
    OrderDetector d;
    d.prepare (48000.0, 512, 100.0f);
    // prepare zeroes blockCounter, as PeriodInBlocks checks, which makes the next block a
    // detection; the estimate is set afterwards, and PublishesOnEveryBlock shows prepare leaves it
    // alone.
    d.estimatedOrder = estimate;
    return d;
}
} // namespace

TEST (OrderDetector, PeriodInBlocks)
{
    // Expected counts are the period's samples over the block size rounded down, never below 1:
    // 48000 Hz × 0.2 s / 512 = 18.75 gives 18, and a zero or negative rate or block size gives 1.
    struct Case { double rate; int blockSize; float period; int blocks; };
    const std::vector<Case> cases {
        { 44100.0, 512, 100.0f, 8 },   { 48000.0, 512, 100.0f, 9 },
        { 48000.0, 64, 100.0f, 75 },   { 44100.0, 4096, 100.0f, 1 },
        { 44100.0, 512, 200.0f, 17 },  { 48000.0, 512, 200.0f, 18 },
        { 48000.0, 64, 200.0f, 150 },  { 44100.0, 4096, 200.0f, 2 },
        { 48000.0, 0, 100.0f, 1 },     { 0.0, 512, 100.0f, 1 },
        { 0.0, 0, 200.0f, 1 },         { 48000.0, -5, 100.0f, 1 },
    };

    for (const auto& c : cases)
    {
        OrderDetector d;
        // A nonzero count, so the check below shows that prepare restarts the period.
        d.blockCounter = 3;
        d.prepare (c.rate, c.blockSize, c.period);
        EXPECT_EQ (d.periodBlocks, c.blocks) << c.rate << " Hz, " << c.blockSize << " samples, " << c.period << " ms";
        EXPECT_EQ (d.blockCounter, 0);

        // The same from a detector made with the period and prepared with a ProcessSpec.
        OrderDetector withPeriod (c.period);
        withPeriod.blockCounter = 3;
        // A negative block size is clamped to 0 before the unsigned cast, which would otherwise
        // turn -5 into a huge size.
        withPeriod.prepare (juce::dsp::ProcessSpec { c.rate, (juce::uint32) std::max (0, c.blockSize), 4 });
        EXPECT_EQ (withPeriod.periodBlocks, c.blocks) << c.rate << " Hz, " << c.blockSize << " samples, " << c.period << " ms";
        EXPECT_EQ (withPeriod.blockCounter, 0);
    }
}

TEST (OrderDetector, KeepsItsPeriodForLaterPreparationsAndItsEstimateThroughReset)
{
    OrderDetector byDefault;
    // With no period given the detector uses 100 ms: 48000 × 0.1 / 512 = 9.375, so 9 blocks.
    byDefault.prepare (juce::dsp::ProcessSpec { 48000.0, 512, 4 });
    EXPECT_EQ (byDefault.periodBlocks, 9); // 100 ms

    OrderDetector d;
    d.prepare (48000.0, 512, 200.0f);
    // The ProcessSpec overload reuses the 200 ms from the earlier prepare: 48000 × 0.2 / 64 = 150.
    d.prepare (juce::dsp::ProcessSpec { 48000.0, 64, 4 });
    EXPECT_EQ (d.periodBlocks, 150);

    // A detection, then a restart: the estimate stays and the next block detects again.
    const auto buffer = bufferWithSignalIn (9, { 0, 1, 2, 3, 4 });
    EXPECT_EQ (d.detectOrder (buffer), 2);
    d.reset();
    EXPECT_EQ (d.blockCounter, 0);
    EXPECT_EQ (d.estimatedOrder, 2);
    // With the estimate cleared, a result of 2 can only come from a fresh detection, which shows
    // reset made the next block detect.
    d.estimatedOrder = 0;
    EXPECT_EQ (d.detectOrder (buffer), 2);
}

TEST (OrderDetector, DetectionsRunOnTheFirstBlockOfEachPeriod)
{
    // Signal up to order 2 on every block; the estimate is lowered before each block,
    // so it rises back to 2 exactly on the blocks that run a detection.
    for (int period : { 10, 1, 3 })
    {
        OrderDetector d;
        d.periodBlocks = period;
        auto buffer = bufferWithSignalIn (9, { 0, 1, 2, 3, 4 });

        std::vector<int> detected;
        for (int block = 0; block < 25; ++block)
        {
            d.estimatedOrder = 0;
            if (d.detectOrder (buffer) == 2)
                detected.push_back (block);
        }

        std::vector<int> expected;
        // A one-block period expects detections on every second block (0, 2, 4…); longer periods
        // expect blocks 0, period, 2 × period and so on.
        const auto step = period == 1 ? 2 : period;
        for (int block = 0; block < 25; block += step)
            expected.push_back (block);
        EXPECT_EQ (detected, expected) << "period " << period;
    }
}

TEST (OrderDetector, DetectionCases)
{
    struct Case
    {
        const char* what;
        int channels;
        std::set<int> loud;
        int before, after;
    };

    // Each case gives the estimate before and the order expected after one detecting block; degree
    // n occupies channels n² to (n+1)² − 1, so order 3 lives in channels 9 to 15.
    const std::vector<Case> cases {
        { "first order keeps 1 whatever the signal", 4, { 0, 1, 2, 3 }, 1, 1 },
        { "first order, silent", 4, {}, 1, 1 },
        { "one channel lowers to 0", 1, { 0 }, 1, 0 },
        { "three channels lower to 0", 3, { 0, 1, 2 }, 1, 0 },
        { "no channels: 0, never -1", 0, {}, 1, 0 },
        { "orders 0 to 2 in sixteen channels", 16, { 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 1, 2 },
        { "orders 0 and 1 in sixteen channels", 16, { 0, 1, 2, 3 }, 3, 1 },
        { "channel 4 is summed for order 2", 9, { 0, 1, 2, 3, 4 }, 1, 2 },
        { "channel 5 is not summed for order 2", 9, { 0, 1, 2, 3, 5 }, 1, 1 },
        { "only higher orders count as silence", 16, { 4, 5, 6, 7, 8, 9, 12, 15 }, 1, 1 },
        { "silence keeps the estimate", 16, {}, 3, 3 },
        { "order 3 found through channel 12", 16, { 0, 12 }, 1, 3 },
        { "two silent orders end the scan", 36, { 0, 1, 25 }, 1, 1 },
        { "one silent order does not", 25, { 0, 1, 9, 16 }, 1, 4 },
    };

    for (const auto& c : cases)
    {
        auto d = detectorWithEstimate (c.before);
        std::atomic<int> order { c.before };
        const auto buffer = bufferWithSignalIn (c.channels, c.loud);
        const auto changed = d.process (buffer, order);
        EXPECT_EQ (order.load(), c.after) << c.what;
        // process must report a change exactly when the published order differs from the starting
        // estimate.
        EXPECT_EQ (changed, c.before != c.after) << c.what;
    }
}

TEST (OrderDetector, ClearedAndEmptyBuffersAreSilent)
{
    auto d = detectorWithEstimate (3);
    auto cleared = bufferWithSignalIn (16, { 0, 1 });
    cleared.clear();
    EXPECT_EQ (d.detectOrder (cleared), 3);

    d = detectorWithEstimate (3);
    // Channels with no samples must also read as silence and keep the estimate.
    juce::AudioBuffer<float> empty (16, 0);
    EXPECT_EQ (d.detectOrder (empty), 3);

    // Level just at the threshold is silence; just above it is signal.
    d = detectorWithEstimate (3);
    // A constant of twice silenceThreshold on channel 0 must still count as silence, while 2.1
    // times it counts as signal and drops the estimate from 3 to 1.
    auto quiet = lumo::test::makeBuffer (16, 64, [] (int c, int) { return c == 0 ? 2.0f * OrderDetector::silenceThreshold : 0.0f; });
    EXPECT_EQ (d.detectOrder (quiet), 3);
    d = detectorWithEstimate (3);
    auto justAbove = lumo::test::makeBuffer (16, 64, [] (int c, int) { return c == 0 ? 2.1f * OrderDetector::silenceThreshold : 0.0f; });
    EXPECT_EQ (d.detectOrder (justAbove), 1);
}

TEST (OrderDetector, PublishesOnEveryBlock)
{
    OrderDetector d;
    d.prepare (48000.0, 512, 100.0f);
    std::atomic<int> order { 1 };
    auto sixteen = bufferWithSignalIn (16, { 0, 1, 2, 3, 4, 5, 6, 7, 8 });

    EXPECT_TRUE (d.process (sixteen, order));
    EXPECT_EQ (order.load(), 2);

    // Someone else's value is overwritten by the next block, detection or not.
    order = 7;
    // The stored 7 is replaced by the detector's 2 and reported as a change; the next call finds 2
    // already there and returns false.
    EXPECT_TRUE (d.process (sixteen, order));
    EXPECT_EQ (order.load(), 2);
    EXPECT_FALSE (d.process (sixteen, order));

    // Preparation keeps the estimate.
    d.prepare (44100.0, 256, 100.0f);
    EXPECT_EQ (d.estimatedOrder, 2);
}

TEST (OrderDetector, ProcessAllocatesNothing)
{
    OrderDetector d;
    d.prepare (48000.0, 256, 100.0f);
    // A one-block period puts several detections inside the ten measured blocks, so the scan
    // itself is checked for allocations, not only the publishing.
    d.periodBlocks = 1;
    std::atomic<int> order { 1 };
    // Channels 0, 1, 4, 9 and 16 are the first of degrees 0 to 4, giving signal in every order of
    // a 25-channel buffer.
    auto buffer = bufferWithSignalIn (25, { 0, 1, 4, 9, 16 });

    lumo::test::ScopedAllocationCount allocations;
    for (int block = 0; block < 10; ++block)
        d.process (buffer, order);
    EXPECT_EQ (allocations.count(), 0u);
}
