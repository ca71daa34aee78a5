#pragma once

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "SourceProperties.h"

#include <atomic>
#include <map>

class SelkarAudioProcessor;
class InterPluginCommunication;

// An instance's connection to the hub.
class InterPluginClientConnection : public LinkConnection
{
public:
    explicit InterPluginClientConnection (InterPluginCommunication& owner);
    ~InterPluginClientConnection() override;

    InterPluginCommunication& communication;

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
};

// The hub's end of one client's connection.
class InterPluginConnection : public LinkConnection
{
public:
    explicit InterPluginConnection (InterPluginCommunication& owner);
    ~InterPluginConnection() override;

    InterPluginCommunication& communication;

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
};

// The hub's listener and the connections it serves. The listening thread adds
// connections (already connected, so that no prune can take one that is still
// being set up); the message thread walks and prunes them; both under one lock.
class InterPluginConnectionServer : public LinkServer
{
public:
    explicit InterPluginConnectionServer (InterPluginCommunication& owner);
    ~InterPluginConnectionServer() override;

    // Sends the message over every served connection that is connected, in the order they were accepted.
    void sendToAll (const juce::String& message);
    void sendToAll (const juce::MemoryBlock& payload);

    // Removes and deletes every served connection that is no longer connected.
    void pruneLostConnections();

    // Stops listening, then disconnects and deletes every served connection.
    void closeAll();

    int getNumConnections() const;

    // What the hub has relayed, so that a newcomer's welcome is complete even
    // while the hub's own records still wait for their copies: a relay that
    // went out just before the newcomer was accepted would otherwise never
    // reach it. Message thread only.
    // For the same reason the hub's records may still hold an instance whose
    // removal it has already relayed; such a record is left out of a welcome.
    void noteRelayed (const LinkMessages::Message& message, const juce::MemoryBlock& payload);
    void sendRelayedRecordsMissingFrom (const SelkarAudioProcessor& processor);
    bool wasRemoved (const juce::String& uuid) const { return removedIds.contains (uuid); }

    InterPluginCommunication& communication;

private:
    void acceptConnection (std::unique_ptr<juce::StreamingSocket> socket) override;

    juce::CriticalSection connectionsLock;
    juce::OwnedArray<InterPluginConnection> connections;

    juce::StringArray relayedIds, removedIds;
    std::map<juce::String, juce::MemoryBlock> lastRelayedRecords;
};

// The instance's identifier and its place in the star of panner instances on
// 127.0.0.1: the first instance to listen on the port is the hub, and every
// instance, the hub included, connects to it as a client.
class InterPluginCommunication
{
public:
    explicit InterPluginCommunication (SelkarAudioProcessor& owner);
    ~InterPluginCommunication();

    // Listens on the port if it can, then connects the client if it is not connected.
    void tryToMakeServer();

    // Leaves the network for good: no re-election, no new connections, every
    // connection closed. Afterwards no callback reaches the processor.
    void shutdown();

    // Re-election after the hub's connection was lost. When the old hub's
    // process is still going down, its port can neither be bound nor reached
    // for a moment: the attempt is then repeated a few times instead of
    // leaving the instance alone for good.
    void reelect();

    void broadcastSourceProperties (const SourceProperties& record);
    void broadcastOverlayProperties();
    void broadcastOverlayOwner();
    void broadcastAllConnectUuids();

    // Sends to every served connection in the hub, else over the client.
    void sendToNetwork (const juce::String& message);

    // The product's port is 2037; tests choose their own before building instances.
    static int getPort() noexcept;
    static void setPort (int newPort) noexcept;

    static constexpr int defaultPort = 2037;
    static constexpr int connectTimeOutMilliseconds = 500;
    static constexpr int serverStopTimeOutMilliseconds = 4000;

    SelkarAudioProcessor& processor;
    const juce::String uuid;
    bool isServer = false;
    InterPluginClientConnection client;
    InterPluginConnectionServer server;
    std::atomic<bool> isClosing { false };

    static constexpr int reelectionAttempts = 20;
    static constexpr int reelectionRetryMilliseconds = 100;

private:
    class ReelectionRetry : private juce::Timer
    {
    public:
        explicit ReelectionRetry (InterPluginCommunication& c) : communication (c) {}
        ~ReelectionRetry() override { stopTimer(); }

        void schedule();
        void cancel();

    private:
        void timerCallback() override;

        InterPluginCommunication& communication;
        int attemptsLeft = 0;
    };

    void connectClient();
    bool editorBeingCreated() const;

    ReelectionRetry reelectionRetry { *this };

    JUCE_DECLARE_NON_COPYABLE (InterPluginCommunication)
};
