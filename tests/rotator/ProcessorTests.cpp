#include "AllocationCounter.h"
#include "RotatorRig.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// The first sample of every sub-block carries the coefficient of the one before
// it, so the Y channel there reads sin of the previous sub-block's yaw.
// The Y channel of xOnly() turned by the yaw, as the rotation computes it.
float xOnlyRotatedBy (float yaw)
{
    RotatorEngine engine;
    engine.prepare ({ 48000.0, 1, 4 });
    RotatorSettings settings;
    settings.yaw = yaw;
    auto out = xOnly (1);
    engine.process (out, settings);
    return out.getSample (1, 0);
}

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

    const char* ids[] = { ID::yaw, ID::pitch, ID::roll, ID::updateRate, ID::microMovements, ID::enableConnection, ID::oscConnect, ID::yawFlip, ID::pitchFlip, ID::rollFlip };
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
        { ID::updateRate, 0, "DAW buffer size / 1" },   { ID::updateRate, 3, "DAW buffer size / 8" },
        { ID::updateRate, 9, "DAW buffer size / 512" }, { ID::microMovements, 0, "Off" },
        { ID::microMovements, 3, "3 deg" },             { ID::enableConnection, 0, "Disable Connection" },
        { ID::enableConnection, 1, "Enable Connection" }, { ID::yawFlip, 1, "Inverted" },
        { ID::rollFlip, 0, "Standard" },                { ID::yaw, -12.3f, "-12.3" },
    };
    for (const auto& t : texts)
    {
        auto& param = rig.parameter (t.id);
        EXPECT_EQ (param.getText (param.convertTo0to1 (t.plain), 100), t.text) << t.id;
    }
    EXPECT_EQ (rig.parameter (ID::yaw).getLabel(), "deg");
    EXPECT_EQ (rig.parameter (ID::updateRate).getNormalisableRange().end, 9.0f);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (stereo));
}

// The tracker is read once per sub-block and each reading turns the scene in
// its own sub-block (the engine's tests cover how blocks are cut).
TEST (RotatorProcessor, TrackerIsReadOncePerSubBlock)
{
    RotatorRig rig (true);
    ASSERT_TRUE (rig.processor->readings().trackerConnected);
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    rig.useIdentityReference();

    std::vector<float> yaws;
    for (int i = 0; i < 8; ++i)
    {
        yaws.push_back ((float) (i * 37 % 300) - 150.0f);
        rig.hid->queueAngles (RotatorRig::trackerYaw (yaws.back()), 0, 0);
    }

    auto out = xOnly (512);
    rig.process (out);
    EXPECT_TRUE (rig.processor->readings().trackerActive);
    EXPECT_TRUE (rig.hid->reports.empty());
    expectYawAtSubBlockStarts (out, { 64, 128, 192, 256, 320, 384, 448 }, { yaws.begin(), yaws.end() - 1 });

    auto next = xOnly (1);
    rig.process (next);
    EXPECT_NEAR (next.getSample (1, 0), sinDegrees (yaws.back()), 2e-5f);
}

TEST (RotatorProcessor, WithoutTrackerOrMicroMovementsTheBlockIsOneSubBlock)
{
    RotatorRig rig (true);
    rig.set (ID::enableConnection, 0); // tracker open but not allowed
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    for (int i = 0; i < 8; ++i)
        rig.hid->queueAngles (1000, 0, 0);

    auto out = xOnly (512);
    rig.process (out);
    EXPECT_FALSE (rig.processor->readings().trackerActive);
    EXPECT_EQ (rig.hid->reports.size(), 8u);
}

