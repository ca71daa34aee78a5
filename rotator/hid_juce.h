#pragma once

#include "HidDeviceAccess.h"

#include <juce_core/juce_core.h>

#include <atomic>

// Finds a USB head tracker among the HID devices, opens it for non-blocking
// reads and decodes its input reports into yaw, pitch and roll in degrees.
//
// The audio thread reads it while the message thread may search again or read
// for a rezero: device access is guarded by a spin lock that the audio thread
// only ever tries, so it never waits.
class hid_juce
{
public:
    // Result of getEdTrackerOrientation() when another thread is using the
    // device at that moment: nothing was read and the angles are as they were.
    static constexpr int busy = 1;

    explicit hid_juce (std::unique_ptr<HidDeviceAccess> access = createHidapiAccess());
    ~hid_juce();

    // Searches the devices and opens the tracker; true only when one was opened.
    bool startEdTracker();

    // One non-blocking read: 0 when it did not fail (the angles are current),
    // -1 without an open device or when the device is gone, busy when another
    // thread holds the device.
    int getEdTrackerOrientation();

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
    juce::SpinLock deviceLock;

    JUCE_DECLARE_NON_COPYABLE (hid_juce)
};
