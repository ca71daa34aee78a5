#include "BufferHelpers.h"
#include "RotatorRig.h"
#include "TestHelpers.h"
#include "rotator/RotatorEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct PreparedEngine : RotatorEngine
{
    explicit PreparedEngine (int blockSize, double sampleRate = 48000.0) { prepare ({ sampleRate, (juce::uint32) blockSize, 4 }); }
};

void expectBuffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            ASSERT_NEAR (a.getSample (c, s), b.getSample (c, s), tolerance) << "channel " << c << " sample " << s;
}
} // namespace

TEST (RotatorEngine, DefaultsPassTheSceneAndAnAngleChangeRampsAcrossOneBlock)
{
    PreparedEngine engine (256);
    RotatorSettings settings;
    settings.updateRate = 5; // no effect without tracker or micro movements

    auto buffer = noise (4, 256);
    const auto original = buffer;
    engine.process (buffer, settings);
    expectBuffersEqual (buffer, original, 1e-6f);

    // Pitch 0 to 90: Z takes X's place gradually across the next block. With
    // only X = 1 coming in, Z carries the coefficient [2][3]: 0 to -1 (sin of -pitch).
    settings.pitch = 90.0f;
    auto ramp = xOnly (256);
    engine.process (ramp, settings);
    const float target = engine.getRotator().rotationMatrix[2][3];
    EXPECT_NEAR (target, -1.0f, 1e-6f);
    for (int s = 0; s < 256; ++s)
        ASSERT_NEAR (ramp.getSample (2, s), target * (float) s / 256.0f, 1e-5f) << s;

    auto steady = xOnly (256);
    engine.process (steady, settings);
    for (int s = 0; s < 256; ++s)
        ASSERT_NEAR (steady.getSample (2, s), target, 1e-6f);
}

TEST (RotatorEngine, TrackerReadingsSplitTheBlockIntoSubBlocks)
{
    struct Case
    {
        int samples;
        int updateRate;
        std::vector<int> lengths;
    };
    const std::vector<Case> cases = {
        { 512, 3, std::vector<int> (8, 64) },
        { 100, 3, { 12, 12, 12, 12, 12, 12, 12, 16 } },
        { 256, 0, { 256 } },
        { 256, 9, [] { std::vector<int> v (511, 0); v.push_back (256); return v; }() },
    };

    for (const auto& c : cases)
    {
        PreparedEngine engine (c.samples);
        RotatorSettings settings;
        settings.trackerActive = true;
        settings.updateRate = c.updateRate;

        // One reading per sub-block, each a different yaw.
        std::vector<float> yaws;
        for (size_t i = 0; i < c.lengths.size(); ++i)
            yaws.push_back ((float) ((int) (i * 37) % 300) - 150.0f);
        size_t reads = 0;
        const auto tracker = [&] (std::array<float, 3>& angles) {
            angles = { yaws[std::min (reads, yaws.size() - 1)], 0.0f, 0.0f };
            ++reads;
            return true;
        };

        auto out = xOnly (c.samples);
        engine.process (out, settings, tracker);
        EXPECT_EQ (reads, c.lengths.size());

        // Empty sub-blocks still take their reading, so a sub-block always
        // starts from the reading of the one just before it.
        int start = 0;
        for (size_t i = 0; i + 1 < c.lengths.size(); ++i)
        {
            start += c.lengths[i];
            if (c.lengths[i + 1] > 0)
            {
                EXPECT_NEAR (out.getSample (1, start), sinDegrees (yaws[i]), 2e-5f) << "sub-block starting at " << start;
            }
        }

        // The last sub-block ramps to the last reading, reached one sample after it.
        auto next = xOnly (1);
        engine.process (next, settings, [&] (std::array<float, 3>& angles) {
            angles = { yaws.back(), 0.0f, 0.0f };
            return true;
        });
        EXPECT_NEAR (next.getSample (1, 0), sinDegrees (yaws.back()), 2e-5f);
    }
}

TEST (RotatorEngine, WithoutATrackerReadingTheSettingsAnglesCount)
{
    PreparedEngine engine (64);
    RotatorSettings settings;
    settings.yaw = 40.0f;
    settings.trackerActive = true;

    int reads = 0;
    auto out = xOnly (64);
    engine.process (out, settings, [&] (std::array<float, 3>&) {
        ++reads;
        return false;
    });
    EXPECT_EQ (reads, 1);
    EXPECT_NEAR (out.getSample (1, 0), sinDegrees (40.0f), 1e-6f);
}

TEST (RotatorEngine, FlipsNegateTheAnglesTheRotationTakes)
{
    for (const auto& settings : flipCases())
    {
        PreparedEngine engine (128);
        Trivel<float> expected;
        expected.prepareToPlay (1, 128);
        expected.yaw = settings.yawFlip ? -30.0f : 30.0f;
        expected.pitch = settings.pitchFlip ? -20.0f : 20.0f;
        expected.roll = settings.rollFlip ? 10.0f : -10.0f;

        // From the first block on: the rotation starts at the flipped angles.
        for (int block = 0; block < 2; ++block)
        {
            auto out = noise (4, 128, block + 1);
            auto reference = out;
            engine.process (out, settings);
            expected.process (reference, 0, 128);
            expectBuffersEqual (out, reference, 1e-5f);
        }
    }
}

