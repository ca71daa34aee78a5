#include "LinkConnection.h"

#include "LinkMessages.h"
#include "ProcessWide.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
juce::uint32 now() noexcept { return juce::Time::getMillisecondCounter(); }

// Milliseconds from a to b on the wrapping millisecond counter.
juce::int32 elapsed (juce::uint32 a, juce::uint32 b) noexcept { return (juce::int32) (b - a); }

// Waits until the handle is ready, up to the time given; false on time-out or error.
bool waitForHandle (int handle, short events, int timeOutMilliseconds)
{
    pollfd descriptor { handle, events, 0 };
    return ::poll (&descriptor, 1, timeOutMilliseconds) > 0;
}

// A non-blocking TCP socket, and the address of a numeric IPv4 host and port;
// no socket when either cannot be had.
LinkSocket makeSocket (const juce::String& host, int port, sockaddr_in& address)
{
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);

    if (port < 0 || port > 65535 || ::inet_pton (AF_INET, host.toRawUTF8(), &address.sin_addr) != 1)
        return {};

    return LinkSocket (::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// Buffers of a fixed size and no delay for small frames, on both ends.
void setSocketOptions (int handle)
{
    const int bufferSize = 65536, one = 1;
    ::setsockopt (handle, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof (bufferSize));
    ::setsockopt (handle, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof (bufferSize));
    ::setsockopt (handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
}

// What waits to be written, for every connection of the process. A hub that
// comes out of a stall relays a burst to each of its connections, and a
// reader in the same process takes it no faster than this process's I/O
// thread reads; so each connection may fall behind by as much as a burst
// needs, and only the process's total is held to a bound: when that is
// reached, the connection furthest behind goes (the one not reading).
class WriteBacklog
{
public:
    static WriteBacklog& process();

    // Counts what the connection queues. Beyond the process's bound, the
    // connection with the most queued (counting this) is dropped and no longer
    // counts; true when that is the one queuing, which must then not queue.
    bool add (LinkConnection& connection, size_t bytes)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (total + bytes > LinkConnection::maxProcessQueuedBytes)
        {
            const auto found = queuedBy.find (&connection);
            auto* furthestBehind = &connection;
            auto most = (found != queuedBy.end() ? found->second : 0) + bytes;

            for (const auto& [other, queued] : queuedBy)
                if (queued > most)
                {
                    furthestBehind = other;
                    most = queued;
                }

            if (furthestBehind == &connection)
            {
                forgetLocked (connection);
                return true;
            }

            // Alive while counted: closing forgets a connection under this lock.
            forgetLocked (*furthestBehind);
            furthestBehind->drop();
        }

        queuedBy[&connection] += bytes;
        total += bytes;
        return false;
    }

    void written (LinkConnection& connection, size_t bytes)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (const auto it = queuedBy.find (&connection); it != queuedBy.end())
        {
            const auto n = std::min (bytes, it->second);
            total -= n;

            if ((it->second -= n) == 0)
                queuedBy.erase (it);
        }
    }

    void forget (LinkConnection& connection)
    {
        const std::lock_guard<std::mutex> sl (lock);
        forgetLocked (connection);
    }

private:
    void forgetLocked (LinkConnection& connection)
    {
        if (const auto it = queuedBy.find (&connection); it != queuedBy.end())
        {
            total -= it->second;
            queuedBy.erase (it);
        }
    }

    std::mutex lock; // taken under a connection's socketLock, never the other way round
    std::map<LinkConnection*, size_t> queuedBy;
    size_t total = 0;
};

// Not destroyed with static storage: connections of static instances may outlive it otherwise.
ProcessWide<WriteBacklog> processBacklog;

WriteBacklog& WriteBacklog::process() { return processBacklog.get(); }

// The link's I/O threads (one, or a new one while the last winds down), which
// every connection and listener holds.
std::atomic<int> livePollers { 0 };
} // namespace

//==============================================================================
LinkSocket& LinkSocket::operator= (LinkSocket&& other) noexcept
{
    reset (std::exchange (other.fd, -1));
    return *this;
}

void LinkSocket::reset (int newHandle) noexcept
{
    if (fd >= 0)
        ::close (fd);

    fd = newHandle;
}

