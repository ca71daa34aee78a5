/*
 * Binds the HID abstraction to hidapi. Each HidapiAccess holds one use of the library through the
 * process-wide counter from construction to destruction, so hid_init runs for the first holder and
 * hid_exit for the last. enumerate copies hidapi's device list into plain structs and frees it
 * before returning, and open wraps a device handle in a connection that closes it when destroyed.
 */
#include "HidDeviceAccess.h"

#include <hidapi.h>

SharedLibraryUsers::SharedLibraryUsers (std::function<void()> init, std::function<void()> exit)
    : initialise (std::move (init)), shutDown (std::move (exit))
{
}

void SharedLibraryUsers::acquire()
{
    const std::lock_guard<std::mutex> guard (lock);
    // The post-increment tests the old count, so only the step from 0 to 1 initialises.
    if (users++ == 0)
        initialise();
}

void SharedLibraryUsers::release()
{
    const std::lock_guard<std::mutex> guard (lock);
    // A release with no matching acquire leaves the count at 0 and does not call shutDown a second
    // time.
    if (users > 0 && --users == 0)
        shutDown();
}

int SharedLibraryUsers::count() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return users;
}

SharedLibraryUsers& hidapiUsers()
{
    // As a function-local static, the counter is built once on first use, and that initialisation
    // is thread-safe in C++11.
    static SharedLibraryUsers users ([] { hid_init(); }, [] { hid_exit(); });
    return users;
}

namespace
{
class HidapiConnection final : public HidConnection
{
public:
    explicit HidapiConnection (hid_device* d) : device (d) {}
    ~HidapiConnection() override { hid_close (device); }

    void setNonBlocking() override { hid_set_nonblocking (device, 1); }

    int read (unsigned char* data, std::size_t maxLength, int timeoutMilliseconds) override
    {
        return hid_read_timeout (device, data, maxLength, timeoutMilliseconds);
    }

private:
    hid_device* device;
};

class HidapiAccess final : public HidDeviceAccess
{
public:
    HidapiAccess() { hidapiUsers().acquire(); }
    ~HidapiAccess() override { hidapiUsers().release(); }

    std::vector<HidDeviceInfo> enumerate() override
    {
        std::vector<HidDeviceInfo> result;
        // Vendor and product id 0 ask hidapi for every device.
        auto* list = hid_enumerate (0, 0);

        for (auto* d = list; d != nullptr; d = d->next)
        {
            HidDeviceInfo info;
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.hasProductString = d->product_string != nullptr;
            if (info.hasProductString)
                info.productString = d->product_string;
            result.push_back (std::move (info));
        }

        // The product strings were copied into the structs, so the list can be freed before
        // returning.
        hid_free_enumeration (list);
        return result;
    }

    std::unique_ptr<HidConnection> open (std::uint16_t vendorId, std::uint16_t productId) override
    {
        if (auto* device = hid_open (vendorId, productId, nullptr))
            return std::make_unique<HidapiConnection> (device);
        return nullptr;
    }
};
} // namespace

std::unique_ptr<HidDeviceAccess> createHidapiAccess()
{
    return std::make_unique<HidapiAccess>();
}
