#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The little of a HID library that the head-tracker reader needs, so that the
// reader can be driven by the real library or by a scripted device in tests.

struct HidDeviceInfo
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool hasProductString = false;
    std::wstring productString;
};

// An open device; destroying it closes the device.
class HidConnection
{
public:
    virtual ~HidConnection() = default;

    virtual void setNonBlocking() = 0;

    // One input report into data (at most maxLength bytes), waiting up to
    // timeoutMilliseconds for one (0: only one already queued): its length,
    // 0 when none came, -1 when the device is gone, or with errno EINTR when a
    // signal interrupted the wait.
    virtual int read (unsigned char* data, std::size_t maxLength, int timeoutMilliseconds) = 0;
};

// The library; destroying it releases this user's hold on it.
class HidDeviceAccess
{
public:
    virtual ~HidDeviceAccess() = default;

    virtual std::vector<HidDeviceInfo> enumerate() = 0;

    // The first device with these ids, or nullptr when none can be opened.
    virtual std::unique_ptr<HidConnection> open (std::uint16_t vendorId, std::uint16_t productId) = 0;
};

// The hidapi library (hidraw back end) as the plug-in uses it.
std::unique_ptr<HidDeviceAccess> createHidapiAccess();

// Counts the users of a process-wide library: the first acquire initialises it
// and only the last release shuts it down, so that several plug-in instances
// in one host do not close each other's devices.
class SharedLibraryUsers
{
public:
    SharedLibraryUsers (std::function<void()> initialise, std::function<void()> shutDown);

    void acquire();
    void release();
    int count() const;

private:
    std::function<void()> initialise, shutDown;
    mutable std::mutex lock;
    int users = 0;
};

// The counter that guards hidapi's init and exit calls.
SharedLibraryUsers& hidapiUsers();