//==============================================================================
// The one thread of a process that waits on every link socket at once. It
// lives as long as a connection or listener holds it.
class LinkPoller : private juce::Thread
{
public:
    static std::shared_ptr<LinkPoller> get()
    {
        static std::mutex lock;
        static std::weak_ptr<LinkPoller> current;

        const std::lock_guard<std::mutex> sl (lock);
        auto poller = current.lock();

        if (poller == nullptr)
        {
            poller = std::make_shared<LinkPoller>();
            current = poller;
        }

        return poller;
    }

    LinkPoller() : juce::Thread ("Panner link"), wakeUp (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        ++livePollers;
        startThread();
    }

    ~LinkPoller() override
    {
        jassert (juce::Thread::getCurrentThreadId() != getThreadId());
        signalThreadShouldExit();
        wake();
        waitForThreadToExit (-1);

        if (wakeUp >= 0)
            ::close (wakeUp);
        --livePollers;
    }

    juce::uint64 add (int handle, LinkWatched& watched)
    {
        juce::uint64 token;

        {
            const std::lock_guard<std::mutex> sl (entriesLock);
            token = nextToken++;
            entries[token] = { handle, &watched };
        }

        wake();
        return token;
    }

    // Once this returns, the I/O thread no longer calls what was watched.
    void remove (juce::uint64 token)
    {
        {
            const std::lock_guard<std::mutex> sl (entriesLock);
            entries.erase (token);
        }

        if (juce::Thread::getCurrentThreadId() != getThreadId())
        {
            const std::lock_guard<std::mutex> waitForRound (dispatchLock);
        }

        wake();
    }

    void wake() noexcept
    {
        const juce::uint64 one = 1;
        if (wakeUp >= 0)
            [[maybe_unused]] const auto written = ::write (wakeUp, &one, sizeof (one));
    }

private:
    struct Entry
    {
        int handle;
        LinkWatched* watched;
    };

    struct Waiting
    {
        juce::uint64 token;
        int pollIndex; // -1 when only its time is awaited
        bool timed;
        juce::uint32 deadline;
    };

    // Without a wake-up descriptor (none was left), changes are picked up this often.
    static constexpr int fallbackTimeOutMilliseconds = 50;

    void run() override
    {
        std::vector<pollfd> descriptors;
        std::vector<Waiting> waiting;

        while (! threadShouldExit())
        {
            descriptors.clear();
            waiting.clear();
            descriptors.push_back ({ wakeUp, POLLIN, 0 });
            int timeOut = wakeUp >= 0 ? -1 : fallbackTimeOutMilliseconds;

            {
                const std::lock_guard<std::mutex> sl (entriesLock);
                const auto t = now();

                for (const auto& [token, entry] : entries)
                {
                    int entryTimeOut = -1;
                    const auto events = entry.watched->eventsWanted (t, entryTimeOut);

                    if (events == 0 && entryTimeOut < 0)
                        continue;

                    Waiting w { token, -1, entryTimeOut >= 0, t + (juce::uint32) juce::jmax (0, entryTimeOut) };

                    if (events != 0)
                    {
                        w.pollIndex = (int) descriptors.size();
                        descriptors.push_back ({ entry.handle, events, 0 });
                    }

                    if (entryTimeOut >= 0)
                        timeOut = timeOut < 0 ? entryTimeOut : juce::jmin (timeOut, entryTimeOut);

                    waiting.push_back (w);
                }
            }

            if (::poll (descriptors.data(), (nfds_t) descriptors.size(), timeOut) < 0 && errno != EINTR)
                juce::Thread::sleep (fallbackTimeOutMilliseconds);

            if (descriptors[0].revents != 0)
            {
                juce::uint64 count;
                [[maybe_unused]] const auto read = ::read (wakeUp, &count, sizeof (count));
            }

            if (threadShouldExit())
                break;

            const std::lock_guard<std::mutex> dispatching (dispatchLock);
            const auto t = now();

            for (const auto& w : waiting)
            {
                const auto events = w.pollIndex >= 0 ? descriptors[(size_t) w.pollIndex].revents : (short) 0;

                if (events == 0 && ! (w.timed && elapsed (w.deadline, t) >= 0))
                    continue;

                LinkWatched* watched = nullptr;

                {
                    const std::lock_guard<std::mutex> sl (entriesLock);
                    if (const auto it = entries.find (w.token); it != entries.end())
                        watched = it->second.watched;
                }

                if (watched != nullptr)
                    watched->handleEvents (events, t);
            }
        }
    }

    const int wakeUp;
    std::mutex entriesLock;
    std::map<juce::uint64, Entry> entries;
    juce::uint64 nextToken = 1;
    std::mutex dispatchLock; // held through each round of handleEvents calls
};

