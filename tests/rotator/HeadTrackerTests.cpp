/*
 * Tests the tracker reader hid_juce against the scripted HID library: finding the device by
 * product name, decoding reports into yaw, pitch and roll, recovering after an unplug, failing
 * quietly, and closing and releasing on destruction. Each search goes through search, which
 * captures standard output so a test can require that nothing was printed. ReaderRig opens a
 * tracker and builds a HeadTrackerThread over it, whose published word the tests unpack through
 * PackedAngles. The last tests cover the real library with no tracker attached, the user count on
 * the shared library, and the packing of angles.
 */
#include "FakeHid.h"
#include "rotator/HeadTrackerThread.h"
#include "rotator/PackedAngles.h"
#include "rotator/hid_juce.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// Whether startEdTracker opened a device, and the text it wrote to standard output while doing so.
struct SearchResult
{
    bool opened;
    std::string output;
};

// The capture brackets this one call, so the captured text belongs to this search alone.
SearchResult search (hid_juce& reader)
{
    testing::internal::CaptureStdout();
    const bool opened = reader.startEdTracker();
    return { opened, testing::internal::GetCapturedStdout() };
}
} // namespace

TEST (HeadTracker, FindsTheTrackerByCaseSensitiveProductName)
{
    struct Case
    {
        std::wstring product;
        bool found;
    };
    // The cases show that matching is case-sensitive and finds the name anywhere in the product
    // string: "Pro EDTracker2 Wireless" matches, all-lower and all-upper spellings do not.
    const Case cases[] = {
        { L"EDTracker", true },
        { L"Pro EDTracker2 Wireless", true },
        { L"edtracker", false },
        { L"EDTRACKER", false },
        { L"Keyboard", false },
    };

    for (const auto& c : cases)
    {
        auto state = std::make_shared<FakeHidState>();
        state->addDevice (0x1234, 0x5678, c.product);
        hid_juce reader (fakeHid (state));

        const auto result = search (reader);
        EXPECT_EQ (result.opened, c.found) << juce::String (c.product.c_str());
        EXPECT_EQ (result.output, "") << "a plug-in writes nothing to its host's output";
        EXPECT_EQ (reader.deviceFound, c.found);
        if (c.found)
        {
            EXPECT_EQ (reader.productName, juce::String (c.product.c_str()));
            // A found tracker must be switched to non-blocking reads by the search itself.
            EXPECT_TRUE (state->nonBlocking);
        }
    }
}

TEST (HeadTracker, OpensTheLastMatchAndSkipsDevicesWithoutAName)
{
    auto state = std::make_shared<FakeHidState>();
    // Unlike addDevice, which sets the third field to true, this entry has it false and no name;
    // the search must pass over it.
    state->devices.push_back ({ 0x0001, 0x0001, false, {} });
    state->addDevice (0x1111, 0x0001, L"EDTracker A");
    state->addDevice (0x2222, 0x0002, L"Mouse");
    state->addDevice (0x3333, 0x0003, L"EDTracker B");
    hid_juce reader (fakeHid (state));

    EXPECT_TRUE (search (reader).opened);
    // Only one open happens: the last matching entry, 0x3333/0x0003, is chosen rather than each
    // match being tried in turn.
    ASSERT_EQ (state->opened.size(), 1u);
    EXPECT_EQ (state->opened[0], std::make_pair ((std::uint16_t) 0x3333, (std::uint16_t) 0x0003));
    EXPECT_EQ (reader.productName, "EDTracker B");
}