// Each angle and each flip reaches the engine as its own setting.
TEST (RotatorProcessor, AnglesAndFlipsReachTheEngine)
{
    for (const auto& settings : flipCases())
    {
        RotatorRig rig;
        rig.set (ID::yaw, settings.yaw);
        rig.set (ID::pitch, settings.pitch);
        rig.set (ID::roll, settings.roll);
        rig.set (ID::yawFlip, settings.yawFlip ? 1.0f : 0.0f);
        rig.set (ID::pitchFlip, settings.pitchFlip ? 1.0f : 0.0f);
        rig.set (ID::rollFlip, settings.rollFlip ? 1.0f : 0.0f);
        rig.processor->prepareToPlay (48000.0, 128);

        RotatorEngine expected;
        expected.prepare ({ 48000.0, 128, 4 });

        for (int block = 0; block < 2; ++block)
        {
            auto out = noise (4, 128, block + 1);
            auto reference = out;
            rig.process (out);
            expected.process (reference, settings);
            for (int ch = 0; ch < 4; ++ch)
                for (int s = 0; s < 128; ++s)
                    ASSERT_EQ (out.getSample (ch, s), reference.getSample (ch, s)) << ch << " " << s;
        }
    }
}

// The walk itself is the engine's; here: prepareToPlay starts it at once, and
// it turns the yaw (flipped with it) by no more than its size.
TEST (RotatorProcessor, MicroMovementsTurnTheYawWithinTheirSize)
{
    RotatorRig rig;
    rig.set (ID::yaw, 30.0f);
    rig.set (ID::yawFlip, 1);
    rig.set (ID::microMovements, 5);
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (rig.processor->readings().microMovementsActive);

    // 30 blocks: within the first segment of 19200 samples, which a walk
    // started only later would spend at rest.
    const float atRest = xOnlyRotatedBy (-30.0f);
    bool moved = false;
    for (int block = 0; block < 30; ++block)
    {
        auto out = xOnly (512);
        rig.process (out);
        for (int s = 0; s < 512; s += 64)
        {
            const float offset = -juce::radiansToDegrees (std::asin (out.getSample (1, s))) - 30.0f;
            ASSERT_LE (std::abs (offset), 5.0f + 1e-3f) << block << " " << s;
            moved = moved || out.getSample (1, s) != atRest;
        }
    }
    EXPECT_TRUE (moved);
}

TEST (RotatorProcessor, LongerBlocksAndMoreChannelsThanPreparedAreSafe)
{
    RotatorRig rig;
    rig.set (ID::microMovements, 4);
    rig.set (ID::updateRate, 2);
    rig.processor->prepareToPlay (48000.0, 64);
    EXPECT_TRUE (rig.processor->readings().microMovementsActive);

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
        rig.set (ID::microMovements, 8);
        rig.set (ID::updateRate, 4);
        rig.processor->prepareToPlay (48000.0, 512);
        auto buffer = noise (4, 512);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (*rig.processor, buffer, 20, [&] (auto&, int block) {
                       rig.set (ID::pitch, (float) block); // a new angle every block
                   }),
                   0u);
    }
    {
        RotatorRig rig (true);
        rig.set (ID::enableConnection, 1);
        rig.set (ID::updateRate, 2);
        rig.processor->prepareToPlay (48000.0, 512);
        rig.useIdentityReference();
        for (int i = 0; i < 100; ++i)
            rig.hid->queueAngles ((std::uint16_t) (i * 300), (std::uint16_t) (i * 50), 0);
        auto buffer = noise (4, 512);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (*rig.processor, buffer, 20), 0u);
        EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (ID::yaw) != 0.0f; }));
    }
}

