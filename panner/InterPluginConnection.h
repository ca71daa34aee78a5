#pragma once

#include "LinkConnection.h"
#include "LinkMessages.h"
#include "MessageThreadTimer.h"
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
    void receive (const juce::MemoryBlock& payload);
};

// The hub's end of one client's connection.
class InterPluginConnection : public LinkConnection
{
public:
    explicit InterPluginConnection (InterPluginCommunication& owner);
    ~InterPluginConnection() override;

    InterPluginCommunication& communication;

    // What the hub knows of this peer: how many identifiers it announced
    // (message thread only), and whether it has had its welcome (set on the
    // message thread). Only a welcomed connection is sent what the hub
    // relays and broadcasts: until then its welcome, which tells it all that
    // is, would tell it again.
    int numAnnounced = 0;
    std::atomic<bool> welcomed { false };

    // When the hub took it (a juce::Time::getMillisecondCounter value): one
    // that has not announced itself a while later is let go.
    juce::uint32 acceptedAt = 0;

private:
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& payload) override;
    void receive (const juce::MemoryBlock& payload);
};

// The hub's listener and the connections it serves. The link's I/O thread adds
// connections (already connected, so that no prune can take one that is still
// being set up); the message thread walks and prunes them; both under one lock.
// The hub serves a quarter of the descriptors its process may open (the host's
// files come first), up to maxConnections; beyond that a newcomer is closed as
// soon as it is accepted, and it tries again later. Peers that have not
// announced themselves (nothing of theirs read yet) take no more than
// maxStrangerConnections of these places, and a connection that has not
// announced itself within silentConnectionLimit is let go, so that peers that
// only connect cannot fill the hub, nor its host, for long. What the link's I/O thread has read and the message thread has not yet
// handled counts for the connection: a message thread that stalls (a host busy
// loading a session) costs no connection its place.
//
// The hub also keeps which connection announced which identifier, with the
// last record relayed for it (message thread only): a connection may remove
// only what it announced, what a lost connection announced is removed for
// everyone, and a newcomer's welcome is built from it, complete even while
// the hub's own records still wait for their copies.
//
// An identifier that leaves (its "RemoveInstance", or its connection lost or
// dropped) takes the overlay with it when it owned it: the hub frees it and
// tells everyone, as the owner's editor would have. An owner that nobody has
// announced ownerGraceMilliseconds after this instance became the hub, or
// after its claim was accepted (one that lived in the old hub's process, or a
// made-up one), is freed the same way, as soon as what had reached the
// process by then has been handled: its announcement may wait there, but
// what others send meanwhile (steady automation) does not put it off.
class InterPluginConnectionServer : public LinkServer
{
public:
    explicit InterPluginConnectionServer (InterPluginCommunication& owner);
    ~InterPluginConnectionServer() override;

    // Listens on the port (true when it could), starts letting silent
    // connections go, and gives the overlay's owner time to rejoin.
    bool startListening (int port);

    // Sends the message over every served connection that is connected, in the order they were accepted.
    void sendToAll (const juce::String& message);
    void sendToAll (const juce::MemoryBlock& payload);

    // Removes and deletes every served connection that is no longer connected,
    // after telling the others that what it announced is gone.
    void pruneLostConnections();

    // Stops listening, then disconnects and deletes every served connection,
    // after giving what is queued for them until the deadline to go out.
    void closeAll (juce::uint32 flushDeadline);

    int getNumConnections() const;
    int getNumAnnounced() const { return (int) announced.size(); }

    // Every connection the hub has accepted while it listened, kept or turned away.
    int getNumAccepted() const noexcept { return accepted.load(); }

    // A connection's "NewConnection": false when it is refused (another live
    // connection's identifier, one already announced, or a bound passed, which
    // drops the connection). The first one a connection gets through earns it
    // its welcome.
    bool announce (InterPluginConnection& connection, const juce::String& uuid);

    // A connection's "RemoveInstance": true when the connection announced the
    // identifier (which then frees the overlay if it owned it).
    bool withdraw (InterPluginConnection& connection, const juce::String& uuid);

    // Keeps a relayed record as the newest of its source; false for an identifier nobody announced.
    bool noteRecord (const juce::String& uuid, const juce::MemoryBlock& payload);

    // Gives up on a connection that passed a bound.
    void drop (InterPluginConnection& connection);

    // The hub accepted a change of the overlay's owner: an owner nobody
    // announced is freed once it has had time to be.
    void checkOwnerLater();

    InterPluginCommunication& communication;

private:
    struct Announcement
    {
        InterPluginConnection* connection = nullptr;
        juce::MemoryBlock lastRecord;
        juce::uint64 order = 0; // a newcomer learns the others in the order they came
    };

    void acceptConnection (LinkSocket socket) override;
    void forgetAnnouncementsOf (InterPluginConnection& connection);
    void welcome (InterPluginConnection& newcomer, const juce::String& newcomerId);
    void dropSilentConnections();
    void releaseOverlayOf (const juce::String& uuid);
    void releaseUnannouncedOwner();

    juce::CriticalSection connectionsLock;
    juce::OwnedArray<InterPluginConnection> connections;
    MessageThreadTimer silenceCheck { [this] { dropSilentConnections(); } };
    MessageThreadTimer ownerCheck { [this] { releaseUnannouncedOwner(); } };
    std::atomic<juce::uint64> ownerMark { 0 }; // the inbox's last event when the grace ended; 0 before
    static constexpr int ownerRecheckMilliseconds = 20;
    std::atomic<int> connectionBound { 0 };
    std::atomic<int> strangerBound { 0 };
    std::atomic<int> accepted { 0 };

