/*
 * Tests Hollet, a multichannel delay line with feedback, a dry and a wet level, and an order that
 * limits how many channels it touches. A line is prepared with a rate, channel count and size,
 * given its delay and levels through setters, then process reads an input buffer into a separate
 * output buffer while a write index advances. The checks compare closed-form echo trains, a plain
 * per-sample ReferenceLine run over shifting block sizes, delays and orders, the length the line
 * reserves, clearing, clamping of the read position, and containment of non-finite samples.
 * Running at 1 kHz makes milliseconds equal samples.
 */
#include "delay/Hollet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// At 1 kHz a millisecond is one sample, so delays read as sample counts.
constexpr double rate = 1000.0;

// Anything at or below -100 dB gives exactly 0, so -100 acts as silence; -60 dB still gives 0.001.
float levelOf (float dB) { return dB > -100.0f ? std::pow (10.0f, 0.05f * dB) : 0.0f; }

// The line as a plain per-sample recurrence, written from its definition, to
// compare the real one against.
struct ReferenceLine
{
    ReferenceLine (int channels, int length) : line ((size_t) channels, std::vector<float> ((size_t) length, 0.0f)) {}

    // Every channel starts again from the same writeIndex, and the index moves once per block at
    // the end.
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
    {
        const int length = (int) line[0].size();
        // Order 1 covers 4 channels and order 0 only 1; output channels above that are never
        // written.
        const int channels = (order + 1) * (order + 1);
        const float fb = levelOf (feedbackDb), g = levelOf (gainDb);
        int w = writeIndex;

        for (int c = 0; c < channels; ++c)
        {
            w = writeIndex;
            for (int s = 0; s < input.getNumSamples(); ++s)
            {
                // The read position wraps: with w = 3, delay 12 and length 50 it is 41.
                const int r = w - delay < 0 ? w - delay + length : w - delay;
                const float x = input.getSample (c, s);
                // A delay of 0 reads the incoming sample itself, so the wet part lands on the same
                // sample as the dry one.
                const float d = delay != 0 ? line[(size_t) c][(size_t) r] : x;
                // Stores the delayed sample scaled by feedback plus the new input, so each repeat
                // is one feedback factor lower.
                line[(size_t) c][(size_t) w] = d * fb + x;
                output.setSample (c, s, x * dryGain + (wetGain * g) * d);
                w = w + 1 == length ? 0 : w + 1;
            }
        }
        // The long sum keeps the addition from overflowing before the modulo: a 130-sample block
        // starting at 40 in a 50-sample line ends at 170 % 50 = 20.
        writeIndex = (int) (((long) writeIndex + input.getNumSamples()) % length);
    }

    std::vector<std::vector<float>> line;
    // delay is whole samples; the test truncates milliseconds into it, so 12.6 becomes 12 and 0.3
    // becomes 0.
    int writeIndex = 0, delay = 0, order = 1;
    float gainDb = -6.0f, feedbackDb = -6.0f, dryGain = 1.0f, wetGain = 1.0f;
};

// Channel c carries an impulse of c + 1, so a sample crossing channels would show up as a wrong
// multiple.
juce::AudioBuffer<float> impulseOnEveryChannel (int samples)
{
    juce::AudioBuffer<float> buffer (4, samples);
    buffer.clear();
    for (int c = 0; c < 4; ++c)
        buffer.setSample (c, 0, (float) (c + 1));
    return buffer;
}
} // namespace

