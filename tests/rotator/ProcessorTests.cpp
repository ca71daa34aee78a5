#include "AllocationCounter.h"
#include "BufferHelpers.h"
#include "RotatorRig.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace
{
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

// A sub-block takes at most one new orientation, the latest that the reader
// thread published: reports that came since the last sub-block are passed
// over, not played out one per sub-block behind the head (the engine's tests
// cover how blocks are cut).
TEST (RotatorProcessor, EachSubBlockTakesTheLatestTrackerOrientation)
{
    RotatorRig rig (true);
    ASSERT_TRUE (rig.processor->readings().trackerConnected);
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    rig.useIdentityReference();

    float lastYaw = 0.0f;
    for (int i = 0; i < 8; ++i)
    {
        lastYaw = (float) (i * 37 % 300) - 150.0f;
        rig.hid->queueAngles (RotatorRig::trackerYaw (lastYaw), 0, 0);
    }
    ASSERT_TRUE (rig.hid->waitUntilReportsTaken());

    // The first sub-block turns to the latest; the others hold it.
    auto out = xOnly (512);
    rig.process (out);
    EXPECT_TRUE (rig.processor->readings().trackerActive);
    expectYawAtSubBlockStarts (out, { 64, 128, 192, 256, 320, 384, 448 }, std::vector<float> (7, lastYaw));

    // Nothing new: the rotation stands.
    auto next = xOnly (512);
    rig.process (next);
    for (int s = 0; s < 512; s += 64)
        EXPECT_NEAR (next.getSample (1, s), sinDegrees (lastYaw), 2e-5f) << s;
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) - lastYaw) < 1e-4f; }));
}

// Reading the device is a system call, which the audio thread must never make
// (nor prepareToPlay, which a host may call there): the tracker is read on a
// thread of its own, and each report reaches the rotation in the first
// sub-block after it was read.
TEST (RotatorProcessor, TheAudioThreadNeverReadsTheTracker)
{
    RotatorRig rig (true);
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 3);
    rig.useIdentityReference();

    std::thread::id audioThread;
    std::vector<float> yaws, turnedBy;
    std::thread audio ([&] {
        audioThread = std::this_thread::get_id();
        rig.processor->prepareToPlay (48000.0, 512);
        for (int block = 0; block < 20; ++block)
        {
            yaws.push_back ((float) (block * 7 - 70));
            rig.hid->queueAngles (RotatorRig::trackerYaw (yaws.back()), 0, 0);
            if (! rig.hid->waitUntilReportsTaken())
                return;
            auto out = xOnly (512);
            rig.process (out);
            turnedBy.push_back (out.getSample (1, 64)); // the start of the second sub-block
        }
    });
    audio.join();

    EXPECT_EQ (rig.hid->readsOn (audioThread), 0);
    EXPECT_GT (rig.hid->totalReads(), 0);
    ASSERT_EQ (turnedBy.size(), yaws.size());
    for (size_t i = 0; i < yaws.size(); ++i)
        EXPECT_NEAR (turnedBy[i], sinDegrees (yaws[i]), 2e-5f) << i;
}

TEST (RotatorProcessor, WithoutTrackerOrMicroMovementsTheBlockIsOneSubBlock)
{
    RotatorRig rig (true);
    rig.set (ID::enableConnection, 0); // tracker open but not allowed
    rig.set (ID::updateRate, 3);
    rig.processor->prepareToPlay (48000.0, 512);
    rig.queueAndWait (1000, 0, 0);
    auto first = xOnly (512);
    rig.process (first);

    // A new yaw ramps in across the whole block, as one sub-block does.
    rig.set (ID::yaw, 80.0f);
    auto out = xOnly (512);
    rig.process (out);
    EXPECT_FALSE (rig.processor->readings().trackerActive);
    for (int s : { 64, 256, 448 })
        EXPECT_NEAR (out.getSample (1, s), sinDegrees (80.0f) * (float) s / 512.0f, 1e-5f) << s;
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
        auto buffer = noise (4, 512);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (*rig.processor, buffer, 20, [&] (auto&, int block) {
                       // A new orientation for every block.
                       rig.queueAndWait ((std::uint16_t) (block * 300 + 300), (std::uint16_t) (block * 50), 0);
                   }),
                   0u);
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
    rig.queueAndWait (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
    auto out = xOnly (256);
    rig.process (out);
    EXPECT_TRUE (rig.processor->readings().trackerActive);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) + 25.0f) < 1e-4f; }));
    EXPECT_NEAR (rig.get (ID::pitch), 12.0f, 1e-4f);

    // The reader thread finds the device gone: the tracker is disconnected
    // and the next block is no longer tracked.
    rig.hid->unplug();
    EXPECT_TRUE (rig.waitUntilDisconnected());
    rig.process (out);
    EXPECT_FALSE (rig.processor->readings().trackerActive);
    EXPECT_NEAR (rig.get (ID::yaw), -25.0f, 1e-4f);

    // And it has stopped reading.
    const int readsAfterFailure = rig.hid->totalReads();
    std::this_thread::sleep_for (std::chrono::milliseconds (5 * HeadTrackerThread::readTimeoutMilliseconds));
    EXPECT_EQ (rig.hid->totalReads(), readsAfterFailure);

    // Connect searches again by the old ids: the device is gone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE (rig.processor->connectTracker());
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");

    rig.hid->addDevice (0x2341, 0x8037, L"EDTracker EDTracker2");
    rig.set (ID::enableConnection, 0);
    EXPECT_TRUE (rig.processor->connectTracker());
    EXPECT_EQ (rig.get (ID::enableConnection), 1.0f);
}

