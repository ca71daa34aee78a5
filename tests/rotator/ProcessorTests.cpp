#include "AllocationCounter.h"
#include "RotatorRig.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::Random random (seed);
    return lumo::test::makeBuffer (channels, samples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

// The first sample of every sub-block carries the coefficient of the one before
// it, so the Y channel there reads sin of the previous sub-block's yaw.
void expectYawAtSubBlockStarts (const juce::AudioBuffer<float>& out, const std::vector<int>& starts,
                                const std::vector<float>& previousYaws)
{
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR (out.getSample (1, starts[i]), sinDegrees (previousYaws[i]), 2e-5f) << "sub-block starting at " << starts[i];
}
} // namespace

TEST (RotatorProcessor, DeclaresItsIdentityParametersAndTexts)
{
    RotatorRig rig;
    auto& p = *rig.processor;
    EXPECT_EQ (p.getName(), "LumoRotate");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);
    EXPECT_EQ (rig.constructionOutput, ""); // no tracker, and nothing said about it on the host's output

    const char* ids[] = { "yaw", "pitch", "roll", "updateRate", "microMovements", "enableConnection", "oscConnect", "yawFlip", "pitchFlip", "rollFlip" };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->paramID, ids[i]);

    struct TextCase
    {
        const char* id;
        float plain;
        const char* text;
    };
    const TextCase texts[] = {
        { "updateRate", 0, "DAW buffer size / 1" },   { "updateRate", 3, "DAW buffer size / 8" },
        { "updateRate", 9, "DAW buffer size / 512" }, { "microMovements", 0, "Off" },
        { "microMovements", 3, "3 deg" },             { "enableConnection", 0, "Disable Connection" },
        { "enableConnection", 1, "Enable Connection" }, { "yawFlip", 1, "Inverted" },
        { "rollFlip", 0, "Standard" },                { "yaw", -12.3f, "-12.3" },
    };
    for (const auto& t : texts)
    {
        auto& param = rig.parameter (t.id);
        EXPECT_EQ (param.getText (param.convertTo0to1 (t.plain), 100), t.text) << t.id;
    }
    EXPECT_EQ (rig.parameter ("yaw").getLabel(), "deg");
    EXPECT_EQ (rig.parameter ("updateRate").getNormalisableRange().end, 9.0f);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (stereo));
}

TEST (RotatorProcessor, DefaultsPassTheSceneAndAnAngleChangeRampsAcrossOneBlock)
{
    RotatorRig rig;
    rig.set ("updateRate", 5); // no effect without tracker or micro movements
    rig.processor->prepareToPlay (48000.0, 256);

    auto buffer = noise (4, 256);
    const auto original = buffer;
    rig.process (buffer);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 256; ++s)
            ASSERT_NEAR (buffer.getSample (c, s), original.getSample (c, s), 1e-6f);

    // Pitch 0 to 90: Z takes X's place gradually across the next block. With
    // only X = 1 coming in, Z carries the coefficient [2][3]: 0 to -1 (sin of -pitch).
    rig.set ("pitch", 90.0f);
    auto ramp = xOnly (256);
    rig.process (ramp);
    const float target = rig.processor->rotator.rotationMatrix[2][3];
    EXPECT_NEAR (target, -1.0f, 1e-6f);
    for (int s = 0; s < 256; ++s)
        ASSERT_NEAR (ramp.getSample (2, s), target * (float) s / 256.0f, 1e-5f) << s;

    auto steady = xOnly (256);
    rig.process (steady);
    for (int s = 0; s < 256; ++s)
        ASSERT_NEAR (steady.getSample (2, s), target, 1e-6f);
}

TEST (RotatorProcessor, TrackerSplitsTheBlockIntoSubBlocks)
{
    struct Case
    {
        int samples;
        int updateRate;
        std::vector<int> lengths;
    };
    std::vector<Case> cases = {
        { 512, 3, std::vector<int> (8, 64) },
        { 100, 3, { 12, 12, 12, 12, 12, 12, 12, 16 } },
        { 256, 0, { 256 } },
        { 256, 9, [] { std::vector<int> v (511, 0); v.push_back (256); return v; }() },
    };

    for (const auto& c : cases)
    {
        RotatorRig rig (true);
        ASSERT_TRUE (rig.processor->trackerConnected);
        rig.set ("enableConnection", 1);
        rig.set ("updateRate", (float) c.updateRate);
        rig.processor->prepareToPlay (48000.0, c.samples);
        rig.useIdentityReference();

        // One report per sub-block, each a different yaw.
        std::vector<float> yaws;
        for (size_t i = 0; i < c.lengths.size(); ++i)
        {
            yaws.push_back ((float) ((int) (i * 37) % 300) - 150.0f);
            rig.hid->queueAngles (RotatorRig::trackerYaw (yaws.back()), 0, 0);
        }

        auto out = xOnly (c.samples);
        rig.process (out);
        EXPECT_TRUE (rig.processor->trackerActive);
        EXPECT_TRUE (rig.hid->reports.empty());

        // Empty sub-blocks still take their reading, so a sub-block always
        // starts from the reading of the one just before it.
        std::vector<int> starts;
        std::vector<float> previous;
        int start = 0;
        for (size_t i = 0; i + 1 < c.lengths.size(); ++i)
        {
            start += c.lengths[i];
            if (c.lengths[i + 1] > 0)
            {
                starts.push_back (start);
                previous.push_back (yaws[i]);
            }
        }
        expectYawAtSubBlockStarts (out, starts, previous);

        // The last sub-block ramps to the last reading, reached one sample after it.
        auto next = xOnly (1);
        rig.process (next);
        EXPECT_NEAR (next.getSample (1, 0), sinDegrees (yaws.back()), 2e-5f);
    }
}