TEST (Hollet, ImpulseResponses)
{
    const float g6 = levelOf (-6.0f);
    struct Case
    {
        const char* what;
        float ms, gainDb, feedbackDb, dryGain;
        int delay;        // in samples
        // A feedback of -100 dB leaves only the first echo; with a delay of 0 the echo adds onto
        // the dry sample at 0.
        float firstEcho;  // each later repeat is a further feedback factor lower
    };
    const Case cases[] = {
        { "one echo, no feedback", 10.0f, 0.0f, -100.0f, 0.0f, 10, 1.0f },
        { "repeats each lower by the feedback", 10.0f, -6.0f, -6.0f, 0.0f, 10, g6 },
        { "-60 dB is a factor of 0.001, not silence", 10.0f, -60.0f, -60.0f, 0.0f, 10, 0.001f },
        { "a level at -100 dB silences the echoes", 10.0f, -100.0f, -6.0f, 0.0f, 10, 0.0f },
        { "the dry part comes at once", 7.0f, 0.0f, -100.0f, 0.5f, 7, 1.0f },
        { "less than a sample is no delay", 0.9f, -6.0f, -6.0f, 0.25f, 0, g6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Hollet<float> line;
        line.prepare (rate, 4, 64);
        line.setDelayMs (c.ms);
        line.setGainDb (c.gainDb);
        line.setFeedbackDb (c.feedbackDb);
        line.setDryGain (c.dryGain);
        line.setWetGain (1.0f);
        EXPECT_EQ (line.getDelaySamples(), c.delay);

        auto input = impulseOnEveryChannel (60);
        juce::AudioBuffer<float> output (4, 60);
        line.process (input, output);

        std::vector<float> expected (60, 0.0f);
        expected[0] = c.dryGain;
        // For a delay of 10 the echoes fall at 10, 20, 30, 40 and 50, the k-th scaled by the
        // feedback factor k times; at delay 0 nothing follows sample 0.
        if (c.delay == 0)
            expected[0] += c.firstEcho;
        else
            for (int s = c.delay, k = 0; s < 60; s += c.delay, ++k)
                expected[(size_t) s] = c.firstEcho * std::pow (levelOf (c.feedbackDb), (float) k);

        for (int channel = 0; channel < 4; ++channel)
            for (int s = 0; s < 60; ++s)
            {
                const auto want = expected[(size_t) s] * (float) (channel + 1);
                // The tolerance is relative, so every sample expected to be 0 must be exactly 0.
                ASSERT_NEAR (output.getSample (channel, s), want, 1.0e-5f * std::abs (want)) << "channel " << channel << " sample " << s;
            }
        // The write index moves one step per sample processed.
        EXPECT_EQ (line.getWriteIndex(), 60);
    }
}

TEST (Hollet, FollowsThePerSampleRecurrenceAcrossBlocksDelaysAndOrders)
{
    // Blocks shorter and longer than the line, delays from 0 to the longest,
    // changes between blocks and a lower order for a while: every output and
    // every untouched channel must agree with the plain recurrence.
    constexpr int length = 50;
    Hollet<float> line;
    line.prepare (rate, 4, length);
    line.setDryGain (0.5f);
    line.setWetGain (0.75f);
    ReferenceLine reference (4, length);
    reference.dryGain = 0.5f;
    reference.wetGain = 0.75f;

    juce::Random random (7);
    // The sizes include an empty block and ones just under, at and over the 50-sample line, so
    // wrapping within a block is exercised.
    const int blockSizes[] = { 1, 7, 64, 0, 49, 50, 51, 130, 3 };
    // 49 is the longest delay that fits a 50-sample line, and the fractional ones test truncation.
    const float delays[] = { 0.0f, 1.0f, 12.6f, 49.0f, 25.0f, 0.3f, 48.0f, 5.0f, 30.0f };
    // -100 dB gives no feedback and 0 dB repeats at full level.
    const float feedbacks[] = { -3.0f, -100.0f, 0.0f, -20.0f, -6.0f, -1.0f, -60.0f, -12.0f, -0.5f };
    const int orders[] = { 1, 1, 0, 0, 1, 1, 0, 1, 1 };

    // Three rounds leave the write index at different offsets when the same settings return.
    for (int round = 0; round < 3; ++round)
    {
        for (size_t b = 0; b < std::size (blockSizes); ++b)
        {
            SCOPED_TRACE ("round " + juce::String (round) + " block " + juce::String ((int) b));
            line.setDelayMs (delays[b]);
            line.setFeedbackDb (feedbacks[b]);
            line.setGainDb (-2.0f);
            line.setOrder (orders[b]);
            reference.delay = (int) delays[b];
            reference.feedbackDb = feedbacks[b];
            reference.gainDb = -2.0f;
            reference.order = orders[b];

            const int n = blockSizes[b];
            juce::AudioBuffer<float> input (4, n), output (4, n), expected (4, n);
            for (int c = 0; c < 4; ++c)
                for (int s = 0; s < n; ++s)
                    input.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);
            output.clear();
            expected.clear();
            // Channels above the order are left as they were.
            for (int c = (orders[b] + 1) * (orders[b] + 1); c < 4; ++c)
            {
                // Channels above the order are filled with 7 in both buffers; agreement later
                // shows the line left them alone.
                juce::FloatVectorOperations::fill (output.getWritePointer (c), 7.0f, n);
                juce::FloatVectorOperations::fill (expected.getWritePointer (c), 7.0f, n);
            }

            line.process (input, output);
            reference.process (input, expected);

            for (int c = 0; c < 4; ++c)
                for (int s = 0; s < n; ++s)
                    ASSERT_NEAR (output.getSample (c, s), expected.getSample (c, s), 1.0e-5f) << "channel " << c << " sample " << s;

            ASSERT_EQ (line.getWriteIndex(), reference.writeIndex);
            // The read index trails the write index by the delay, wrapped into the line.
            ASSERT_EQ (line.getReadIndex(), (reference.writeIndex - line.getDelaySamples() + length) % length);
        }
    }
}

