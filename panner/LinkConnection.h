#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

// One framed TCP connection between panner instances, written on JUCE's
// sockets instead of juce::InterprocessConnection, whose reader allocates
// whatever length a peer announces and delivers truncated payloads. Frames
// are those of LinkMessages; a bad magic number, an oversize length or a frame
// cut short closes the connection and reports it lost. Callbacks arrive on the
// message thread; writes never raise SIGPIPE and give up after a time-out.
class LinkConnection
{
public:
    LinkConnection();
    virtual ~LinkConnection();

    // Connects and starts reading; connectionMade follows on the message thread.
    bool connectToSocket (const juce::String& hostName, int portNumber, int timeOutMilliseconds);

    // For a socket accepted by a LinkServer: attachSocket makes the connection
    // count as connected, startReading posts connectionMade and starts the reader.
    void attachSocket (std::unique_ptr<juce::StreamingSocket> socket);
    void startReading();

    // Closes the socket on purpose and stops the reader (timeout -1 waits as
    // long as it takes). Callbacks of this connection still queued are dropped
    // and no connectionLost follows.
    void disconnect (int timeOutMilliseconds = -1);

    bool isConnected() const noexcept { return connected.load(); }

    // Gives up on a peer that costs too much: frames of it not yet delivered
    // are discarded, and connectionLost follows on the message thread.
    void drop();

    // Received frames waiting for the message thread, at most: a peer that
    // sends faster than they are handled is dropped.
    static constexpr int maxPendingFrames = 8192;
    static constexpr size_t maxPendingBytes = 4 * 1024 * 1024;

    // Sends one frame; false (and the connection closed) when it could not be
    // written completely within the write time-out.
    bool sendMessage (const juce::MemoryBlock& payload);
    bool sendMessage (const juce::String& message);

    static constexpr int writeTimeOutMilliseconds = 1000;

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

private:
    struct Reader;
    struct CallbackTarget;

    void readFrames();
    void markLost();
    template <typename Callback>
    void post (Callback&& callback);

    std::unique_ptr<Reader> reader;
    std::shared_ptr<CallbackTarget> callbackTarget;

    std::mutex socketLock; // held while writing and while the socket is replaced
    std::unique_ptr<juce::StreamingSocket> socket;
    std::atomic<int> socketHandle { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> dropped { false };
    std::atomic<int> pendingFrames { 0 };
    std::atomic<size_t> pendingBytes { 0 };

    JUCE_DECLARE_NON_COPYABLE (LinkConnection)
};

// Listens on one address and port and hands each accepted socket to
// acceptConnection on the listening thread.
class LinkServer : private juce::Thread
{
public:
    LinkServer();
    ~LinkServer() override;

    // Starts listening (address reuse on, the system's backlog); false when the
    // port cannot be bound.
    bool beginWaitingForSocket (int portNumber, const juce::String& bindAddress);

    // Stops the listening thread, waiting up to the given time, and closes the socket.
    void stop (int timeOutMilliseconds = 4000);

    bool isListening() const noexcept { return listening.load(); }

protected:
    // Takes the accepted socket (or leaves it, which closes it). Runs on the listening thread.
    virtual void acceptConnection (std::unique_ptr<juce::StreamingSocket> socket) = 0;

private:
    void run() override;

    std::unique_ptr<juce::StreamingSocket> listener;
    std::atomic<bool> listening { false };

    JUCE_DECLARE_NON_COPYABLE (LinkServer)
};
