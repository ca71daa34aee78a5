#include "OscDatagramReceiver.h"

#include "OscPacket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{
// Nesting as deep as OscPacket allows is handled, and destroyed, by recursion
// on this thread: its stack is not left to the host's defaults.
constexpr size_t receiverStackSize = 8 * 1024 * 1024;

constexpr int bufferSize = 65536;

// Receive and send buffers of at least 64 KiB; a larger system default stays.
void ensureBufferSizes (int handle)
{
    for (const int option : { SO_RCVBUF, SO_SNDBUF })
    {
        int current = 0;
        socklen_t length = sizeof (current);
        if (::getsockopt (handle, SOL_SOCKET, option, &current, &length) != 0 || current < bufferSize)
            ::setsockopt (handle, SOL_SOCKET, option, &bufferSize, sizeof (bufferSize));
    }
}
} // namespace

OscDatagramReceiver::OscDatagramReceiver (Listener& l) : juce::Thread ("JUCE OSC server", receiverStackSize), listener (l) {}

OscDatagramReceiver::~OscDatagramReceiver()
{
    disconnect();
}

bool OscDatagramReceiver::connect (int port)
{
    const std::lock_guard<std::mutex> lock (connection);
    stop();

    if (port < 0 || port > 65535)
        return false;

    socketHandle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeHandle = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (socketHandle < 0 || wakeHandle < 0)
    {
        closeSockets();
        return false;
    }

    ensureBufferSizes (socketHandle);
    const int reuse = 1;
    ::setsockopt (socketHandle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons ((std::uint16_t) port);
    if (::bind (socketHandle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        closeSockets();
        return false;
    }

    if (! startThread())
    {
        closeSockets();
        return false;
    }

    return true;
}

void OscDatagramReceiver::disconnect()
{
    const std::lock_guard<std::mutex> lock (connection);
    stop();
}

void OscDatagramReceiver::stop()
{
    if (socketHandle < 0)
        return;

    signalThreadShouldExit();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeHandle, &one, sizeof (one));
    // The wake-up ends the loop at once; waited for without limit, so that no
    // callback still runs once the sockets close and the owner goes.
    waitForThreadToExit (-1);
    closeSockets();
}

void OscDatagramReceiver::closeSockets()
{
    for (int* handle : { &socketHandle, &wakeHandle })
    {
        if (*handle >= 0)
            ::close (*handle);
        *handle = -1;
    }
}

void OscDatagramReceiver::run()
{
    std::vector<unsigned char> buffer ((size_t) bufferSize);

    while (! threadShouldExit())
    {
        pollfd handles[] = { { socketHandle, POLLIN, 0 }, { wakeHandle, POLLIN, 0 } };
        const int ready = ::poll (handles, 2, 100);

        if (threadShouldExit())
            return;

        if (ready < 0 && errno != EINTR)
            return;

        if (ready <= 0 || handles[0].revents == 0)
            continue;

        if ((handles[0].revents & POLLNVAL) != 0)
            return;

        // MSG_TRUNC: the datagram's full length, so that a cut one is refused.
        const auto received = ::recv (socketHandle, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received <= 0 || (size_t) received > buffer.size())
            continue;

        const auto content = OscPacket::parse (buffer.data(), (size_t) received);
        if (const auto* message = std::get_if<juce::OSCMessage> (&content))
            listener.oscMessageReceived (*message);
        else if (const auto* bundle = std::get_if<juce::OSCBundle> (&content))
            listener.oscBundleReceived (*bundle);
    }
}
