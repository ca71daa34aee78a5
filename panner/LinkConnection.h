#pragma once

#include "LinkInbox.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class LinkPoller;

// An open socket descriptor, closed when it goes.
class LinkSocket
{
public:
    LinkSocket() = default;
    explicit LinkSocket (int handle) noexcept : fd (handle) {}
    LinkSocket (LinkSocket&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    LinkSocket& operator= (LinkSocket&& other) noexcept;
    ~LinkSocket() { reset(); }

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }
    void reset (int newHandle = -1) noexcept;

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (LinkSocket)
};

// What the link's one I/O thread waits on. It calls eventsWanted before each
// wait (0: nothing for now; a time-out of 0 or more asks to be called again
// that many milliseconds later) and handleEvents when the events came or the
// time ran out, never both at once, and never again once it has been removed.
class LinkWatched
{
public:
    virtual short eventsWanted (juce::uint32 now, int& timeOutMilliseconds) = 0;
    virtual void handleEvents (short events, juce::uint32 now) = 0;

protected:
    // Never deleted through this interface. Trivial, so that destroying a
    // connection makes no call to it that the undefined-behaviour checker
    // must look up: that look-up needs descriptors of its own, and a host
    // that has used them all up would have the checker end the process.
    ~LinkWatched() = default;
};

// One framed TCP connection between panner instances, written on plain sockets
// instead of juce::InterprocessConnection, whose reader allocates whatever
// length a peer announces and delivers truncated payloads. Frames are those of
// LinkMessages; a bad magic number, an oversize length or a frame cut short
// closes the connection and reports it lost. Callbacks arrive on the message
// thread.
//
// All connections and listeners of a process are served by one thread that
// waits on all of them at once, so a peer costs a descriptor and a few
// buffers, not a thread. Writes never block the caller: what the socket does
// not take at once waits for that thread, and a peer that takes nothing for
// the write time-out, or lets too much pile up, is dropped. Writes never raise SIGPIPE.
class LinkConnection : private LinkWatched
{
public:
    LinkConnection();
    virtual ~LinkConnection();

    // Connects to a numeric IPv4 address and starts reading; connectionMade follows on the message thread.
    bool connectToSocket (const juce::String& hostName, int portNumber, int timeOutMilliseconds);

    // For a socket accepted by a LinkServer: attachSocket makes the connection
    // count as connected (the peer a stranger until admitted), startReading
    // posts connectionMade and starts reading.
    void attachSocket (LinkSocket socket, bool admitted = false);
    void startReading();

    // Closes the socket on purpose; what is still queued is not written (see
    // flush). Callbacks of this connection still queued are dropped and no
    // connectionLost follows. It waits for a callback of this connection under
    // way on another thread, and takes no lock otherwise: so on the message
    // thread, where every callback runs, it may be called holding the
    // instance's callback lock (a callback under way there is further up the
    // same stack, one that closes or deletes its own connection).
    void disconnect();

    // Waits until what is queued has been written or the deadline (a
    // juce::Time::getMillisecondCounter value) has passed; true when nothing is left.
    bool flush (juce::uint32 deadline);

    bool isConnected() const noexcept { return connected.load(); }

    // Any thread: true while frames that the link's I/O thread has read from
    // the peer wait for the message thread.
    bool hasFramesWaiting() const;

    // Gives up on a peer that costs too much: frames of it not yet delivered
    // are discarded, and connectionLost follows on the message thread.
    void drop();

    // The peer has announced itself: from now on its frames no longer count
    // among those of strangers (below). A connection this side opened counts
    // as announced from the start.
    void admit();

    // Any thread: the link's I/O thread has read an announcement
    // ("NewConnection") from the peer, which the message thread may not have
    // handled yet.
    bool hasIntroduced() const noexcept { return introduced.load(); }

    // What the link's I/O thread has read waits in the process's LinkInbox,
    // which merges and sheds by its rules and hands it to the message thread.

    // Queues one frame; false when the connection is closed, or when the peer
    // has let more than maxQueuedBytes pile up, or the process's connections
    // more than maxProcessQueuedBytes with this one furthest behind (it is then dropped).
    bool sendMessage (const juce::MemoryBlock& message);
    bool sendMessage (const juce::String& message);

    static constexpr int writeTimeOutMilliseconds = 1000;

    // What waits to be written: per connection, a burst of the longest
    // records about a full session, which a hub out of a stall relays to
    // each; for the process, beyond which the connection furthest behind goes.
    static constexpr size_t maxQueuedBytes = 4 * 1024 * 1024;
    static constexpr size_t maxProcessQueuedBytes = 32 * 1024 * 1024;

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

private:
    friend class LinkInbox;

    // On the message thread, from the inbox's delivery.
    static void handOver (LinkConnection& connection, LinkInbox::Kind kind, const juce::MemoryBlock& payload);

    short eventsWanted (juce::uint32 now, int& timeOutMilliseconds) override;
    void handleEvents (short events, juce::uint32 now) override;

    void readAvailable();
    void consume (const char* data, size_t size);
    void deliver (juce::MemoryBlock frame);
    bool writeQueued (juce::uint32 now); // with socketLock held; false when the socket failed
    void markLost();

    const std::shared_ptr<LinkPoller> poller;
    LinkInbox& inbox;
    std::atomic<juce::uint64> watchToken { 0 };
    std::shared_ptr<LinkInbox::Box> box; // read and replaced atomically: this socket's share of the inbox

    std::mutex socketLock; // held while writing and while the socket is replaced
    LinkSocket socket;
    std::atomic<int> socketHandle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> dropped { false };
    std::atomic<bool> introduced { false };

    // Written on the I/O thread while connected, and by the caller under socketLock.
    std::vector<char> queued;
    size_t queuedStart = 0;
    std::atomic<juce::uint32> lastWriteProgress { 0 };
    std::atomic<bool> writePending { false };

    // The frame being read, on the I/O thread only.
    juce::uint8 header[8] {};
    size_t headerFill = 0;
    juce::MemoryBlock frameBeingRead;
    size_t frameFill = 0;
    bool readingPayload = false;

    JUCE_DECLARE_NON_COPYABLE (LinkConnection)
};

// Listens on one address and port and hands each accepted socket to
// acceptConnection on the link's I/O thread. When the process runs out of
// descriptors, the connections waiting to be accepted are turned away and
// accepting pauses for a moment instead of spinning.
class LinkServer : private LinkWatched
{
public:
    LinkServer();
    virtual ~LinkServer();

    // Starts listening on a numeric IPv4 address (address reuse on, the
    // system's backlog); false when the port cannot be bound.
    bool beginWaitingForSocket (int portNumber, const juce::String& bindAddress);

    // Stops listening; no acceptConnection runs once it returns.
    void stop();

    bool isListening() const noexcept { return listening.load(); }

    static constexpr int acceptPauseMilliseconds = 250;

protected:
    // Takes the accepted socket (or leaves it, which closes it). Runs on the link's I/O thread.
    virtual void acceptConnection (LinkSocket socket) = 0;

private:
    short eventsWanted (juce::uint32 now, int& timeOutMilliseconds) override;
    void handleEvents (short events, juce::uint32 now) override;
    void turnAwayWaitingConnections();

    const std::shared_ptr<LinkPoller> poller;
    juce::uint64 watchToken = 0;
    LinkSocket listener;
    LinkSocket spare; // given up for a moment to accept, and close, what waits when descriptors run out
    std::atomic<bool> listening { false };

    // On the I/O thread only.
    bool paused = false;
    juce::uint32 pausedUntil = 0;

    JUCE_DECLARE_NON_COPYABLE (LinkServer)
};