    std::map<juce::String, Announcement> announced;
    juce::uint64 announcements = 0;
};

// The instance's identifier and its place in the star of panner instances on
// 127.0.0.1: the first instance to listen on the port is the hub, and every
// instance, the hub included, connects to it as a client.
class InterPluginCommunication
{
public:
    explicit InterPluginCommunication (SelkarAudioProcessor& owner);
    ~InterPluginCommunication();

    // Listens on the port if it can (a hub keeps listening), then connects the
    // client if it is not connected.
    void tryToMakeServer();

    // Any thread (the one destroying the instance): leaves the network for
    // good. Once no link callback of this instance runs any more, nor can
    // start, the others are told that it goes ("RemoveInstance"), and every
    // connection is closed. Afterwards nothing of the link reaches the processor.
    void shutdown();

    // Message thread: runs a link callback of this instance (of its
    // connections or its timers) unless it is leaving. Callbacks run one at a
    // time under the callbacks' lock, which shutdown takes to wait for one under way.
    template <typename Function>
    void runCallback (Function&& function)
    {
        const juce::ScopedLock sl (callbackLock);

        if (! isClosing)
            std::forward<Function> (function)();
    }

    // After the client's connection to the hub was lost, the hub's own client
    // too: a connection that had been welcomed lost its hub (or, in the hub,
    // a bound cut it), and the client relinks after relinkPause, counted from
    // the last instance of this process that left the network, so that a
    // session closing (its hub among the first to go) ends in one re-election
    // instead of one per instance. One the hub let go before its welcome was
    // refused (a full hub), and the next attempt waits, the longer the more
    // often that happens, so that neither side spins; it goes on trying, as
    // does one that finds nobody to reach (the old hub's port is still going
    // away, or this process has no descriptor left), at the longest interval
    // once the first attempts have failed.
    void clientLost();

    // The hub relayed this instance's own announcement: it is in.
    void clientWelcomed();

    void broadcastSourceProperties (const SourceProperties& record);
    void broadcastOverlayProperties();
    void broadcastOverlayOwner();

    // The messages the broadcasts send, built from the processor's records.
    juce::String sourcePropertiesMessage (const SourceProperties& record) const;
    juce::String overlayMessage() const;
    juce::String overlayOwnerMessage() const;

    // Sends to every served connection in the hub, else over the client.
    void sendToNetwork (const juce::String& message);

    // The product's port is 2037; tests choose their own before building instances.
    static int getPort() noexcept;
    static void setPort (int newPort) noexcept;

    static constexpr int defaultPort = 2037;
    static constexpr int connectTimeOutMilliseconds = 500;

    SelkarAudioProcessor& processor;
    const juce::String uuid;
    std::atomic<bool> isServer { false };
    std::atomic<bool> isClosing { false };

private:
    juce::CriticalSection callbackLock; // outlives the connections and timers whose callbacks take it

public:
    InterPluginClientConnection client;
    InterPluginConnectionServer server;

    // Frames that carried no readable message.
    int getNumDroppedFrames() const noexcept { return droppedFrames.load(); }
    void noteDroppedFrame() noexcept { ++droppedFrames; }

    // How often the client's connection to the hub was lost.
    int getNumLinksLost() const noexcept { return linksLost.load(); }

    // An instance's connection announces one identifier, its own, as it
    // connects; everything else it learns comes from the hub. A connection
    // that announces a second one is making them up and is dropped.
    static constexpr int maxRecordsPerConnection = 1;

    // The hub serves at most a quarter of the descriptors its process may open
    // (the host's files come first: 256 instances under the usual limit of
    // 1024, all of this with 4096), and never fewer than minConnections. Peers
    // that have not announced themselves hold no more than
    // maxStrangerConnections places at once.
    static constexpr int maxConnections = LinkInbox::maxSessionInstances;
    static constexpr int minConnections = 8;
    static constexpr int maxStrangerConnections = 256;

    // What all peers together may make an instance keep: as many as the hub serves.
    static constexpr int maxRecordsInTotal = maxConnections * maxRecordsPerConnection;

    // A real instance announces itself the moment it connects.
    static constexpr int silentConnectionLimitMilliseconds = 4000;

    // Longer than a host takes between two destroys when it closes a session.
    static constexpr int relinkPauseMilliseconds = 100;

    // How long a new hub gives the overlay's owner to rejoin it, and a claimed
    // owner to be announced, before taking it for gone: longer than a
    // re-election takes (a relink pause, then retries from firstRetryMilliseconds).
    static constexpr int ownerGraceMilliseconds = 1000;

    static constexpr int reelectionAttempts = 20;
    static constexpr int firstRetryMilliseconds = 100;
    static constexpr int longestRetryMilliseconds = 4000;

private:
    void connectClient();
    void attemptToReconnect();
    void retryLater();
    bool editorBeingCreated() const;

    // Message thread only, but for welcomed, which a host's thread clears when it connects.
    int reconnectionAttemptsLeft = 0;
    int retryMilliseconds = 0;
    std::atomic<bool> welcomed { false };
    MessageThreadTimer reconnection { [this] { runCallback ([this] { attemptToReconnect(); }); } };
    std::atomic<int> droppedFrames { 0 };
    std::atomic<int> linksLost { 0 };

    JUCE_DECLARE_NON_COPYABLE (InterPluginCommunication)
};
