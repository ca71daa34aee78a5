/*
 * A test client that connects to the hub over TCP loopback, writes raw bytes, whole frames or bare
 * headers, and reads frames back. receive and closedByHub both run the message loop between short
 * polls, so a hub living in this process keeps working while they wait. Bytes of a frame that has
 * not fully arrived stay in received across calls.
 */
#include "RawPeer.h"

#include "panner/LinkMessages.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace panner_test
{
RawPeer::RawPeer (int port, int receiveBufferSize)
{
    // Not inherited by the peer processes a test starts meanwhile, so that closing it here closes it.
    handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    // A size of 0 leaves the system's default receive buffer in place.
    if (receiveBufferSize > 0)
        ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof (receiveBufferSize));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // A failed connect is not retried; tests read connected to see whether it succeeded.
    connected = ::connect (handle, (sockaddr*) &address, sizeof (address)) == 0;
}

RawPeer::~RawPeer() { close(); }

// handle is set to -1 before closing, so a second call, including the one from the destructor,
// does nothing.
void RawPeer::close()
{
    if (handle >= 0)
        ::close (std::exchange (handle, -1));
}

// MSG_NOSIGNAL makes a write to a connection the hub has closed fail with an error instead of
// raising SIGPIPE and ending the test process; the result is ignored.
void RawPeer::send (const void* data, size_t size) { ::send (handle, data, size, MSG_NOSIGNAL); }
void RawPeer::send (const juce::MemoryBlock& block) { send (block.getData(), block.getSize()); }
void RawPeer::sendMessage (const juce::String& text) { send (LinkMessages::encodeFrame (text)); }

void RawPeer::sendHeader (juce::uint32 magic, juce::uint32 length)
{
    // Both words are sent little-endian whatever the machine's byte order, which lets a test forge
    // a header with any magic and length.
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic), juce::ByteOrder::swapIfBigEndian (length) };
    send (header, sizeof (header));
}

// Half-closes the connection: the hub sees end of stream, but replies can still be read.
void RawPeer::endWriting() { ::shutdown (handle, SHUT_WR); }

std::vector<std::string> RawPeer::receive (int milliseconds)
{
    std::vector<std::string> payloads;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        pollfd descriptor { handle, POLLIN, 0 };
        char chunk[4096];

        if (::poll (&descriptor, 1, 2) > 0)
        {
            const auto n = ::recv (handle, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n > 0)
                received.append (chunk, (size_t) n);
        }

        // Each frame is an 8-byte header followed by length bytes of payload. A header that
        // readFrameHeader rejects, or a frame not yet complete, stops the parsing and leaves its
        // bytes in received.
        while (received.size() >= 8)
        {
            const auto length = LinkMessages::readFrameHeader (received.data());
            if (! length || received.size() < 8 + *length)
                break;
            payloads.push_back (received.substr (8, *length));
            received.erase (0, 8 + *length);
        }
    }

    return payloads;
}

bool RawPeer::closedByHub (int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    char buffer[4096];

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        pollfd descriptor { handle, POLLIN, 0 };

        // recv returns 0 only on an orderly close by the other side. Data that arrives is read and
        // thrown away, and an error keeps the loop running until the deadline.
        if (::poll (&descriptor, 1, 5) > 0 && ::recv (handle, buffer, sizeof (buffer), MSG_DONTWAIT) == 0)
            return true;
    }

    return false;
}

} // namespace panner_test
