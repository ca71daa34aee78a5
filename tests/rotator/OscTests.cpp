#include "BufferHelpers.h"
#include "OscTestSupport.h"
#include "RotatorRig.h"
#include "rotator/RotatorStateKeys.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// A rotator listening on a port picked at run time, its angles at 1, 2, 3,
// prepared as a host has it while it runs: only then do OSC angles reach the
// parameters.
struct OscRig : RotatorRig
{
    explicit OscRig (bool trackerPlugged = false) : RotatorRig (trackerPlugged)
    {
        processor->prepareToPlay (48000.0, 256);
        port = freeUdpPort();
        connected = processor->oscConnect (port);
        setAngles (1, 2, 3);
    }

    ~OscRig() { processor->oscDisconnect(); }

    void setAngles (float y, float p, float r)
    {
        set (ID::yaw, y);
        set (ID::pitch, p);
        set (ID::roll, r);
    }

    bool anglesAre (float y, float p, float r) { return get (ID::yaw) == y && get (ID::pitch) == p && get (ID::roll) == r; }

    // Sends the datagrams, then a message that sets one angle to a value of
    // its own, and waits until that has arrived: everything before it has
    // been handled by then.
    void sendThenSentinel (const juce::String& datagrams, const char* sentinelAngle, float sentinelValue)
    {
        const auto address = juce::String ("/") + sentinelAngle;
        auto json = datagrams.dropLastCharacters (1) + (datagrams == "[]" ? "" : ", ") + "[\"" + address + "\", [\"f\", "
                    + juce::String (sentinelValue) + "]]]";
        sendOsc (port, json);
        ASSERT_TRUE (lumo::test::pumpUntil ([&] { return get (sentinelAngle) == sentinelValue; })) << datagrams;
    }

    int port = 0;
    bool connected = false;
};
} // namespace

TEST (RotatorOsc, AddressesAndArgumentsSetTheAngles)
{
    OscRig rig;
    ASSERT_TRUE (rig.connected);

    struct Case
    {
        const char* datagrams;
        float yaw, pitch, roll;
        const char* sentinel; // the angle the sentinel overwrites, not checked
    };
    const Case cases[] = {
        { R"([["/ypr", ["f", 10], ["f", 20], ["f", 30]]])", 10, 20, 30, nullptr },
        { R"([["/head/YPR", ["f", 370], ["f", -190], ["f", 180]]])", 10, 170, -180, nullptr },
        { R"([["/Pitch", ["f", -45]]])", 1, -45, 0, ID::roll },
        { R"([["/rollout", ["f", 5]]])", 0, 2, 5, ID::yaw },
        { R"([["/yawpitch", ["f", 5]]])", 5, 2, 0, ID::roll },
        { R"([["/YAW", ["f", -540]]])", -180, 2, 0, ID::roll },
        { R"([{"bundle": [{"bundle": [["/roll", ["f", 12]]]}]}])", 0, 2, 12, ID::yaw },
        { R"([{"bundle": [["/yaw", ["f", 10]], {"bundle": [["/pitch", ["f", 11]]]}, ["/yaw", ["f", 20]]]}])", 20, 11, 0, ID::roll },
        { R"([{"nest": 200, "inner": ["/pitch", ["f", 33]]}])", 1, 33, 0, ID::roll },
        // Ignored: wrong argument types or counts, no angle in the address.
        { R"([["/ypr", ["i", 10], ["i", 20], ["i", 30]]])", 1, 2, 0, ID::roll },
        { R"([["/ypr", ["f", 10], ["s", "x"], ["f", 30]]])", 1, 2, 0, ID::roll },
        { R"([["/ypr", ["f", 5]]])", 1, 2, 0, ID::roll },
        { R"([["/yaw", ["f", 1], ["f", 2]]])", 1, 2, 0, ID::roll },
        { R"([["/yaw"], ["/pitch", ["i", 7]], ["/heading", ["f", 9]]])", 1, 2, 0, ID::roll },
        // Non-finite values never reach a parameter.
        { R"([["/ypr", ["f", NaN], ["f", 20], ["f", 30]]])", 1, 2, 0, ID::roll },
        { R"([["/ypr", ["f", 10], ["f", Infinity], ["f", 30]]])", 1, 2, 0, ID::roll },
        { R"([["/yaw", ["f", NaN]], ["/pitch", ["f", -Infinity]]])", 1, 2, 0, ID::roll },
        { R"([["/roll", ["f", Infinity]]])", 0, 2, 3, ID::yaw },
    };

    float sentinelValue = 100.0f;
    for (const auto& c : cases)
    {
        rig.setAngles (1, 2, 3);
        if (c.sentinel == nullptr)
        {
            sendOsc (rig.port, c.datagrams);
            EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.anglesAre (c.yaw, c.pitch, c.roll); })) << c.datagrams;
            continue;
        }

        sentinelValue += 1.0f;
        rig.sendThenSentinel (c.datagrams, c.sentinel, sentinelValue);
        const juce::String sentinel (c.sentinel);
        if (sentinel != ID::yaw)
        {
            EXPECT_EQ (rig.get (ID::yaw), c.yaw) << c.datagrams;
        }
        EXPECT_EQ (rig.get (ID::pitch), c.pitch) << c.datagrams;
        if (sentinel != ID::roll)
        {
            EXPECT_EQ (rig.get (ID::roll), c.roll) << c.datagrams;
        }
    }
}