TEST (Hollet, HoldsOneBlockPlusTheLongestDelay)
{
    const struct
    {
        double rate;
        int block;
        float longestMs;
        int length, longestDelay;
    } cases[] = {
        { 48000.0, 512, 10000.0f, 512 + 480000, 480000 }, { 44100.0, 64, 10000.0f, 64 + 441000, 441000 },
        { 48000.0, 512, 7.3f, 512 + 351, 350 },           { 48000.0, 512, 0.0f, 512, 0 },
        { 0.0, 512, 10000.0f, 512, 0 },
    };
    for (const auto& c : cases)
    {
        Hollet<float> line;
        // The longest delay is set before prepare, which sizes the line from it.
        line.setMaximumDelayMs (c.longestMs);
        line.prepare (juce::dsp::ProcessSpec { c.rate, (juce::uint32) c.block, 4 });
        EXPECT_EQ (line.getLength(), c.length) << c.rate << " " << c.longestMs;

        // The longest delay fits; the whole-length form adds the block size it is given.
        line.setDelayMs (c.longestMs);
        EXPECT_EQ (line.getDelaySamples(), c.longestDelay) << c.longestMs;
        line.prepare (c.rate, 4, 64);
        // The second prepare swaps the block of 512 or 64 for 64 and keeps the same room for
        // delay, e.g. 64 + 480000.
        EXPECT_EQ (line.getLength(), 64 + c.length - c.block);
    }
}

TEST (Hollet, ClearRestartsFromSilence)
{
    Hollet<float> line;
    line.prepare (rate, 4, 64);
    line.setDelayMs (5.0f);
    line.setDryGain (0.0f);
    auto input = impulseOnEveryChannel (3);
    juce::AudioBuffer<float> output (4, 3);
    line.process (input, output);

    // Clearing zeroes the write index but keeps the delay setting.
    line.clear();
    EXPECT_EQ (line.getWriteIndex(), 0);
    EXPECT_EQ (line.getDelaySamples(), 5);

    juce::AudioBuffer<float> silence (4, 20), after (4, 20);
    silence.clear();
    line.process (silence, after);
    // The impulses written at 0 to 2 would have echoed at 5 to 7; silence shows the stored samples
    // were wiped as well.
    EXPECT_EQ (after.getMagnitude (0, 20), 0.0f);
}