TEST (RotatorProcessor, WithoutTrackerOrMicroMovementsTheBlockIsOneSubBlock)
{
    RotatorRig rig (true);
    rig.set ("enableConnection", 0); // tracker open but not allowed
    rig.set ("updateRate", 3);
    rig.processor->prepareToPlay (48000.0, 512);
    for (int i = 0; i < 8; ++i)
        rig.hid->queueAngles (1000, 0, 0);

    auto out = xOnly (512);
    rig.process (out);
    EXPECT_FALSE (rig.processor->trackerActive);
    EXPECT_EQ (rig.hid->reports.size(), 8u);
}

TEST (RotatorProcessor, FlipsNegateTheAnglesTheRotatorReceives)
{
    struct Case
    {
        bool yawFlip, pitchFlip, rollFlip;
    };
    const Case cases[] = { { false, false, false }, { true, false, false }, { false, true, false }, { false, false, true }, { true, true, true } };

    for (const auto& c : cases)
    {
        RotatorRig rig;
        rig.set ("yaw", 30.0f);
        rig.set ("pitch", 20.0f);
        rig.set ("roll", -10.0f);
        rig.set ("yawFlip", c.yawFlip ? 1.0f : 0.0f);
        rig.set ("pitchFlip", c.pitchFlip ? 1.0f : 0.0f);
        rig.set ("rollFlip", c.rollFlip ? 1.0f : 0.0f);
        rig.processor->prepareToPlay (48000.0, 128);

        Trivel<float> expected;
        expected.prepareToPlay (1, 128);
        expected.yaw = c.yawFlip ? -30.0f : 30.0f;
        expected.pitch = c.pitchFlip ? -20.0f : 20.0f;
        expected.roll = c.rollFlip ? 10.0f : -10.0f;

        auto in = noise (4, 128);
        auto warm = in;
        rig.process (warm);
        auto reference = in;
        expected.process (reference, 0, 128);

        auto out = in;
        rig.process (out);
        for (int ch = 0; ch < 4; ++ch)
            for (int s = 0; s < 128; ++s)
                ASSERT_NEAR (out.getSample (ch, s), reference.getSample (ch, s), 1e-5f) << ch << " " << s;
    }
}

TEST (RotatorProcessor, MicroMovementsWalkBetweenSeededRandomTargets)
{
    RotatorRig rig;
    rig.set ("yaw", 30.0f);
    rig.set ("yawFlip", 1);
    rig.set ("microMovements", 5);
    rig.set ("updateRate", 3);
    rig.processor->random.setSeed (1234);
    rig.processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (rig.processor->microPeriodSamples, 19200);
    EXPECT_TRUE (rig.processor->microMovementsActive);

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
        rig.process (out);
        for (int c = 0; c < 4; ++c)
            all.copyFrom (c, block * 512, out, c, 0, 512);
    }

    // Flipped yaw 30 with offset o reaches the rotator as -(30 + o).
    for (size_t i = 0; i < offsets.size(); ++i)
        ASSERT_NEAR (all.getSample (1, (int) (i + 1) * 64), sinDegrees (-(30.0f + offsets[i])), 2e-5f) << "sub-block " << i;

    RotatorRig at44k;
    at44k.processor->prepareToPlay (44100.0, 512);
    EXPECT_EQ (at44k.processor->microPeriodSamples, 17640);
}

TEST (RotatorProcessor, LongerBlocksAndMoreChannelsThanPreparedAreSafe)
{
    RotatorRig rig;
    rig.set ("microMovements", 4);
    rig.set ("updateRate", 2);
    rig.processor->prepareToPlay (48000.0, 64);

    // 9 channels and 1000 samples against a preparation for 4 and 64.
    auto buffer = noise (9, 1000);
    rig.process (buffer);
    for (int c = 4; c < 9; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, 1000), 0.0f);
    EXPECT_GT (buffer.getMagnitude (0, 0, 1000), 0.0f);
}

