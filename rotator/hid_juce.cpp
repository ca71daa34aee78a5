#include "hid_juce.h"

#include <cerrno>

hid_juce::hid_juce (std::unique_ptr<HidDeviceAccess> hidAccess) : access (std::move (hidAccess))
{
    std::fill (std::begin (reportText), std::end (reportText) - 1, '0');
    reportText[2 * 256] = 0;
}

hid_juce::~hid_juce()
{
    const std::lock_guard<std::mutex> lock (deviceLock);
    device.reset();
    access.reset();
}

bool hid_juce::startEdTracker()
{
    for (const auto& info : access->enumerate())
    {
        if (! info.hasProductString)
            continue;

        juce::String narrowed;
        for (auto c : info.productString)
            narrowed += (juce::juce_wchar) ((unsigned) c & 0xffu);

        if (narrowed.contains (searchName))
        {
            vendorId = info.vendorId;
            productId = info.productId;
            deviceFound = true;
            productName = narrowed;
        }
    }

    // A plug-in writes nothing to its host's output: a missing or unopenable
    // tracker shows only as the editor's unlit light and usable Connect button.
    if (! (productName.contains (searchName) && deviceFound))
        return false;

    const std::lock_guard<std::mutex> lock (deviceLock);
    device.reset();
    device = access->open (vendorId, productId);

    if (device == nullptr)
        return false;

    device->setNonBlocking();
    return true;
}

int hid_juce::getEdTrackerOrientation (int waitMilliseconds)
{
    const std::lock_guard<std::mutex> lock (deviceLock);
    if (device == nullptr)
        return -1;

    // A signal that interrupts the wait fails the read with EINTR, even under
    // SA_RESTART: no report came and the device is still there. errno is
    // cleared first, since the library's own disconnect check sets none.
    errno = 0;
    int n = device->read (report, sizeof (report), juce::jmax (0, waitMilliseconds));
    if (n < 0 && errno == EINTR)
        n = 0;
    lastLength = n;

    if (n < 0)
        return -1;

    // Bytes beyond this report keep the text of earlier, longer ones.
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < juce::jmin (n, (int) sizeof (report)); ++i)
    {
        reportText[2 * i] = digits[report[i] >> 4];
        reportText[2 * i + 1] = digits[report[i] & 0x0f];
    }

    yaw = decodeAngle (reportText + 2);
    pitch = decodeAngle (reportText + 6);
    roll = decodeAngle (reportText + 10);
    return 0;
}

// Four hex digits, low byte first, 0 to 65535 for 0 to 360 degrees; stored
// negated, within -180 to 180.
float hid_juce::decodeAngle (const char* text)
{
    const auto byteAt = [text] (int i) { return (unsigned) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i]) * 16u
                                                + (unsigned) juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) text[i + 1]); };
    const unsigned value = byteAt (0) | (byteAt (2) << 8);

    float d = (float) value / 65535.0f * 360.0f;
    if (d > 180.0f)
        d -= 360.0f;
    return -d;
}