// A signal that interrupts the reader thread's wait fails hidapi's read with
// EINTR, even under SA_RESTART: the device is still there, and the reports
// after it are taken. Any other failure is the device gone, and the reports
// after it stay unread.
TEST (RotatorProcessor, AnInterruptedTrackerReadIsRetriedAndOnlyADeviceErrorDisconnects)
{
    struct Case
    {
        const char* what;
        std::vector<int> failures; // errno of each failed read, 0 for none set
        bool staysConnected;
    };
    const Case cases[] = {
        { "one interrupted read", { EINTR }, true },
        { "interrupted reads in a row", { EINTR, EINTR, EINTR }, true },
        { "an I/O error", { EIO }, false },
        { "the device gone", { ENODEV }, false },
        { "a failure that sets no errno, after an interrupted read", { EINTR, 0 }, false },
    };

    for (const auto& c : cases)
    {
        RotatorRig rig (true);
        rig.set (ID::enableConnection, 1);
        rig.processor->prepareToPlay (48000.0, 256);
        rig.useIdentityReference();

        rig.queueAndWait (RotatorRig::trackerYaw (-25.0f), 0, 0);
        for (int error : c.failures)
            rig.hid->queueReadFailure (error);
        rig.hid->queueAngles (RotatorRig::trackerYaw (40.0f), 0, 0);

        auto out = xOnly (256);
        if (c.staysConnected)
        {
            EXPECT_TRUE (rig.hid->waitUntilReportsTaken()) << c.what;
            EXPECT_TRUE (rig.processor->readings().trackerConnected) << c.what;
            rig.process (out);
            EXPECT_TRUE (rig.processor->readings().trackerActive) << c.what;
            EXPECT_TRUE (lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) - 40.0f) < 0.051f; })) << c.what;
        }
        else
        {
            EXPECT_TRUE (rig.waitUntilDisconnected()) << c.what;
            rig.process (out);
            EXPECT_FALSE (rig.processor->readings().trackerActive) << c.what;
            EXPECT_EQ (rig.hid->queuedReads(), 1u) << c.what;
        }
    }
}

// Unplugging, connecting again and rezeroing on the message thread while the
// audio thread runs: each search waits for the reader thread to end first,
// and the audio thread waits for neither.
TEST (RotatorProcessor, ReconnectingTheTrackerWhileAudioRunsIsSafe)
{
    RotatorRig rig (true);
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 2);
    rig.processor->prepareToPlay (48000.0, 128);

    std::atomic<bool> stop { false }, finite { true };
    std::thread::id audioThread;
    std::thread audio ([&] {
        audioThread = std::this_thread::get_id();
        while (! stop)
        {
            auto buffer = xOnly (128);
            rig.process (buffer);
            if (! lumo::test::allFinite (buffer))
                finite = false;
        }
    });

    constexpr int rounds = 20;
    int reconnected = 0;
    for (int round = 0; round < rounds; ++round)
    {
        rig.hid->queueAngles (RotatorRig::trackerYaw ((float) round), 0, 0);
        rig.processor->rezeroTracker();
        rig.hid->unplug();
        if (! rig.waitUntilDisconnected())
            break;
        rig.hid->addDevice (0x2341, 0x8037, L"EDTracker EDTracker2");
        reconnected += rig.processor->connectTracker() ? 1 : 0;
    }

    // Read again after the last connect, and taken by the running audio thread.
    rig.useIdentityReference();
    rig.queueAndWait (RotatorRig::trackerYaw (30.0f), 0, 0);
    const bool reached = lumo::test::pumpUntil ([&] { return std::abs (rig.get (ID::yaw) - 30.0f) < 0.051f; });

    stop = true;
    audio.join();
    EXPECT_EQ (reconnected, rounds);
    EXPECT_EQ (rig.hid->closed, rounds); // each search closed the handle before
    EXPECT_TRUE (reached);
    EXPECT_TRUE (finite);
    EXPECT_EQ (rig.hid->readsOn (audioThread), 0);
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
        rig.queueAndWait (raw (h[0]), raw (h[1]), raw (h[2]));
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

    rig.queueAndWait (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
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
        // Eight sub-blocks: a new yaw is reached by the end of the first.
        const float yaw = nan ? 40.0f : 20.0f;
        rig.queueAndWait (RotatorRig::trackerYaw (yaw), 0, 0);
        auto out = xOnly (512);
        rig.process (out);
        for (int s : { 64, 300, 511 })
            EXPECT_NEAR (out.getSample (1, s), sinDegrees (yaw), 2e-5f) << "NaN " << nan << " sample " << s;
    }
}