TEST (RotatorOsc, MalformedDatagramsAreDroppedAndTheReceiverCarriesOn)
{
    OscRig rig;
    ASSERT_TRUE (rig.connected);

    const char* malformed[] = {
        R"([{"raw": "2f79"}])",                                             // shorter than 4 bytes
        R"([{"raw": "2f79707200000000"}])",                                 // no type tags
        R"([{"raw": "2f7970720000000029666666000000003f800000"}])",         // three floats promised, one given
        R"([{"raw": "2f7961770000000029780000"}])",                         // unknown type tag
        R"([{"raw": "2f79617700000000"}])",                                 // type tags missing
        R"([{"raw": "2f796177"}])",                                         // address without terminator
        R"([{"raw": "2f7961770000000029620000ffffffff"}])",                 // blob of negative size
        R"([{"raw": "2f79617700000000296200007fffffff0102"}])",             // blob far longer than the datagram
        R"([{"raw": "2362756e646c6500000000000000000100001000"}])",         // bundle element larger than the rest
        R"([{"raw": "2362756e646c650000000000000000010000000000000000"}])", // bundle element of size 0
        R"([{"raw": "2362756e646c6500000000000000000180000000"}])",         // negative element size
        R"([{"raw": "2362756e646c650000000000"}])",                         // truncated bundle header
        R"([{"raw": "41424344"}])",                                         // neither message nor bundle
        R"([{"nest": 1000, "inner": ["/pitch", ["f", 44]]}])",              // deep nesting
    };

    float sentinel = 50.0f;
    for (const auto* datagrams : malformed)
    {
        sentinel += 1.0f;
        rig.sendThenSentinel (datagrams, ID::roll, sentinel);
        EXPECT_EQ (rig.get (ID::yaw), 1.0f) << datagrams;
        if (juce::String (datagrams).contains ("nest"))
            EXPECT_EQ (rig.get (ID::pitch), 44.0f);
        else
            EXPECT_EQ (rig.get (ID::pitch), 2.0f) << datagrams;
    }
}

// An address byte above 0x7F used to crash the receiving thread, and with it
// the host. Each such byte here comes in a message that would set the yaw if
// it were read.
TEST (RotatorOsc, AddressBytesBeyondAsciiAreRefusedAndTheReceiverCarriesOn)
{
    OscRig rig;
    ASSERT_TRUE (rig.connected);

    juce::String datagrams = R"([{"raw": "2faf00002c66000040a00000"})"; // "/" 0xAF, ",f", 5.0: as first reported
    for (int byte = 0x80; byte <= 0xff; ++byte)
        datagrams << R"(, {"raw": "2f796177)" << juce::String::toHexString (byte) << R"(0000002c66000040a00000"})";
    datagrams << "]";

    rig.sendThenSentinel (datagrams, ID::roll, 100);
    EXPECT_TRUE (rig.anglesAre (1, 2, 100));
}

TEST (RotatorOsc, ConnectRejectsBadAndBusyPortsAndReopens)
{
    RotatorRig rig;
    auto& p = *rig.processor;
    p.prepareToPlay (48000.0, 256);

    for (int bad : { 0, -5, 65536, 70000 })
    {
        EXPECT_FALSE (p.oscConnect (bad)) << bad;
        EXPECT_FALSE (p.isOscConnected());
    }

    UdpPortHolder busy;
    ASSERT_GT (busy.port, 0);
    EXPECT_FALSE (p.oscConnect (busy.port));
    EXPECT_FALSE (p.isOscConnected());
    EXPECT_EQ (p.getStoredOscPort(), 9001); // unchanged by failures

    const int port = freeUdpPort();
    EXPECT_TRUE (p.oscConnect (port));
    EXPECT_TRUE (p.oscConnect (port)); // closes and binds again
    EXPECT_EQ (p.getStoredOscPort(), port);

    rig.set (ID::roll, 0);
    sendOsc (port, R"([["/roll", ["f", 17]]])");
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (ID::roll) == 17.0f; }));

    // After a failed connect the old port is closed too: it can be bound
    // again, even without address reuse.
    EXPECT_FALSE (p.oscConnect (busy.port));
    EXPECT_EQ (UdpPortHolder (port).port, port);
}

