#pragma once

#include "HidDeviceAccess.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// Finds a USB head tracker among the HID devices, opens it and decodes its
// input reports into yaw, pitch and roll in degrees.
//
// Reading the device is a system call that may wait, so the audio thread
// never calls it: the rotator reads it on a thread of its own
// (HeadTrackerThread). Searches and reads from different threads take turns
// through a lock.
class hid_juce
{
public:
    explicit hid_juce (std::unique_ptr<HidDeviceAccess> access = createHidapiAccess());
    ~hid_juce();

    // Any thread: searches the devices and opens the tracker; true only when
    // one was opened. It waits for a read under way on another thread.
    bool startEdTracker();

    // Any thread: one read, waiting up to waitMilliseconds for a report (0:
    // only one already queued). 0 when it did not fail (the angles are
    // current, and lastLength says whether a new report came; a read that a
    // signal interrupted brought none), -1 without an open device or when the
    // device is gone. A system call that may wait:
    // never on the audio thread.
    int getEdTrackerOrientation (int waitMilliseconds = 0);

    std::atomic<float> yaw { 0.0f }, pitch { 0.0f }, roll { 0.0f };
    int lastLength = 0;
    unsigned char report[256] {};
    char reportText[2 * 256 + 1];
    std::unique_ptr<HidConnection> device;
    juce::String searchName { "EDTracker" };
    std::uint16_t vendorId = 0, productId = 0;
    bool deviceFound = false;
    juce::String productName;

private:
    static float decodeAngle (const char* text);

    std::unique_ptr<HidDeviceAccess> access;
    std::mutex deviceLock;

    JUCE_DECLARE_NON_COPYABLE (hid_juce)
};
