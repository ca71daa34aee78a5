#include "LinkConnection.h"

#include "LinkMessages.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
constexpr int pollIntervalMilliseconds = 100;

// Waits until the handle is ready, up to the time given; false on time-out or error.
bool waitForHandle (int handle, short events, int timeOutMilliseconds)
{
    pollfd descriptor { handle, events, 0 };
    const auto result = ::poll (&descriptor, 1, timeOutMilliseconds);
    return result > 0;
}
} // namespace

// Posted callbacks reach the connection through this, so that the ones still
// queued when a connection closes or is deleted are dropped.
struct LinkConnection::CallbackTarget
{
    explicit CallbackTarget (LinkConnection* c) : owner (c) {}

    juce::CriticalSection lock;
    LinkConnection* owner;
};

struct LinkConnection::Reader : public juce::Thread
{
    explicit Reader (LinkConnection& c) : juce::Thread ("Panner link reader"), owner (c) {}
    void run() override { owner.readFrames(); }

    LinkConnection& owner;
};

template <typename Callback>
void LinkConnection::post (Callback&& callback)
{
    juce::MessageManager::callAsync ([target = callbackTarget, callback = std::forward<Callback> (callback)]
                                     {
                                         if (target == nullptr)
                                             return;

                                         const juce::ScopedLock sl (target->lock);

                                         if (target->owner != nullptr)
                                             callback (*target->owner);
                                     });
}

LinkConnection::LinkConnection() : reader (std::make_unique<Reader> (*this)) {}

LinkConnection::~LinkConnection()
{
    disconnect();
}

bool LinkConnection::connectToSocket (const juce::String& hostName, int portNumber, int timeOutMilliseconds)
{
    disconnect();

    auto s = std::make_unique<juce::StreamingSocket>();

    if (! s->connect (hostName, portNumber, timeOutMilliseconds))
        return false;

    attachSocket (std::move (s));
    startReading();
    return true;
}

void LinkConnection::attachSocket (std::unique_ptr<juce::StreamingSocket> newSocket)
{
    jassert (! reader->isThreadRunning());

    {
        const std::lock_guard<std::mutex> sl (socketLock);
        socket = std::move (newSocket);
        socketHandle = socket->getRawSocketHandle();
    }

    callbackTarget = std::make_shared<CallbackTarget> (this);
    dropped = false;
    pendingFrames = 0;
    pendingBytes = 0;
    connected = true;
}

void LinkConnection::startReading()
{
    post ([] (LinkConnection& c) { c.connectionMade(); });
    reader->startThread();
}

void LinkConnection::disconnect (int timeOutMilliseconds)
{
    reader->signalThreadShouldExit();

    if (const auto handle = socketHandle.load(); handle >= 0)
        ::shutdown (handle, SHUT_RDWR);

    reader->stopThread (timeOutMilliseconds);
    connected = false;

    if (auto target = std::exchange (callbackTarget, nullptr))
    {
        const juce::ScopedLock sl (target->lock);
        target->owner = nullptr;
    }

    const std::lock_guard<std::mutex> sl (socketLock);
    socketHandle = -1;
    socket.reset();
}

bool LinkConnection::sendMessage (const juce::String& message)
{
    return sendMessage (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

bool LinkConnection::sendMessage (const juce::MemoryBlock& payload)
{
    if (payload.getSize() > LinkMessages::maxPayloadSize)
        return false;

    const auto frame = LinkMessages::encodeFrame (payload);
    const auto* data = static_cast<const char*> (frame.getData());
    const auto size = frame.getSize();

    const std::lock_guard<std::mutex> sl (socketLock);

    if (! connected || socket == nullptr)
        return false;

    const auto handle = socket->getRawSocketHandle();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) writeTimeOutMilliseconds;
    size_t sent = 0;

    while (sent < size)
    {
        // MSG_NOSIGNAL: a peer that went away must not take the host down with SIGPIPE.
        const auto result = ::send (handle, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (result > 0)
        {
            sent += (size_t) result;
            continue;
        }

        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline)
                break;

            waitForHandle (handle, POLLOUT, (int) (deadline - now));
            continue;
        }

        break;
    }

    if (sent == size)
        return true;

    // A frame written in part leaves the stream unreadable: the connection is done.
    markLost();
    return false;
}

void LinkConnection::drop()
{
    dropped = true;
    markLost();
}

void LinkConnection::markLost()
{
    if (connected.exchange (false))
    {
        if (const auto handle = socketHandle.load(); handle >= 0)
            ::shutdown (handle, SHUT_RDWR);

        post ([] (LinkConnection& c) { c.connectionLost(); });
    }
}

void LinkConnection::readFrames()
{
    const auto handle = socketHandle.load();

    const auto readExactly = [this, handle] (void* destination, size_t numBytes)
    {
        size_t received = 0;

        while (received < numBytes)
        {
            if (reader->threadShouldExit())
                return false;

            if (! waitForHandle (handle, POLLIN, pollIntervalMilliseconds))
                continue;

            const auto result = ::recv (handle, static_cast<char*> (destination) + received,
                                        numBytes - received, MSG_DONTWAIT);

            if (result > 0)
                received += (size_t) result;
            else if (result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
        }

        return true;
    };

    juce::uint8 header[LinkMessages::frameHeaderSize];

    while (readExactly (header, sizeof (header)))
    {
        const auto length = LinkMessages::readFrameHeader (header);

        if (! length)
            break;

        if (*length == 0)
            continue;

        juce::MemoryBlock payload (*length);

        if (! readExactly (payload.getData(), payload.getSize()))
            break;

        const auto size = payload.getSize();

        if (++pendingFrames > maxPendingFrames || (pendingBytes += size) > maxPendingBytes)
        {
            drop();
            return;
        }

        post ([payload = std::move (payload)] (LinkConnection& c)
        {
            --c.pendingFrames;
            c.pendingBytes -= payload.getSize();

            if (! c.dropped)
                c.messageReceived (payload);
        });
    }

    if (! reader->threadShouldExit())
        markLost();
}

//==============================================================================
LinkServer::LinkServer() : juce::Thread ("Panner link server") {}

LinkServer::~LinkServer()
{
    stop();
}

bool LinkServer::beginWaitingForSocket (int portNumber, const juce::String& bindAddress)
{
    stop();

    listener = std::make_unique<juce::StreamingSocket>();

    if (listener->createListener (portNumber, bindAddress))
    {
        // Non-blocking, so that a connection that vanished between poll and
        // accept cannot hang the listening thread.
        const auto handle = listener->getRawSocketHandle();
        ::fcntl (handle, F_SETFL, ::fcntl (handle, F_GETFL, 0) | O_NONBLOCK);

        listening = true;
        startThread();
        return true;
    }

    listener.reset();
    return false;
}

void LinkServer::stop (int timeOutMilliseconds)
{
    signalThreadShouldExit();

    if (listener != nullptr)
        ::shutdown (listener->getRawSocketHandle(), SHUT_RDWR);

    stopThread (timeOutMilliseconds);
    listener.reset();
    listening = false;
}

void LinkServer::run()
{
    const auto handle = listener->getRawSocketHandle();

    while (! threadShouldExit())
    {
        if (! waitForHandle (handle, POLLIN, pollIntervalMilliseconds) || threadShouldExit())
            continue;

        if (std::unique_ptr<juce::StreamingSocket> accepted { listener->waitForNextConnection() })
            acceptConnection (std::move (accepted));
    }
}