TEST (RotatorProcessor, ProcessBlockDoesNotAllocate)
{
    {
        RotatorRig rig;
        rig.set ("microMovements", 8);
        rig.set ("updateRate", 4);
        rig.processor->prepareToPlay (48000.0, 512);
        auto buffer = noise (4, 512);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (*rig.processor, buffer, 20, [&] (auto&, int block) {
                       rig.set ("pitch", (float) block); // a new angle every block
                   }),
                   0u);
    }
    {
        RotatorRig rig (true);
        rig.set ("enableConnection", 1);
        rig.set ("updateRate", 2);
        rig.processor->prepareToPlay (48000.0, 512);
        rig.useIdentityReference();
        for (int i = 0; i < 100; ++i)
            rig.hid->queueAngles ((std::uint16_t) (i * 300), (std::uint16_t) (i * 50), 0);
        auto buffer = noise (4, 512);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (*rig.processor, buffer, 20), 0u);
        EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get ("yaw") != 0.0f; }));
    }
}

TEST (RotatorProcessor, TrackerDrivesTheAnglesUntilUnplugged)
{
    // Constructed with a tracker: found, and its first reading taken as it stands.
    RotatorRig rig (true, { 1, 0x00, 0x40, 0, 0, 0, 0 });
    EXPECT_EQ (rig.constructionOutput, "");
    EXPECT_TRUE (rig.processor->trackerConnected);
    EXPECT_NEAR (rig.get ("yaw"), -90.0f, 0.051f);

    rig.set ("enableConnection", 1);
    rig.processor->prepareToPlay (48000.0, 256);
    rig.useIdentityReference();
    rig.hid->queueAngles (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
    auto out = xOnly (256);
    rig.process (out);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get ("yaw") + 25.0f) < 1e-4f; }));
    EXPECT_NEAR (rig.get ("pitch"), 12.0f, 1e-4f);

    rig.hid->unplug();
    rig.process (out);
    EXPECT_FALSE (rig.processor->trackerConnected);
    EXPECT_TRUE (rig.processor->trackerActive); // the failing block still counted as tracked
    rig.process (out);
    EXPECT_FALSE (rig.processor->trackerActive);
    EXPECT_NEAR (rig.get ("yaw"), -25.0f, 1e-4f);

    // Connect searches again by the old ids: the device is gone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE (rig.processor->connectTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");

    rig.hid->addDevice (0x2341, 0x8037, L"EDTracker EDTracker2");
    rig.set ("enableConnection", 0);
    EXPECT_TRUE (rig.processor->connectTracker());
    EXPECT_EQ (rig.get ("enableConnection"), 1.0f);
}

TEST (RotatorProcessor, RezeroMakesThePresentHeadPositionReadZero)
{
    const float heads[][3] = { { 40, 0, 0 }, { -120, 30, 0 }, { 75, -20, 45 } };
    for (const auto& h : heads)
    {
        RotatorRig rig (true);
        rig.set ("enableConnection", 1);
        rig.processor->prepareToPlay (48000.0, 128);

        const auto raw = [] (float degrees) { return RotatorRig::trackerYaw (-degrees); };
        rig.hid->queueAngles (raw (h[0]), raw (h[1]), raw (h[2]));
        rig.processor->rezeroTracker();

        for (int block = 0; block < 3; ++block)
        {
            rig.hid->queueAngles (raw (h[0]), raw (h[1]), raw (h[2]));
            auto out = xOnly (128);
            rig.process (out);
        }
        lumo::test::Vst3TestHost::pump (60); // the parameters take the readings on the message thread
        EXPECT_NEAR (rig.get ("yaw"), 0.0f, 0.051f);
        EXPECT_NEAR (rig.get ("pitch"), 0.0f, 0.051f);
        EXPECT_NEAR (rig.get ("roll"), 0.0f, 0.051f);
    }
}

// The audio thread takes a tracker reading into the rotation at once and
// leaves the parameters to the message thread: setting a parameter takes the
// listener locks and posts to the host and the editor.
TEST (RotatorProcessor, TrackerAnglesReachTheParametersFromTheMessageThread)
{
    struct ThreadListener final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override
        {
            ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere);
        }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
    } listener;

    RotatorRig rig (true);
    rig.set ("enableConnection", 1);
    rig.processor->prepareToPlay (48000.0, 256);
    rig.useIdentityReference();
    rig.parameter ("yaw").addListener (&listener);
    rig.parameter ("pitch").addListener (&listener);

    rig.hid->queueAngles (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
    float yAfter = 0.0f;
    std::thread audio ([&] {
        for (int block = 0; block < 2; ++block)
        {
            auto out = xOnly (256);
            rig.process (out);
            yAfter = out.getSample (1, 0);
        }
    });
    audio.join();
    EXPECT_EQ (listener.elsewhere.load(), 0);
    // The second block turns by the reading throughout, without waiting for the parameters.
    EXPECT_NEAR (yAfter, sinDegrees (-25.0f), 1e-4f);

    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get ("yaw") + 25.0f) < 1e-4f && std::abs (rig.get ("pitch") - 12.0f) < 1e-4f; }));
    EXPECT_EQ (listener.onMessageThread.load(), 2);
    EXPECT_EQ (listener.elsewhere.load(), 0);
    rig.parameter ("yaw").removeListener (&listener);
    rig.parameter ("pitch").removeListener (&listener);
}