TEST (HeadTracker, DecodesReportsAndKeepsBytesOfEarlierOnes)
{
    auto state = std::make_shared<FakeHidState>();
    state->addDevice (1, 2, L"EDTracker");
    hid_juce reader (fakeHid (state));

    // With no connection yet, a read fails with -1.
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1); // nothing open yet
    ASSERT_TRUE (search (reader).opened);

    // Report id 1, then three little-endian 16-bit readings as queueAngles lays them out: yaw 0,
    // pitch 0x4000 and roll 0x8000.
    state->queueReport ({ 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80 });
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_EQ (reader.yaw.load(), 0.0f);
    EXPECT_NEAR (reader.pitch.load(), -90.00137f, 1e-4f);
    EXPECT_NEAR (reader.roll.load(), 179.99725f, 1e-4f);
    // lastLength is the byte count of the latest read: 7 here, and 0 below when no report is
    // queued.
    EXPECT_EQ (reader.lastLength, 7);

    // No new report: the same angles again.
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_EQ (reader.lastLength, 0);
    EXPECT_NEAR (reader.pitch.load(), -90.00137f, 1e-4f);

    // A short report only replaces the bytes it has.
    state->queueReport ({ 0x01, 0xff, 0xff });
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_EQ (reader.yaw.load(), 0.0f); // 65535 reads as 360 - 360
    EXPECT_NEAR (reader.pitch.load(), -90.00137f, 1e-4f);
    EXPECT_NEAR (reader.roll.load(), 179.99725f, 1e-4f);

    // 8192 and 65535 - 8192 lie an eighth of the range from either end, so yaw and pitch come out
    // equal in size and opposite in sign.
    state->queueAngles (8192, 65535 - 8192, 49152);
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_NEAR (reader.yaw.load(), -45.0007f, 1e-3f);
    EXPECT_NEAR (reader.pitch.load(), 45.0007f, 1e-3f);
    EXPECT_NEAR (reader.roll.load(), 89.9959f, 1e-3f);
}

TEST (HeadTracker, UnpluggedDeviceFailsReadsAndIsSearchedForByItsOldIds)
{
    auto state = std::make_shared<FakeHidState>();
    state->addDevice (7, 9, L"EDTracker");
    hid_juce reader (fakeHid (state));
    ASSERT_TRUE (search (reader).opened);

    state->queueAngles (16384, 0, 0);
    ASSERT_EQ (reader.getEdTrackerOrientation(), 0);
    // Kept to show that a failed read leaves the last angles untouched.
    const float yawBefore = reader.yaw;

    // unplug empties the device list and makes every read return -1.
    state->unplug();
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);
    EXPECT_EQ (reader.yaw.load(), yawBefore);

    // The new search closes the old connection first, then tries to open the lost device's ids 7
    // and 9, which the empty list refuses.
    const auto again = search (reader);
    EXPECT_FALSE (again.opened);
    EXPECT_EQ (again.output, "");
    EXPECT_EQ (state->opened.back(), std::make_pair ((std::uint16_t) 7, (std::uint16_t) 9));
    EXPECT_EQ (state->closed, 1); // the old handle was closed before the new try

    // Plugged in again: found and read again.
    state->addDevice (7, 9, L"EDTracker");
    EXPECT_TRUE (search (reader).opened);
    state->queueAngles (0, 16384, 0);
    EXPECT_EQ (reader.getEdTrackerOrientation(), 0);
    EXPECT_NEAR (reader.pitch.load(), -90.00137f, 1e-4f);
}

TEST (HeadTracker, OpenFailureFailsQuietly)
{
    auto state = std::make_shared<FakeHidState>();
    state->addDevice (1, 2, L"EDTracker");
    // open now returns null even though the device is listed.
    state->openFails = true;
    hid_juce reader (fakeHid (state));

    const auto result = search (reader);
    EXPECT_FALSE (result.opened);
    EXPECT_EQ (result.output, "");
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);
}

TEST (HeadTracker, DestructionClosesTheDeviceThenReleasesTheLibrary)
{
    auto state = std::make_shared<FakeHidState>();
    state->addDevice (1, 2, L"EDTracker");
    {
        // Both counts are checked once the reader leaves this scope: its connection is closed once
        // and its library access released once.
        hid_juce reader (fakeHid (state));
        ASSERT_TRUE (search (reader).opened);
        EXPECT_EQ (state->closed, 0);
    }
    EXPECT_EQ (state->closed, 1);
    EXPECT_EQ (state->released, 1);
}

