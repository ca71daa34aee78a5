#include "HeadTrackerThread.h"

HeadTrackerThread::HeadTrackerThread (hid_juce& t, std::atomic<bool>& c)
    : juce::Thread ("Head tracker"), tracker (t), connected (c)
{
}

HeadTrackerThread::~HeadTrackerThread()
{
    stop();
}

void HeadTrackerThread::start()
{
    stop();
    {
        const std::lock_guard<std::mutex> guard (lock);
        head = { tracker.yaw.load(), tracker.pitch.load(), tracker.roll.load() };
        publish();
    }

    // Without its thread the tracker is read no more, as after a failed read.
    if (! startThread())
        connected = false;
}

void HeadTrackerThread::stop()
{
    // Each read returns within its timeout, so the thread ends soon after
    // being told. It is waited for, never killed: a forced stop aborts the
    // process, and the device must not be closed under a read.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void HeadTrackerThread::rezero()
{
    const std::lock_guard<std::mutex> guard (lock);
    reference.rezero (head[0], head[1], head[2]);
    publish();
}

void HeadTrackerThread::publish()
{
    count = PackedAngles::next (count);
    published.store (PackedAngles::pack (reference.getResetYawPitchRoll (head[0], head[1], head[2]), count));
}

void HeadTrackerThread::run()
{
    while (! threadShouldExit())
    {
        if (tracker.getEdTrackerOrientation (readTimeoutMilliseconds) != 0)
        {
            // The device is gone: the handle stays held until the next search.
            connected = false;
            return;
        }

        if (tracker.lastLength > 0)
        {
            const std::lock_guard<std::mutex> guard (lock);
            head = { tracker.yaw.load(), tracker.pitch.load(), tracker.roll.load() };
            publish();
        }
    }
}