// One receiving thread while a port is open; none once the port is closed or
// the processor is gone. A thread that has ended may linger in the task list
// for a moment, so the counts are waited for.
TEST (RotatorOsc, TheReceiverThreadRunsOnlyWhileAPortIsOpen)
{
    const auto receiversAre = [] (int expected)
    {
        return lumo::test::pumpUntil ([expected]
        {
            int count = 0;
            for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
                if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "JUCE OSC server")
                    ++count;
            return count == expected;
        });
    };
    ASSERT_TRUE (receiversAre (0));

    {
        RotatorRig rig;
        auto& p = *rig.processor;
        ASSERT_TRUE (p.oscConnect (freeUdpPort()));
        ASSERT_TRUE (p.oscConnect (freeUdpPort()));
        EXPECT_TRUE (receiversAre (1));

        p.oscDisconnect();
        EXPECT_TRUE (receiversAre (0));

        ASSERT_TRUE (p.oscConnect (freeUdpPort()));
        EXPECT_TRUE (receiversAre (1));
    }
    EXPECT_TRUE (receiversAre (0));
}

TEST (RotatorOsc, TheLogQueueCountsExactlyWhatItHolds)
{
    OscRig rig;
    ASSERT_TRUE (rig.connected);
    auto& p = *rig.processor;

    // No editor, or its log hidden: nothing is queued.
    rig.sendThenSentinel ("[]", ID::roll, 70);
    EXPECT_EQ (p.getOscLogPending(), 0);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    dynamic_cast<juce::Timer&> (*editor).stopTimer(); // the editor would drain the queue itself
    rig.sendThenSentinel ("[]", ID::roll, 71);
    EXPECT_EQ (p.getOscLogPending(), 0);

    // Log shown, nobody reading: 1030 messages in one bundle. The queue keeps
    // the first 1023; the rest miss the log but still set the angle.
    p.setOscLogVisible (true);
    juce::String bundle = R"([{"bundle": [)";
    for (int i = 0; i < 1030; ++i)
        bundle << (i > 0 ? ", " : "") << R"(["/yaw/)" << i << R"(", ["f", )" << (i % 300 - 150) << "]]";
    bundle << "]}]";
    rig.sendThenSentinel (bundle, ID::roll, 72);
    EXPECT_EQ (p.getOscLogPending(), 1023);
    EXPECT_EQ (rig.get (ID::yaw), (float) (1029 % 300 - 150));

    auto messages = p.takeOscLogMessages();
    ASSERT_EQ (messages.size(), 1023u);
    EXPECT_EQ (messages.front().getAddressPattern().toString(), "/yaw/0");
    EXPECT_EQ (messages.back().getAddressPattern().toString(), "/yaw/1022");
    EXPECT_EQ (p.getOscLogPending(), 0);

    // Read while messages keep coming: every message is taken once, in order.
    std::vector<juce::String> taken;
    juce::String burst = R"([{"bundle": [)";
    for (int i = 0; i < 200; ++i)
        burst << (i > 0 ? ", " : "") << R"(["/log", ["i", )" << i << "]]";
    burst << "]}]";
    sendOsc (rig.port, burst);
    lumo::test::pumpUntil ([&] {
        for (auto& m : p.takeOscLogMessages())
            taken.push_back (juce::String (m[0].getInt32()));
        return taken.size() >= 200;
    });
    ASSERT_EQ (taken.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (taken[(size_t) i], juce::String (i));
    EXPECT_EQ (p.getOscLogPending(), 0);

    p.setOscLogVisible (false);
    p.editorBeingDeleted (editor.get());
    editor.reset();
}

TEST (RotatorOsc, OscTrackerAndEditorThreadsWriteAtOnce)
{
    // The OSC thread, the audio thread (tracker readings) and the message
    // thread (rezero, state restore) all at once.
    OscRig rig (true);
    ASSERT_TRUE (rig.connected);
    auto& p = *rig.processor;
    rig.set (ID::enableConnection, 1);
    rig.set (ID::updateRate, 2);
    p.prepareToPlay (48000.0, 128);
    rig.useIdentityReference();

    juce::MemoryBlock state;
    p.getStateInformation (state);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        auto buffer = xOnly (128);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop; ++i)
        {
            rig.hid->queueAngles ((std::uint16_t) (i * 97), (std::uint16_t) (i * 13), (std::uint16_t) (i * 31));
            p.processBlock (buffer, midi);
            if (! lumo::test::allFinite (buffer))
                finite = false;
            buffer = xOnly (128);
        }
    });

    juce::String flood = R"([{"bundle": [)";
    for (int i = 0; i < 500; ++i)
        flood << (i > 0 ? ", " : "") << R"(["/ypr", ["f", )" << i << R"(], ["f", )" << -i << R"(], ["f", 0.5]])";
    flood << "]}]";
    sendOsc (rig.port, flood);

    for (int i = 0; i < 50; ++i)
    {
        p.rezeroTracker();
        if (i % 10 == 0)
            p.setStateInformation (state.getData(), (int) state.getSize()); // reopens the port as well
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (finite);
    for (const char* id : { ID::yaw, ID::pitch, ID::roll })
    {
        EXPECT_GE (rig.get (id), -180.0f);
        EXPECT_LE (rig.get (id), 180.0f);
    }
}

