#pragma once

#include "rotator/HidDeviceAccess.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A scripted HID library: the test lists devices, makes opening fail, queues
// input reports and failed reads and unplugs the device, from any thread. It
// counts the reads made on each thread.
struct FakeHidState
{
    // One queued read: a report, or a failure (-1) that leaves error in errno
    // (0: errno untouched, as the library's own disconnect check leaves it).
    struct ScriptedRead
    {
        std::vector<unsigned char> report;
        bool fails = false;
        int error = 0;
    };

    std::mutex lock;
    // Told of every queued report, unplugging and waiting read.
    std::condition_variable changed;
    std::vector<HidDeviceInfo> devices;
    bool openFails = false;
    bool unplugged = false;
    std::deque<ScriptedRead> reports;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> opened;
    int closed = 0;
    int released = 0;
    bool nonBlocking = false;
    std::map<std::thread::id, int> readsByThread;
    // A read is waiting for a report, the queue being empty.
    bool readerWaiting = false;

    void addDevice (std::uint16_t vendor, std::uint16_t product, const std::wstring& name)
    {
        const std::lock_guard<std::mutex> g (lock);
        devices.push_back ({ vendor, product, true, name });
    }

    void queueReport (std::vector<unsigned char> report)
    {
        const std::lock_guard<std::mutex> g (lock);
        reports.push_back ({ std::move (report) });
        changed.notify_all();
    }

    // A read that fails as the library's does: EINTR for a wait that a signal
    // interrupted, another errno for a device error.
    void queueReadFailure (int error)
    {
        const std::lock_guard<std::mutex> g (lock);
        reports.push_back ({ {}, true, error });
        changed.notify_all();
    }

    // A tracker report: yaw, pitch and roll as raw 16-bit readings.
    void queueAngles (std::uint16_t y, std::uint16_t p, std::uint16_t r)
    {
        queueReport ({ 1, (unsigned char) (y & 0xff), (unsigned char) (y >> 8), (unsigned char) (p & 0xff),
                       (unsigned char) (p >> 8), (unsigned char) (r & 0xff), (unsigned char) (r >> 8) });
    }

    void unplug()
    {
        const std::lock_guard<std::mutex> g (lock);
        unplugged = true;
        devices.clear();
        changed.notify_all();
    }

    int readsOn (std::thread::id thread)
    {
        const std::lock_guard<std::mutex> g (lock);
        return readsByThread[thread];
    }

    size_t queuedReads()
    {
        const std::lock_guard<std::mutex> g (lock);
        return reports.size();
    }

    int totalReads()
    {
        const std::lock_guard<std::mutex> g (lock);
        int total = 0;
        for (const auto& entry : readsByThread)
            total += entry.second;
        return total;
    }

    // Waits until a reader thread has taken every queued report and waits for
    // the next: what it made of them is then published. False after 5 s.
    bool waitUntilReportsTaken()
    {
        std::unique_lock<std::mutex> g (lock);
        return changed.wait_for (g, std::chrono::seconds (5), [this] { return reports.empty() && readerWaiting; });
    }
};

class FakeHidConnection final : public HidConnection
{
public:
    explicit FakeHidConnection (std::shared_ptr<FakeHidState> s) : state (std::move (s)) {}

    ~FakeHidConnection() override
    {
        const std::lock_guard<std::mutex> g (state->lock);
        ++state->closed;
    }

    void setNonBlocking() override
    {
        const std::lock_guard<std::mutex> g (state->lock);
        state->nonBlocking = true;
    }

    int read (unsigned char* data, std::size_t maxLength, int timeoutMilliseconds) override
    {
        std::unique_lock<std::mutex> g (state->lock);
        ++state->readsByThread[std::this_thread::get_id()];

        if (! state->unplugged && state->reports.empty() && timeoutMilliseconds > 0)
        {
            state->readerWaiting = true;
            state->changed.notify_all();
            state->changed.wait_for (g, std::chrono::milliseconds (timeoutMilliseconds),
                                     [this] { return state->unplugged || ! state->reports.empty(); });
            state->readerWaiting = false;
        }

        if (state->unplugged)
            return -1;
        if (state->reports.empty())
            return 0;

        auto next = std::move (state->reports.front());
        state->reports.pop_front();
        if (next.fails)
        {
            if (next.error != 0)
                errno = next.error;
            return -1;
        }

        const auto& report = next.report;
        const auto n = std::min (report.size(), maxLength);
        std::copy (report.begin(), report.begin() + (std::ptrdiff_t) n, data);
        return (int) n;
    }

private:
    std::shared_ptr<FakeHidState> state;
};

class FakeHidAccess final : public HidDeviceAccess
{
public:
    explicit FakeHidAccess (std::shared_ptr<FakeHidState> s) : state (std::move (s)) {}

    ~FakeHidAccess() override
    {
        const std::lock_guard<std::mutex> g (state->lock);
        ++state->released;
    }

    std::vector<HidDeviceInfo> enumerate() override
    {
        const std::lock_guard<std::mutex> g (state->lock);
        return state->devices;
    }

    std::unique_ptr<HidConnection> open (std::uint16_t vendorId, std::uint16_t productId) override
    {
        {
            const std::lock_guard<std::mutex> g (state->lock);
            state->opened.emplace_back (vendorId, productId);
            const bool present = std::any_of (state->devices.begin(), state->devices.end(), [&] (const HidDeviceInfo& d) {
                return d.vendorId == vendorId && d.productId == productId;
            });
            if (state->openFails || ! present)
                return nullptr;
            state->unplugged = false;
        }
        return std::make_unique<FakeHidConnection> (state);
    }

private:
    std::shared_ptr<FakeHidState> state;
};

inline std::unique_ptr<HidDeviceAccess> fakeHid (const std::shared_ptr<FakeHidState>& state)
{
    return std::make_unique<FakeHidAccess> (state);
}