TEST (HeadTracker, ConcurrentSearchesAndReadsAreSafe)
{
    auto state = std::make_shared<FakeHidState>();
    state->addDevice (1, 2, L"EDTracker");
    hid_juce reader (fakeHid (state));
    ASSERT_TRUE (search (reader).opened);

    std::atomic<bool> stop { false };
    // This thread keeps queuing and reading with a 1 ms timeout while the main thread reopens 300
    // times; each reopen closes the previous connection, so exactly 300 closes are counted and the
    // last connection stays open.
    std::thread readerThread ([&] {
        while (! stop)
        {
            state->queueAngles (100, 200, 300);
            reader.getEdTrackerOrientation (1);
        }
    });

    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; ++i)
        reader.startEdTracker();
    // The captured text is thrown away; only the close count matters here.
    testing::internal::GetCapturedStdout();

    stop = true;
    readerThread.join();
    EXPECT_EQ (state->closed, 300);
}

namespace
{
// A tracker opened on the scripted library, with its reader thread.
struct ReaderRig
{
    // Members are built first, in declaration order, so the thread object exists before the device
    // is listed and opened; each test starts it itself.
    ReaderRig()
    {
        state->addDevice (1, 2, L"EDTracker");
        EXPECT_TRUE (search (reader).opened);
    }

    // latest is the packed word last published; angles and count unpack it.
    std::array<float, 3> latestAngles() const { return PackedAngles::angles (thread.latest()); }
    std::uint32_t latestCount() const { return PackedAngles::count (thread.latest()); }

    // Declaration order matters: reader uses the library built on state, and thread refers to
    // reader and connected, so those two are built before it and destroyed after it.
    std::shared_ptr<FakeHidState> state = std::make_shared<FakeHidState>();
    hid_juce reader { fakeHid (state) };
    std::atomic<bool> connected { true };
    HeadTrackerThread thread { reader, connected };
};
} // namespace

// Each report is published, relative to the rezero position, as the angle
// parameters would store it; a rezero is published at once, without waiting
// for the next report.
TEST (HeadTrackerThread, PublishesEachReportRelativeToTheRezeroPosition)
{
    ReaderRig rig;
    // Read by hand before start, so the reader already holds angles for start to publish.
    rig.state->queueAngles (0, 0, 0); // taken before the thread starts
    ASSERT_EQ (rig.reader.getEdTrackerOrientation(), 0);

    EXPECT_EQ (rig.latestCount(), 0u);
    rig.thread.start();
    EXPECT_EQ (rig.latestCount(), 1u); // what the reader held, at once

    rig.thread.rezero(); // the identity: readings are the head angles from here
    EXPECT_EQ (rig.latestCount(), 2u);
    EXPECT_EQ (rig.latestAngles(), (std::array<float, 3> { 0.0f, 0.0f, 0.0f }));

    rig.state->queueAngles (8192, 0, 0);
    rig.state->queueAngles (8192, 65535 - 8192, 49152);
    // Waits until the thread has taken both reports and is blocked in its next read, so the count
    // of 4 (2 after the rezero, plus 2 reports) is final.
    ASSERT_TRUE (rig.state->waitUntilReportsTaken());
    EXPECT_EQ (rig.latestCount(), 4u);
    // Relative to the zero rezero, each published angle is the decoded one with its sign flipped,
    // snapped to the legal values of the parameter range.
    const auto& range = PackedAngles::range();
    const auto expected = std::array<float, 3> { range.snapToLegalValue (45.0007f), range.snapToLegalValue (-45.0007f),
                                                 range.snapToLegalValue (-89.9959f) };
    EXPECT_EQ (rig.latestAngles(), expected);

    // The present head position reads as zero at once.
    rig.thread.rezero();
    EXPECT_EQ (rig.latestCount(), 5u);
    // The tolerance allows for the rounding that packing applies to each angle.
    for (float a : rig.latestAngles())
        EXPECT_NEAR (a, 0.0f, 0.051f);
    EXPECT_TRUE (rig.connected);
}