// The receiver thread hands its angles on: the scene turns at the next block,
// before the message thread has run, and only the message thread sets the
// parameters (a thread of the plug-in's own that calls the host could reach
// it after the host has torn its side down). Automation after that counts.
TEST (RotatorOsc, AnglesTurnTheNextBlockAndOnlyTheMessageThreadSetsTheParameters)
{
    struct ThreadCheck : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override
        {
            ++changes;
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ++elsewhere;
        }
        void parameterGestureChanged (int, bool) override {}

        std::atomic<int> changes { 0 }, elsewhere { 0 };
    } check;

    OscRig rig;
    ASSERT_TRUE (rig.connected);
    for (const char* id : { ID::yaw, ID::pitch, ID::roll })
        rig.parameter (id).addListener (&check);

    // Yaw 90: X turns into Y. No message loop runs while the audio waits for it.
    const auto yTurnsTo = [&rig] (float expected, bool pumping) {
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        while (juce::Time::getMillisecondCounter() < until)
        {
            auto block = xOnly (256);
            rig.process (block);
            if (std::abs (block.getSample (1, 255) - expected) < 1e-4f && std::abs (block.getSample (3, 255)) < 1e-4f)
                return true;
            if (pumping)
                lumo::test::pumpUntil ([] { return false; }, 1);
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    };
    sendOsc (rig.port, R"([["/ypr", ["f", 90], ["f", 0], ["f", 0]]])");
    EXPECT_TRUE (yTurnsTo (1.0f, false));
    EXPECT_TRUE (rig.anglesAre (1, 2, 3)) << "the parameters wait for the message thread";

    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.anglesAre (90, 0, 0); }));
    rig.set (ID::yaw, -90);
    EXPECT_TRUE (yTurnsTo (-1.0f, true)) << "automation after the message counts";

    // A flood of single angles and bundles: every change reaches the
    // parameters, on the message thread alone.
    juce::String flood = R"([{"bundle": [)";
    for (int i = 0; i < 300; ++i)
        flood << (i > 0 ? ", " : "") << R"(["/yaw", ["f", )" << i * 0.5 << R"(]], ["/pitch", ["f", )" << i * -0.5 << "]]";
    flood << "]}]";
    rig.sendThenSentinel (flood, ID::roll, 45);
    EXPECT_TRUE (rig.anglesAre (149.5f, -149.5f, 45));
    EXPECT_GT (check.changes.load(), 0);
    EXPECT_EQ (check.elsewhere.load(), 0);

    for (const char* id : { ID::yaw, ID::pitch, ID::roll })
        rig.parameter (id).removeListener (&check);
}

// The host may tear its side down once it has released the processor: the
// angles the tracker and OSC set meanwhile move no parameter then (nor reach
// the host), and reach them after the next prepare.
TEST (RotatorOsc, TrackerAndOscAnglesWaitWhileReleasedForTheNextPrepare)
{
    OscRig rig (true);
    ASSERT_TRUE (rig.connected);
    auto& p = *rig.processor;
    rig.set (ID::enableConnection, 1);
    rig.useIdentityReference();
    const lumo::test::HostSideListener host (p);
    const auto pumpAWhile = [] { lumo::test::pumpUntil ([] { return false; }, 200); };

    // A reading the last block before the release took.
    rig.queueAndWait (RotatorRig::trackerYaw (-25.0f), RotatorRig::trackerYaw (12.0f), 0);
    auto block = xOnly (256);
    rig.process (block);
    p.releaseResources();
    pumpAWhile();
    EXPECT_TRUE (rig.anglesAre (1, 2, 3));
    EXPECT_EQ (host.changes(), 0);

    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.anglesAre (-25, 12, 0); }));
    EXPECT_EQ (host.changes(), 3);

    // An angle received while released.
    rig.set (ID::enableConnection, 0);
    p.releaseResources();
    const auto heard = host.changes();
    p.setOscLogVisible (true);
    sendOsc (rig.port, R"([["/roll", ["f", 33]]])");
    ASSERT_TRUE (lumo::test::pumpUntil ([&] { return p.getOscLogPending() > 0; }));
    pumpAWhile();
    EXPECT_TRUE (rig.anglesAre (-25, 12, 0));
    EXPECT_EQ (host.changes(), heard);

    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.anglesAre (-25, 12, 33); }));
    p.setOscLogVisible (false);
}