namespace
{
// Made as this module loads, so destroyed as it unloads (or the process ends)
// after every static object that came later. With no I/O thread left, no
// connection or listener is left either: the process's backlog and inbox go
// with the module (the inbox with its delivery, if one is still queued), so
// that a host that unloads the panner and loads it again loses nothing.
struct ReleaseWithModule
{
    ~ReleaseWithModule()
    {
        if (livePollers.load() > 0)
            return;
        LinkInbox::releaseProcessInbox();
        processBacklog.release ([] (WriteBacklog* backlog) { delete backlog; });
    }
} releaseWithModule;
} // namespace

//==============================================================================
void LinkConnection::handOver (LinkConnection& c, LinkInbox::Kind kind, const juce::MemoryBlock& payload)
{
    switch (kind)
    {
        case LinkInbox::Kind::made:  c.connectionMade(); break;
        case LinkInbox::Kind::lost:  c.connectionLost(); break;
        case LinkInbox::Kind::frame:
            if (! c.dropped)
                c.messageReceived (payload);
            break;
    }
}

LinkConnection::LinkConnection() : poller (LinkPoller::get()), inbox (LinkInbox::process()) {}

LinkConnection::~LinkConnection()
{
    disconnect();
}

bool LinkConnection::connectToSocket (const juce::String& hostName, int portNumber, int timeOutMilliseconds)
{
    disconnect();

    sockaddr_in address;
    auto s = makeSocket (hostName, portNumber, address);

    if (! s.isValid())
        return false;

    setSocketOptions (s.get());

    if (::connect (s.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        if ((errno != EINPROGRESS && errno != EINTR) || ! waitForHandle (s.get(), POLLOUT, timeOutMilliseconds))
            return false;

        int error = 0;
        socklen_t length = sizeof (error);

        if (::getsockopt (s.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }

    attachSocket (std::move (s), true);
    startReading();
    return true;
}

void LinkConnection::attachSocket (LinkSocket newSocket, bool admitted)
{
    jassert (watchToken.load() == 0);

    {
        const std::lock_guard<std::mutex> sl (socketLock);
        socket = std::move (newSocket);
        socketHandle = socket.get();
        WriteBacklog::process().forget (*this);
        queued.clear();
        queuedStart = 0;
        writePending = false;
    }

    headerFill = 0;
    frameFill = 0;
    readingPayload = false;
    std::atomic_store (&box, inbox.open (this, admitted));
    dropped = false;
    introduced = false;
    connected = true;
}

void LinkConnection::startReading()
{
    if (const auto b = std::atomic_load (&box))
    {
        inbox.push (*b, LinkInbox::Kind::made);
        inbox.requestDelivery();
    }

    watchToken = poller->add (socketHandle.load(), *this);
}

void LinkConnection::disconnect()
{
    // Detached before the I/O thread lets go of it: a round that still found
    // it attached may shed it, and this waits for that round below.
    const auto b = std::atomic_exchange (&box, std::shared_ptr<LinkInbox::Box>());

    if (b != nullptr)
    {
        b->owner = nullptr;
        inbox.detach (*b);
    }

    // From here on no round of the I/O thread touches this connection.
    if (const auto token = watchToken.exchange (0); token != 0)
        poller->remove (token);

    connected = false;

    if (const auto handle = socketHandle.load(); handle >= 0)
        ::shutdown (handle, SHUT_RDWR);

    // A callback that read the owner before it went is waited for, unless it
    // is further up this thread's stack (one that closes or deletes its own
    // connection). The owner went before running is read, and a callback
    // counts itself running before it reads the owner: one of the two sees
    // the other.
    if (b != nullptr && b->running.load() > 0 && b->runningOn.load() != juce::Thread::getCurrentThreadId())
    {
        const juce::ScopedLock waitForCallback (b->callbackLock);
    }

    const std::lock_guard<std::mutex> sl (socketLock);
    WriteBacklog::process().forget (*this);
    socketHandle = -1;
    socket.reset();
    std::vector<char>().swap (queued);
    queuedStart = 0;
    writePending = false;
    frameBeingRead.reset();
}

bool LinkConnection::sendMessage (const juce::String& message)
{
    return sendMessage (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

bool LinkConnection::sendMessage (const juce::MemoryBlock& message)
{
    if (message.getSize() > LinkMessages::maxPayloadSize)
        return false;

    const auto frame = LinkMessages::encodeFrame (message);
    const auto* data = static_cast<const char*> (frame.getData());
    bool wakePoller = false;

    {
        const std::lock_guard<std::mutex> sl (socketLock);

        if (! connected || ! socket.isValid())
            return false;

        if (queued.size() - queuedStart + frame.getSize() > maxQueuedBytes || WriteBacklog::process().add (*this, frame.getSize()))
        {
            drop();
            return false;
        }

        const auto t = now();

        if (queuedStart == queued.size())
            lastWriteProgress = t;

        queued.insert (queued.end(), data, data + frame.getSize());

        if (! writeQueued (t))
        {
            markLost();
            return false;
        }

        // What the socket did not take waits for the I/O thread.
        if (queuedStart < queued.size() && ! writePending.exchange (true))
            wakePoller = true;
    }

    if (wakePoller)
        poller->wake();

    return true;
}

bool LinkConnection::writeQueued (juce::uint32 t)
{
    while (queuedStart < queued.size())
    {
        // MSG_NOSIGNAL: a peer that went away must not take the host down with SIGPIPE.
        const auto result = ::send (socket.get(), queued.data() + queuedStart, queued.size() - queuedStart,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);

        if (result > 0)
        {
            queuedStart += (size_t) result;
            lastWriteProgress = t;
            WriteBacklog::process().written (*this, (size_t) result);
        }
        else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            break;
        }
        else if (! (result < 0 && errno == EINTR))
        {
            return false;
        }
    }

    if (queuedStart == queued.size())
    {
        queued.clear();
        queuedStart = 0;
        writePending = false;

        if (queued.capacity() > 64 * 1024)
            std::vector<char>().swap (queued);
    }
    else if (queuedStart >= queued.size() / 2)
    {
        queued.erase (queued.begin(), queued.begin() + (std::ptrdiff_t) queuedStart);
        queuedStart = 0;
    }

    return true;
}

bool LinkConnection::flush (juce::uint32 deadline)
{
    for (;;)
    {
        int handle;

        {
            const std::lock_guard<std::mutex> sl (socketLock);

            if (! connected || ! socket.isValid())
                return queuedStart == queued.size();

            if (! writeQueued (now()))
            {
                markLost();
                return false;
            }

            if (queuedStart == queued.size())
                return true;

            handle = socket.get(); // stays open: only disconnect closes it, and the owner calls both
        }

        const auto left = elapsed (now(), deadline);

        if (left <= 0)
            return false;

        waitForHandle (handle, POLLOUT, juce::jmin (left, 20));
    }
}

bool LinkConnection::hasFramesWaiting() const
{
    const auto b = std::atomic_load (&box);
    return b != nullptr && inbox.hasFramesWaiting (*b);
}

void LinkConnection::admit()
{
    if (const auto b = std::atomic_load (&box))
        inbox.admit (*b);
}

void LinkConnection::drop()
{
    dropped = true;

    if (const auto b = std::atomic_load (&box))
        inbox.discardFrames (*b);

    markLost();
}

void LinkConnection::markLost()
{
    if (connected.exchange (false))
    {
        if (const auto handle = socketHandle.load(); handle >= 0)
            ::shutdown (handle, SHUT_RDWR);

        if (const auto b = std::atomic_load (&box))
        {
            inbox.push (*b, LinkInbox::Kind::lost);
            inbox.requestDelivery();
        }

        poller->wake(); // so that the socket leaves the set being waited on
    }
}

short LinkConnection::eventsWanted (juce::uint32 t, int& timeOutMilliseconds)
{
    if (! connected)
        return 0;

    if (! writePending)
        return POLLIN;

    timeOutMilliseconds = juce::jmax (0, writeTimeOutMilliseconds - elapsed (lastWriteProgress.load(), t));
    return POLLIN | POLLOUT;
}

void LinkConnection::handleEvents (short events, juce::uint32 t)
{
    if (! connected)
        return;

    if ((events & POLLNVAL) != 0)
    {
        markLost();
        return;
    }

    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0)
        readAvailable();

    if (! writePending || ! connected)
        return;

    const std::lock_guard<std::mutex> sl (socketLock);

    if (! writeQueued (t))
        markLost();
    else if (writePending && elapsed (lastWriteProgress.load(), t) >= writeTimeOutMilliseconds)
        drop(); // a peer that takes nothing for this long is not reading
}

void LinkConnection::readAvailable()
{
    const auto handle = socketHandle.load();
    char buffer[16384];

    // A peer that sends without pause gets a share of the thread per wake, not all of it.
    for (int reads = 0; reads < 4 && connected; ++reads)
    {
        const auto result = ::recv (handle, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (result > 0)
        {
            consume (buffer, (size_t) result);
        }
        else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            return;
        }
        else if (! (result < 0 && errno == EINTR))
        {
            markLost(); // closed by the peer, or failed; a frame cut short is never delivered
            return;
        }
    }
}

void LinkConnection::consume (const char* data, size_t size)
{
    while (size > 0 && connected)
    {
        if (! readingPayload)
        {
            const auto n = juce::jmin (size, sizeof (header) - headerFill);
            std::memcpy (header + headerFill, data, n);
            headerFill += n;
            data += n;
            size -= n;

            if (headerFill < sizeof (header))
                return;

            headerFill = 0;
            const auto length = LinkMessages::readFrameHeader (header);

            if (! length)
            {
                markLost();
                return;
            }

            if (*length == 0)
                continue;

            frameBeingRead.setSize (*length);
            frameFill = 0;
            readingPayload = true;
        }
        else
        {
            const auto n = juce::jmin (size, frameBeingRead.getSize() - frameFill);
            std::memcpy (static_cast<char*> (frameBeingRead.getData()) + frameFill, data, n);
            frameFill += n;
            data += n;
            size -= n;

            if (frameFill < frameBeingRead.getSize())
                return;

            readingPayload = false;
            deliver (std::exchange (frameBeingRead, juce::MemoryBlock()));
        }
    }
}

void LinkConnection::deliver (juce::MemoryBlock frame)
{
    const auto b = std::atomic_load (&box);

    if (b == nullptr)
        return;

    const auto offer = inbox.offer (*b, std::move (frame));

    // Still attached when the inbox chose it, so alive until this round of the I/O thread ends.
    if (offer.shedConnection != nullptr)
        offer.shedConnection->drop();

    if (offer.announces)
        introduced = true;

    if (offer.accepted)
        inbox.requestDelivery();
    else
        drop();
}

//==============================================================================
LinkServer::LinkServer() : poller (LinkPoller::get()) {}

LinkServer::~LinkServer()
{
    stop();
}

bool LinkServer::beginWaitingForSocket (int portNumber, const juce::String& bindAddress)
{
    stop();

    sockaddr_in address;
    auto s = makeSocket (bindAddress, portNumber, address);

    if (! s.isValid())
        return false;

    const int one = 1;
    ::setsockopt (s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    if (::bind (s.get(), reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (s.get(), SOMAXCONN) != 0)
        return false;

    listener = std::move (s);
    spare.reset (::open ("/dev/null", O_RDONLY | O_CLOEXEC));
    paused = false;
    listening = true;
    watchToken = poller->add (listener.get(), *this);
    return true;
}

void LinkServer::stop()
{
    if (const auto token = std::exchange (watchToken, 0); token != 0)
        poller->remove (token);

    listener.reset();
    spare.reset();
    listening = false;
}

short LinkServer::eventsWanted (juce::uint32 t, int& timeOutMilliseconds)
{
    if (paused)
    {
        if (const auto left = elapsed (t, pausedUntil); left > 0)
        {
            timeOutMilliseconds = left;
            return 0;
        }

        paused = false;
    }

    return POLLIN;
}

void LinkServer::handleEvents (short, juce::uint32 t)
{
    if (paused)
        return;

    // A bounded number per wake, so that a stream of newcomers cannot hold the thread.
    for (int i = 0; i < 64; ++i)
    {
        LinkSocket accepted (::accept4 (listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));

        if (accepted.isValid())
        {
            setSocketOptions (accepted.get());
            acceptConnection (std::move (accepted));
            continue;
        }

        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;

        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;

        // Out of descriptors or memory: whoever waits is turned away, and
        // accepting pauses instead of failing again at once.
        if (errno == EMFILE || errno == ENFILE)
            turnAwayWaitingConnections();

        paused = true;
        pausedUntil = t + (juce::uint32) acceptPauseMilliseconds;
        return;
    }
}

void LinkServer::turnAwayWaitingConnections()
{
    if (! spare.isValid())
        return;

    spare.reset();

    for (int i = 0; i < 1024; ++i)
    {
        const auto handle = ::accept4 (listener.get(), nullptr, nullptr, SOCK_CLOEXEC);

        if (handle < 0)
            break;

        ::close (handle);
    }

    spare.reset (::open ("/dev/null", O_RDONLY | O_CLOEXEC));
}