TEST (RotatorProcessor, TrackerDrivesTheAnglesUntilUnplugged)
{
    // Constructed with a tracker: found, and its first reading taken as it stands.
    RotatorRig rig (true, { 1, 0x00, 0x40, 0, 0, 0, 0 });
    EXPECT_EQ (rig.constructionOutput, "");
    EXPECT_TRUE (rig.processor->readings().trackerConnected);
    EXPECT_NEAR (rig.get (ID::yaw), -90.0f, 0.051f);

    rig.set (ID::enableConnection, 1);
    rig.processor->prepareToPlay (48000.0, 256);
    rig.useIdentityReference();
    rig.hid->queueAngles (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
    auto out = xOnly (256);
    rig.process (out);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) + 25.0f) < 1e-4f; }));
    EXPECT_NEAR (rig.get (ID::pitch), 12.0f, 1e-4f);

    rig.hid->unplug();
    rig.process (out);
    EXPECT_FALSE (rig.processor->readings().trackerConnected);
    EXPECT_TRUE (rig.processor->readings().trackerActive); // the failing block still counted as tracked
    rig.process (out);
    EXPECT_FALSE (rig.processor->readings().trackerActive);
    EXPECT_NEAR (rig.get (ID::yaw), -25.0f, 1e-4f);

    // Connect searches again by the old ids: the device is gone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE (rig.processor->connectTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");

    rig.hid->addDevice (0x2341, 0x8037, L"EDTracker EDTracker2");
    rig.set (ID::enableConnection, 0);
    EXPECT_TRUE (rig.processor->connectTracker());
    EXPECT_EQ (rig.get (ID::enableConnection), 1.0f);
}

TEST (RotatorProcessor, RezeroMakesThePresentHeadPositionReadZero)
{
    const float heads[][3] = { { 40, 0, 0 }, { -120, 30, 0 }, { 75, -20, 45 } };
    for (const auto& h : heads)
    {
        RotatorRig rig (true);
        rig.set (ID::enableConnection, 1);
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
        EXPECT_NEAR (rig.get (ID::yaw), 0.0f, 0.051f);
        EXPECT_NEAR (rig.get (ID::pitch), 0.0f, 0.051f);
        EXPECT_NEAR (rig.get (ID::roll), 0.0f, 0.051f);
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
    rig.set (ID::enableConnection, 1);
    rig.processor->prepareToPlay (48000.0, 256);
    rig.useIdentityReference();
    rig.parameter (ID::yaw).addListener (&listener);
    rig.parameter (ID::pitch).addListener (&listener);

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

    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) + 25.0f) < 1e-4f && std::abs (rig.get (ID::pitch) - 12.0f) < 1e-4f; }));
    EXPECT_EQ (listener.onMessageThread.load(), 2);
    EXPECT_EQ (listener.elsewhere.load(), 0);
    rig.parameter (ID::yaw).removeListener (&listener);
    rig.parameter (ID::pitch).removeListener (&listener);
}

// Every prepare starts the rotation where the next block will be: with a flip
// on, at the inverted angle, not at the raw one.
TEST (RotatorProcessor, PrepareStartsFromTheFlippedRotation)
{
    RotatorRig rig;
    rig.set (ID::yaw, 30.0f);
    rig.set (ID::yawFlip, 1);
    for (int blockSize : { 64, 64, 128 })
    {
        rig.processor->prepareToPlay (48000.0, blockSize);
        for (int block = 0; block < 2; ++block)
        {
            auto out = xOnly (blockSize);
            rig.process (out);
            for (int s = 0; s < blockSize; ++s)
                ASSERT_NEAR (out.getSample (1, s), sinDegrees (-30.0f), 1e-5f) << blockSize << " " << block << " " << s;
        }
    }
}

// A host may store NaN in any parameter. For the update rate the last number
// stands, as the angles keep theirs: a NaN exponent made the block count
// undefined.
TEST (RotatorProcessor, ANonNumberUpdateRateKeepsTheLastRate)
{
    RotatorRig rig (true);
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    rig.useIdentityReference();

    for (bool nan : { false, true })
    {
        if (nan)
        {
            rig.parameter (ID::updateRate).setValueNotifyingHost (std::nanf (""));
            ASSERT_TRUE (std::isnan (rig.get (ID::updateRate)));
        }
        for (int i = 0; i < 8; ++i)
            rig.hid->queueAngles (RotatorRig::trackerYaw ((float) i), 0, 0);
        auto out = xOnly (512);
        rig.process (out);
        EXPECT_TRUE (rig.hid->reports.empty()) << "NaN " << nan; // one reading per sub-block, eight sub-blocks
    }
}
