#include "PannerTestSupport.h"

#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace panner_test
{
int freeLoopbackPort()
{
    juce::StreamingSocket probe;
    if (! probe.createListener (0, "127.0.0.1"))
        return 0;
    return probe.getBoundPort();
}

ScopedLinkPort::ScopedLinkPort() : port (freeLoopbackPort())
{
    InterPluginCommunication::setPort (port);
}

ScopedLinkPort::~ScopedLinkPort()
{
    InterPluginCommunication::setPort (freeLoopbackPort());
}

std::unique_ptr<SelkarAudioProcessor> makePanner (double sampleRate, int blockSize)
{
    auto p = std::make_unique<SelkarAudioProcessor>();
    p->setPlayConfigDetails (2, 4, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

SelkarAudioProcessor::Records& records (SelkarAudioProcessor& p)
{
    return p.changeRecords ([] (SelkarAudioProcessor::Records& r) -> SelkarAudioProcessor::Records& { return r; });
}

SourceProperties* findRecord (SelkarAudioProcessor& p, const juce::String& uuid)
{
    const auto index = p.findSource (uuid);
    return index >= 0 ? records (p).sources[index] : nullptr;
}

RawPeer::RawPeer (int port, int receiveBufferSize)
{
    handle = ::socket (AF_INET, SOCK_STREAM, 0);

    if (receiveBufferSize > 0)
        ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof (receiveBufferSize));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    connected = ::connect (handle, (sockaddr*) &address, sizeof (address)) == 0;
}

RawPeer::~RawPeer() { close(); }

void RawPeer::close()
{
    if (handle >= 0)
        ::close (std::exchange (handle, -1));
}

void RawPeer::send (const void* data, size_t size) { ::send (handle, data, size, MSG_NOSIGNAL); }
void RawPeer::send (const juce::MemoryBlock& block) { send (block.getData(), block.getSize()); }
void RawPeer::sendMessage (const juce::String& text) { send (LinkMessages::encodeFrame (text)); }

void RawPeer::sendHeader (juce::uint32 magic, juce::uint32 length)
{
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic), juce::ByteOrder::swapIfBigEndian (length) };
    send (header, sizeof (header));
}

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

        if (::poll (&descriptor, 1, 5) > 0 && ::recv (handle, buffer, sizeof (buffer), MSG_DONTWAIT) == 0)
            return true;
    }

    return false;
}

juce::String randomId (juce::Random& random)
{
    juce::String id;
    for (int i = 0; i < 32; ++i)
        id << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);
    return id;
}

} // namespace panner_test

namespace
{
// A bare Xvfb has no window manager, so the atoms of an always-on-top window
// do not exist and Xlib's default handler would end the process on the
// resulting BadAtom. Hosts install handlers of their own; this binary ignores X errors.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Instances built by any test of this binary stay off the product's port.
struct LinkPortEnvironment : public ::testing::Environment
{
    void SetUp() override
    {
        XSetErrorHandler (ignoreXErrors);
        InterPluginCommunication::setPort (panner_test::freeLoopbackPort());
    }
};

const auto* const linkPortEnvironment = ::testing::AddGlobalTestEnvironment (new LinkPortEnvironment());
} // namespace
