#pragma once

#include "PackedAngles.h"
#include "Trivel.h"
#include "hid_juce.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <mutex>

// Reads the open head tracker on a thread of its own. Reading the device is a
// system call, which the audio thread must never make, and on Linux no thread
// of the HID library queues reports for a non-blocking read to take. Each
// report becomes head angles relative to the rezero position, published in one
// lock-free word; the audio thread takes the latest with one atomic load.
class HeadTrackerThread : private juce::Thread
{
public:
    // How long one read waits for a report: a stop waits at most about this.
    static constexpr int readTimeoutMilliseconds = 20;

    // connected is cleared, and the thread ends, when a read fails (a read
    // that a signal interrupted is tried again, not a failure).
    HeadTrackerThread (hid_juce& tracker, std::atomic<bool>& connected);
    ~HeadTrackerThread() override;

    // Message thread (or the owner's constructor): reads the open tracker from
    // now on. The angles the tracker holds are published at once, so that
    // there is an orientation before the first report.
    void start();

    // Message thread (or the owner's destructor): stops reading and returns
    // once the thread has ended, so that the device may then be closed.
    void stop();

    // Message thread: the head position of the latest report reads as zero
    // from now on; the new orientation is published at once.
    void rezero();

    // Any thread: wait-free, the latest orientation (degrees, relative to the
    // rezero position) with its count; a count of 0 before the first.
    PackedAngles::Word latest() const noexcept { return published.load(); }

private:
    void run() override;
    // With the lock held.
    void publish();

    hid_juce& tracker;
    std::atomic<bool>& connected;

    // The reference, the head position and the count, shared by the reader
    // thread and the message thread's rezero; never taken by the audio thread.
    std::mutex lock;
    // Only its rezero reference is used: the engine's rotation object belongs
    // to the audio thread.
    Trivel<float> reference;
    std::array<float, 3> head {};
    std::uint32_t count = 0;

    std::atomic<PackedAngles::Word> published { 0 };

    JUCE_DECLARE_NON_COPYABLE (HeadTrackerThread)
};