TEST (RotatorEngine, MicroMovementsWalkBetweenSeededRandomTargets)
{
    PreparedEngine engine (512);
    EXPECT_EQ (engine.getMicroHeadMovements().getPeriodSamples(), 19200);
    engine.setMicroMovementsSeed (1234);
    engine.startMicroMovements (5.0f);

    RotatorSettings settings;
    settings.yaw = 30.0f;
    settings.yawFlip = true;
    settings.microMovements = 5.0f;
    settings.updateRate = 3;

    // The walk as it should be: one straight segment towards a new random
    // target in [-5, 5) every 19200 samples, renewed every 64-sample sub-block.
    juce::Random model (1234);
    const float m = 5.0f, period = 19200.0f;
    float start = 0.0f, target = 2.0f * model.nextFloat() * m - m, slope = target / period;
    int counter = 0;
    std::vector<float> offsets;
    for (int i = 0; i < 40 * 8; ++i)
    {
        offsets.push_back ((float) counter * slope + start);
        counter += 64;
        if ((float) counter > period)
        {
            start = target;
            target = 2.0f * model.nextFloat() * m - m;
            EXPECT_GE (target, -m);
            EXPECT_LT (target, m);
            counter -= (int) period;
            slope = (target - start) / period;
        }
    }

    juce::AudioBuffer<float> all (4, 41 * 512);
    for (int block = 0; block <= 40; ++block)
    {
        auto out = xOnly (512);
        engine.process (out, settings);
        for (int c = 0; c < 4; ++c)
            all.copyFrom (c, block * 512, out, c, 0, 512);
    }

    // Flipped yaw 30 with offset o reaches the rotation as -(30 + o).
    for (size_t i = 0; i < offsets.size(); ++i)
        ASSERT_NEAR (all.getSample (1, (int) (i + 1) * 64), sinDegrees (-(30.0f + offsets[i])), 2e-5f) << "sub-block " << i;

    EXPECT_EQ (PreparedEngine (512, 44100.0).getMicroHeadMovements().getPeriodSamples(), 17640);
}

// Whatever the block length, the walk moves on by every sample processed: a
// block that does not divide into its sub-blocks, or is shorter than their count.
TEST (RotatorEngine, MicroMovementsAdvanceByEverySampleOfABlock)
{
    struct Case
    {
        int blockSize;
        int updateRate;
        int blocks;
    };
    for (const auto& c : { Case { 96, 3, 40 }, Case { 100, 3, 40 }, Case { 4, 3, 300 }, Case { 5, 9, 300 } })
    {
        // A segment of 400 samples, so that the blocks cover several.
        PreparedEngine engine (c.blockSize, 1000.0);
        engine.setMicroMovementsSeed (99);
        engine.startMicroMovements (5.0f);

        MicroHeadMovements reference;
        reference.prepare ({ 1000.0, (juce::uint32) c.blockSize, 4 });
        reference.setSeed (99);
        reference.start (5.0f);

        RotatorSettings settings;
        settings.microMovements = 5.0f;
        settings.updateRate = c.updateRate;
        for (int block = 0; block < c.blocks; ++block)
        {
            auto out = xOnly (c.blockSize);
            engine.process (out, settings);
            reference.process (c.blockSize, 5.0f);
        }

        // One sub-block more: its yaw is the walk's offset after all those samples.
        settings.updateRate = 0;
        auto out = xOnly (1);
        engine.process (out, settings);
        const float expected = reference.process (1, 5.0f);
        EXPECT_GT (std::abs (expected), 0.1f);
        EXPECT_NEAR (engine.getRotator().yaw, expected, 1e-4f) << c.blockSize << " samples at rate " << c.updateRate;
    }
}

// After a reset (and a prepare) the next block plays its own angles at once,
// without the ramp from the angles before that it would play otherwise.
TEST (RotatorEngine, ResetStartsTheNextBlockAtItsOwnAngles)
{
    for (bool withReset : { false, true })
    {
        PreparedEngine engine (64);
        RotatorSettings settings;
        auto out = xOnly (64);
        engine.process (out, settings);

        settings.yaw = 60.0f;
        if (withReset)
            engine.reset();
        out = xOnly (64);
        engine.process (out, settings);

        EXPECT_NEAR (out.getSample (1, 0), withReset ? sinDegrees (60.0f) : 0.0f, 1e-6f);
        EXPECT_NEAR (out.getSample (1, 63), sinDegrees (60.0f) * (withReset ? 1.0f : 63.0f / 64.0f), 1e-5f);
    }
}

TEST (RotatorEngine, TheOrderSilencesWhatTheSceneDoesNotHave)
{
    // Order 0 (one to three input channels): W passes, the rest is silent;
    // order -1 (none): all is silent.
    for (int order : { 1, 0, -1 })
    {
        PreparedEngine engine (64);
        RotatorSettings settings;
        settings.yaw = 30.0f;
        settings.order = order;
        auto buffer = noise (4, 64);
        const auto in = buffer;
        engine.process (buffer, settings);

        EXPECT_EQ (buffer.getMagnitude (0, 0, 64), order < 0 ? 0.0f : in.getMagnitude (0, 0, 64)) << order;
        for (int c = 1; c < 4; ++c)
            EXPECT_EQ (buffer.getMagnitude (c, 0, 64) == 0.0f, order < 1) << order << " " << c;
    }
}

TEST (RotatorEngine, NonFiniteAnglesLeaveTheRotationWhereItIs)
{
    PreparedEngine engine (64);
    RotatorSettings settings;
    settings.yaw = 30.0f;
    settings.pitch = 10.0f;
    auto out = xOnly (64);
    engine.process (out, settings);
    const auto matrix = engine.getRotator().rotationMatrix;

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        settings.yaw = settings.roll = bad;
        settings.pitch = -bad;
        out = xOnly (64);
        engine.process (out, settings);
        EXPECT_EQ (engine.getRotator().rotationMatrix, matrix);
        EXPECT_TRUE (lumo::test::allFinite (out));
    }
}