// A failed read ends the thread and marks the tracker disconnected; a stop
// waits for the thread, after which nothing reads the device.
TEST (HeadTrackerThread, AFailedReadDisconnectsAndAStopEndsTheReads)
{
    // Once with an unplug during the run and once without, so stop is tried both after the thread
    // has ended by itself and while it is still reading.
    for (bool unplug : { true, false })
    {
        ReaderRig rig;
        rig.thread.start();
        rig.state->queueAngles (100, 200, 300);
        ASSERT_TRUE (rig.state->waitUntilReportsTaken());

        if (unplug)
        {
            rig.state->unplug();
            // Polls for about five seconds at most for the thread to see the failed read and clear
            // connected.
            for (int i = 0; i < 5000 && rig.connected; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            EXPECT_FALSE (rig.connected);
        }
        rig.thread.stop();
        // A plain stop leaves connected true; only a failed read clears it.
        EXPECT_EQ (rig.connected.load(), ! unplug);

        const int reads = rig.state->totalReads();
        // Five read timeouts give a reader that is still running plenty of time to read again; the
        // total must not change.
        std::this_thread::sleep_for (std::chrono::milliseconds (5 * HeadTrackerThread::readTimeoutMilliseconds));
        EXPECT_EQ (rig.state->totalReads(), reads) << "unplugged " << unplug;
    }
}

TEST (HeadTracker, RealLibraryWithoutATrackerCarriesOnSilently)
{
    // The default constructor uses the real hidapi; with no tracker attached, the search must fail
    // without printing and a read returns -1.
    hid_juce reader;
    const auto result = search (reader);
    EXPECT_FALSE (result.opened);
    EXPECT_EQ (result.output, "");
    EXPECT_EQ (reader.getEdTrackerOrientation(), -1);
}

TEST (HeadTracker, TheLibraryIsReleasedByItsLastUserOnly)
{
    int initialised = 0, shutDown = 0;
    // The first function runs on the first acquire and the second on the last release; releases
    // past zero do nothing, and a new acquire initialises again.
    SharedLibraryUsers users ([&] { ++initialised; }, [&] { ++shutDown; });
    users.acquire();
    users.acquire();
    EXPECT_EQ (initialised, 1);
    users.release();
    EXPECT_EQ (shutDown, 0);
    users.release();
    EXPECT_EQ (shutDown, 1);
    users.release(); // one release too many does nothing
    EXPECT_EQ (shutDown, 1);
    users.acquire();
    EXPECT_EQ (initialised, 2);

    // Every real reader holds hidapi for its lifetime.
    const int before = hidapiUsers().count();
    {
        hid_juce first, second;
        EXPECT_EQ (hidapiUsers().count(), before + 2);
    }
    EXPECT_EQ (hidapiUsers().count(), before);
}

// The audio thread rotates by the angles it unpacks, which must be the very
// values the angle parameters store for the same reading.
TEST (PackedAngles, AreWhatTheParametersStore)
{
    const auto& range = PackedAngles::range();
    // Includes -0, both ends of the range and values between legal steps, each compared with what
    // snapToLegalValue makes of it.
    const float cases[][3] = {
        { 0.0f, -0.0f, 12.34f }, { -180.0f, 180.0f, 179.96f }, { -179.96f, 0.05f, -0.05f }, { 179.9945f, -90.0014f, 45.0007f },
    };
    for (const auto& c : cases)
    {
        // 7 is the count stored in the word next to the angles.
        const auto word = PackedAngles::pack ({ c[0], c[1], c[2] }, 7);
        EXPECT_EQ (PackedAngles::count (word), 7u);
        const auto angles = PackedAngles::angles (word);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (angles[i], range.snapToLegalValue (c[i])) << c[i];
    }
    // A NaN angle unpacks as 0.
    EXPECT_EQ (PackedAngles::angles (PackedAngles::pack ({ std::nanf (""), 0.0f, 0.0f }, 1))[0], 0.0f);
    EXPECT_EQ (PackedAngles::next (PackedAngles::maxCount), 1u); // never 0, which means nothing published
}