TEST (Hollet, TheReadPositionStaysInsideTheLine)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // At or beyond the line, a delay clamps to 49, one less than the length of 50; 49.9 truncates
    // to 49, and negatives, minus infinity and NaN give 0.
    const std::pair<float, int> cases[] = { { 1.0e9f, 49 }, { inf, 49 },  { 49.0f, 49 }, { 50.0f, 49 }, { 49.9f, 49 },
                                            { -3.0f, 0 },   { -inf, 0 },  { std::nanf (""), 0 },          { 20.0f, 20 } };
    for (const auto& [ms, samples] : cases)
    {
        Hollet<float> line;
        line.prepare (rate, 4, 50);
        line.setDryGain (0.0f);
        line.setGainDb (0.0f);
        line.setFeedbackDb (-100.0f);

        // Moved away from 0 first, so that the read position must wrap.
        auto warmUp = impulseOnEveryChannel (13);
        // Thirteen samples move the write index to 13, so a delay of 49 must read from position 14
        // after wrapping.
        juce::AudioBuffer<float> output (4, 13);
        line.process (warmUp, output);

        line.setDelayMs (ms);
        EXPECT_EQ (line.getDelaySamples(), samples) << ms;
        // The read index is checked straight after setDelayMs, before any processing.
        EXPECT_GE (line.getReadIndex(), 0) << ms;
        EXPECT_LT (line.getReadIndex(), 50) << ms;

        juce::AudioBuffer<float> input (4, 120), out (4, 120);
        input.clear();
        line.process (input, out);
        // The warm-up impulse echoes samples after it, which is samples - 13 into this block; for
        // 20 ms that is sample 7. Shorter delays echoed inside the warm-up.
        if (samples > 13)
        {
            EXPECT_EQ (out.getSample (0, samples - 13), 1.0f) << ms;
        }
    }

    // A shorter line keeps an earlier long delay inside it.
    Hollet<float> line;
    line.prepare (rate, 4, 50);
    line.setDelayMs (49.0f);
    // Preparing a shorter line afterwards clamps the kept 49-sample delay to 9.
    line.prepare (rate, 4, 10);
    EXPECT_EQ (line.getDelaySamples(), 9);
    EXPECT_LT (line.getReadIndex(), 10);
}

TEST (Hollet, NonFiniteInputNeverCirculates)
{
    for (const float dry : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (dry);
        Hollet<float> line;
        line.prepare (rate, 4, 64);
        line.setDelayMs (10.0f);
        line.setFeedbackDb (0.0f); // every repeat as loud as the last
        line.setGainDb (0.0f);
        line.setDryGain (dry);

        juce::AudioBuffer<float> input (4, 200), output (4, 200);
        input.clear();
        for (int c = 0; c < 4; ++c)
        {
            input.setSample (c, 0, std::nanf (""));
            input.setSample (c, 2, 1.0f);
            input.setSample (c, 5, std::numeric_limits<float>::infinity());
            input.setSample (c, 6, -std::numeric_limits<float>::infinity());
        }
        line.process (input, output);

        for (int c = 0; c < 4; ++c)
        {
            for (int s = 0; s < 200; ++s)
            {
                // Only a nonzero dry level passes the bad input samples straight to the output;
                // all other samples must be finite.
                const bool badInput = dry != 0.0f && (s == 0 || s == 5 || s == 6);
                EXPECT_EQ (std::isfinite (output.getSample (c, s)), ! badInput) << c << " " << s;
            }
            // The good impulse keeps circulating; the bad samples left holes.
            EXPECT_EQ (output.getSample (c, 192), 1.0f);
            // The impulse at 2 repeats every 10 samples and reaches 192; 190 and 195 are where the
            // NaN at 0 and the infinity at 5 would repeat, and they read 0.
            EXPECT_EQ (output.getSample (c, 190), 0.0f);
            EXPECT_EQ (output.getSample (c, 195), 0.0f);
        }
    }
}
