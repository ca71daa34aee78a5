#include "InterPluginConnection.h"

#include "LinkMessages.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <sys/resource.h>

namespace
{
const juce::String loopbackAddress ("127.0.0.1");
const juce::String noOwner ("none");

std::atomic<int> linkPort { InterPluginCommunication::defaultPort };

// When an instance of this process last left the network (a juce::Time::getMillisecondCounterHiRes value).
std::atomic<double> lastDeparture { std::numeric_limits<double>::lowest() };

// How long a relink still waits for the instances of this process that are leaving: 0 when none left lately.
int relinkWait()
{
    constexpr auto pause = InterPluginCommunication::relinkPauseMilliseconds;
    const auto since = juce::Time::getMillisecondCounterHiRes() - lastDeparture.load();
    return since < pause ? juce::jlimit (1, pause, (int) std::ceil (pause - since)) : 0;
}

// Applies an "Overlay" message to the processor's record, without broadcasting.
void applyOverlay (SelkarAudioProcessor& processor, const LinkMessages::Message& m)
{
    // The three under one hold of the lock, so that no reader sees half of it.
    processor.changeRecords ([&] (SelkarAudioProcessor::Records&)
    {
        processor.updateOverlayVisibility (m.open, false);
        processor.updateOverlayPosition ({ m.x, m.y }, false);
        processor.updateOverlayDimensions (m.overlayWidth, m.overlayHeight, false);
    });
}

std::optional<LinkMessages::Message> read (InterPluginCommunication& communication, const juce::MemoryBlock& payload)
{
    auto message = LinkMessages::parse (payload);

    if (! message)
        communication.noteDroppedFrame();

    return message;
}
} // namespace

//==============================================================================
InterPluginClientConnection::InterPluginClientConnection (InterPluginCommunication& owner) : communication (owner) {}

InterPluginClientConnection::~InterPluginClientConnection()
{
    disconnect();
}

// "NewConnection" goes out as soon as the socket connects (InterPluginCommunication::connectClient),
// before anything else this instance sends, so nothing is left to do here.
void InterPluginClientConnection::connectionMade() {}

void InterPluginClientConnection::connectionLost()
{
    communication.runCallback ([this] { communication.clientLost(); });
}

void InterPluginClientConnection::messageReceived (const juce::MemoryBlock& payload)
{
    communication.runCallback ([&] { receive (payload); });
}

void InterPluginClientConnection::receive (const juce::MemoryBlock& payload)
{
    const auto message = read (communication, payload);

    if (! message)
        return;

    auto& processor = communication.processor;
    const auto& m = *message;

    switch (m.kind)
    {
        case LinkMessages::Kind::overlay:
            if (m.sender != communication.uuid)
                applyOverlay (processor, m);
            break;

        case LinkMessages::Kind::overlayOwner:
            processor.changeRecords ([&] (SelkarAudioProcessor::Records& r) { r.overlayProperties.owner = m.uuid; });
            break;

        case LinkMessages::Kind::sourceProperties:
            if (m.sender != communication.uuid)
            {
                SourceProperties record;
                record.uuid = m.uuid;
                record.azimuth = (double) m.azimuth;
                record.elevation = (double) m.elevation;
                record.width = (double) m.width;
                record.trackName = m.trackName;
                record.trackColour = m.trackColour;
                processor.updateSourceProperties (record);
            }
            break;

        case LinkMessages::Kind::newConnection:
            if (m.uuid == communication.uuid)
                communication.clientWelcomed();
            processor.addSource (m.uuid);
            break;

        case LinkMessages::Kind::removeInstance:
            processor.removeSource (m.uuid);
            break;
    }
}

//==============================================================================
InterPluginConnection::InterPluginConnection (InterPluginCommunication& owner) : communication (owner) {}

InterPluginConnection::~InterPluginConnection()
{
    disconnect();
}

// The welcome waits for the peer's "NewConnection": only then is it known
// which records are its own, and a peer that never announces itself gets nothing.
void InterPluginConnection::connectionMade() {}

void InterPluginConnection::connectionLost()
{
    // This connection may be among those deleted: nothing here touches it afterwards.
    auto& c = communication;
    c.runCallback ([&c]
    {
        if (c.isServer)
            c.server.pruneLostConnections();
    });
}

void InterPluginConnection::messageReceived (const juce::MemoryBlock& payload)
{
    communication.runCallback ([&] { receive (payload); });
}

void InterPluginConnection::receive (const juce::MemoryBlock& payload)
{
    const auto message = read (communication, payload);

    if (! message)
        return;

    auto& c = communication;
    auto& processor = c.processor;
    auto& server = c.server;
    const auto& m = *message;

    switch (m.kind)
    {
        case LinkMessages::Kind::newConnection:
            if (! processor.isEditorBeingCreated() && server.announce (*this, m.uuid))
                server.sendToAll (payload);
            break;

        case LinkMessages::Kind::removeInstance:
            if (! processor.isEditorBeingCreated() && server.withdraw (*this, m.uuid))
                server.sendToAll (payload);
            break;

        case LinkMessages::Kind::sourceProperties:
            if (! processor.isEditorBeingCreated() && server.noteRecord (m.uuid, payload))
                server.sendToAll (payload);
            break;

        case LinkMessages::Kind::overlay:
        {
            const auto fromOwner = processor.withRecords ([&] (const SelkarAudioProcessor::Records& r)
            {
                return m.sender != c.uuid && m.sender == r.overlayProperties.owner.toString();
            });

            if (fromOwner)
            {
                applyOverlay (processor, m);
                c.broadcastOverlayProperties();
            }
            break;
        }

        case LinkMessages::Kind::overlayOwner:
        {
            const auto accepted = processor.changeRecords ([&] (SelkarAudioProcessor::Records& r)
            {
                if (r.overlayProperties.owner.toString() != noOwner && m.uuid != noOwner)
                    return false;
                r.overlayProperties.owner = m.uuid;
                return true;
            });

            if (accepted)
            {
                c.broadcastOverlayOwner();
                server.checkOwnerLater();
            }
            break;
        }
    }
}

//==============================================================================
InterPluginConnectionServer::InterPluginConnectionServer (InterPluginCommunication& owner) : communication (owner) {}

InterPluginConnectionServer::~InterPluginConnectionServer()
{
    closeAll (juce::Time::getMillisecondCounter());
}

bool InterPluginConnectionServer::startListening (int port)
{
    rlimit limit {};
    const auto quarter = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? (int) juce::jmin<rlim_t> (limit.rlim_cur / 4, InterPluginCommunication::maxConnections)
                             : InterPluginCommunication::maxConnections;
    connectionBound = juce::jmax (InterPluginCommunication::minConnections, quarter);
    strangerBound = juce::jmin (connectionBound.load(), InterPluginCommunication::maxStrangerConnections);

    if (! beginWaitingForSocket (port, loopbackAddress))
        return false;

    silenceCheck.start (500);
    checkOwnerLater();
    return true;
}

void InterPluginConnectionServer::closeAll (juce::uint32 flushDeadline)
{
    stop();
    silenceCheck.close();
    ownerCheck.close();

    // Closed outside the lock: closing waits for a callback of that connection still under way.
    juce::OwnedArray<InterPluginConnection> closing;

    {
        const juce::ScopedLock sl (connectionsLock);
        closing.swapWith (connections);
    }

    for (auto* connection : closing)
        connection->flush (flushDeadline);

    for (auto* connection : closing)
        connection->disconnect();

    // No callback runs any more: what the connections announced goes with them.
    announced.clear();
}

void InterPluginConnectionServer::acceptConnection (LinkSocket socket)
{
    ++accepted;

    if (communication.isClosing)
        return;

    const juce::ScopedLock sl (connectionsLock);

    // Beyond a bound a newcomer costs no more than being accepted and closed.
    // A peer counts as a stranger until the I/O thread has read its
    // announcement: instances that join together announce themselves at once,
    // long before the message thread gets to them.
    if (connections.size() >= connectionBound.load())
        return;

    const auto strangers = std::count_if (connections.begin(), connections.end(), [] (const InterPluginConnection* c)
    {
        return c->isConnected() && ! c->hasIntroduced();
    });

    if (strangers >= strangerBound.load())
        return;

    auto connection = std::make_unique<InterPluginConnection> (communication);
    connection->attachSocket (std::move (socket));
    connection->acceptedAt = juce::Time::getMillisecondCounter();
    connections.add (connection.get())->startReading();
    connection.release();
}

void InterPluginConnectionServer::dropSilentConnections()
{
    communication.runCallback ([this]
    {
        const auto now = juce::Time::getMillisecondCounter();
        const juce::ScopedLock sl (connectionsLock);

        // Not welcomed, and nothing of it waits to be handled: nothing that came
        // announced it. What the I/O thread has read but this thread has not
        // got round to (after a stall, the "NewConnection" of the hub's own
        // client, say) keeps a connection. Nothing announced means nothing to
        // forget for them.
        for (auto* connection : connections)
            if (! connection->welcomed && ! connection->hasFramesWaiting() && connection->isConnected()
                && (juce::int32) (now - connection->acceptedAt) >= InterPluginCommunication::silentConnectionLimitMilliseconds)
                connection->drop();
    });
}

void InterPluginConnectionServer::sendToAll (const juce::String& message)
{
    sendToAll (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

void InterPluginConnectionServer::sendToAll (const juce::MemoryBlock& payload)
{
    const juce::ScopedLock sl (connectionsLock);

    for (auto* connection : connections)
        if (connection->welcomed && connection->isConnected())
            connection->sendMessage (payload);
}

void InterPluginConnectionServer::pruneLostConnections()
{
    juce::OwnedArray<InterPluginConnection> lost;

    {
        const juce::ScopedLock sl (connectionsLock);

        for (int i = connections.size(); --i >= 0;)
            if (! connections.getUnchecked (i)->isConnected())
                lost.add (connections.removeAndReturn (i));
    }

    // A peer that went without "RemoveInstance" takes its records with it, for everyone.
    for (auto* connection : lost)
        forgetAnnouncementsOf (*connection);

    // Deleted outside the lock: deleting joins each connection's reader thread.
}

void InterPluginConnectionServer::forgetAnnouncementsOf (InterPluginConnection& connection)
{
    juce::StringArray gone;

    for (auto it = announced.begin(); it != announced.end();)
    {
        if (it->second.connection == &connection)
        {
            gone.add (it->first);
            it = announced.erase (it);
        }
        else
        {
            ++it;
        }
    }

    connection.numAnnounced = 0;

    for (const auto& uuid : gone)
    {
        sendToAll (LinkMessages::removeInstance (uuid));
        releaseOverlayOf (uuid);
    }
}

bool InterPluginConnectionServer::announce (InterPluginConnection& connection, const juce::String& uuid)
{
    const auto it = announced.find (uuid);

    if (it != announced.end() && (it->second.connection == &connection || it->second.connection->isConnected()))
        return false;

    if (connection.numAnnounced >= InterPluginCommunication::maxRecordsPerConnection)
    {
        drop (connection);
        return false;
    }

    if (it != announced.end())
    {
        auto* previous = it->second.connection;

        // Left behind by a connection that is gone but not yet pruned: a peer that came back takes it over.
        --previous->numAnnounced;
        it->second.connection = &connection;
        ++connection.numAnnounced;
    }
    else
    {
        if ((int) announced.size() >= InterPluginCommunication::maxRecordsInTotal)
        {
            drop (connection);
            return false;
        }

        auto& entry = announced[uuid];
        entry.connection = &connection;
        entry.order = ++announcements;
        ++connection.numAnnounced;
    }

    if (! connection.welcomed)
    {
        connection.welcomed = true;
        connection.admit();
        welcome (connection, uuid);
    }

    return true;
}

bool InterPluginConnectionServer::withdraw (InterPluginConnection& connection, const juce::String& uuid)
{
    const auto it = announced.find (uuid);

    if (it == announced.end() || it->second.connection != &connection)
        return false;

    announced.erase (it);
    --connection.numAnnounced;
    releaseOverlayOf (uuid);
    return true;
}

bool InterPluginConnectionServer::noteRecord (const juce::String& uuid, const juce::MemoryBlock& payload)
{
    const auto it = announced.find (uuid);

    if (it == announced.end())
        return false;

    it->second.lastRecord = payload;
    return true;
}

void InterPluginConnectionServer::drop (InterPluginConnection& connection)
{
    forgetAnnouncementsOf (connection);
    connection.drop();
}

void InterPluginConnectionServer::releaseOverlayOf (const juce::String& uuid)
{
    const auto released = communication.processor.changeRecords ([&] (SelkarAudioProcessor::Records& r)
    {
        if (r.overlayProperties.owner.toString() != uuid)
            return false;
        r.overlayProperties.owner = noOwner;
        return true;
    });

    // Sent outside the records' lock, to every connection, as the hub's other
    // notices are: the hub's own client may be among the connections just lost.
    if (released)
        sendToAll (communication.overlayOwnerMessage());
}

void InterPluginConnectionServer::checkOwnerLater()
{
    ownerMark = 0;
    ownerCheck.start (InterPluginCommunication::ownerGraceMilliseconds);
}

void InterPluginConnectionServer::releaseUnannouncedOwner()
{
    communication.runCallback ([this]
    {
        // The announcement of an owner that rejoined may have been read and
        // still wait for this thread (stalled by its host, say): what had
        // arrived when the grace ended is handled first, and the owner looked
        // at again a moment later. Not until the inbox is empty: steady
        // automation of other instances never leaves it so.
        auto& inbox = LinkInbox::process();

        if (ownerMark == 0)
            ownerMark = inbox.getLastSequence();

        if (inbox.waitsUpTo (ownerMark))
        {
            ownerCheck.start (ownerRecheckMilliseconds);
            return;
        }

        ownerCheck.stop();
        ownerMark = 0;
        const auto owner = communication.processor.withRecords ([] (const SelkarAudioProcessor::Records& r)
        {
            return r.overlayProperties.owner.toString();
        });

        if (owner != noOwner && announced.count (owner) == 0)
            releaseOverlayOf (owner);
    });
}

void InterPluginConnectionServer::welcome (InterPluginConnection& newcomer, const juce::String& newcomerId)
{
    // Only to the newcomer, and without a record of its own: an instance knows
    // its own values, and a copy of them here may be older than they are.
    std::vector<std::pair<juce::uint64, decltype (announced)::const_iterator>> others;

    for (auto it = announced.cbegin(); it != announced.cend(); ++it)
        if (it->first != newcomerId)
            others.emplace_back (it->second.order, it);

    std::sort (others.begin(), others.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

    newcomer.sendMessage (communication.overlayMessage());
    newcomer.sendMessage (communication.overlayOwnerMessage());

    for (const auto& other : others)
        newcomer.sendMessage (LinkMessages::newConnection (other.second->first));

    for (const auto& other : others)
    {
        const auto& [uuid, entry] = *other.second;

        // The hub's own broadcasts do not pass through here: its record comes from its processor.
        if (uuid == communication.uuid)
            newcomer.sendMessage (communication.processor.ownSourceMessage());
        else if (! entry.lastRecord.isEmpty())
            newcomer.sendMessage (entry.lastRecord);
    }
}

int InterPluginConnectionServer::getNumConnections() const
{
    const juce::ScopedLock sl (connectionsLock);
    return connections.size();
}

//==============================================================================
InterPluginCommunication::InterPluginCommunication (SelkarAudioProcessor& owner)
    : processor (owner),
      uuid (juce::Uuid().toDashedString().removeCharacters ("-").toLowerCase()),
      client (*this),
      server (*this)
{
}

InterPluginCommunication::~InterPluginCommunication()
{
    shutdown();
}

void InterPluginCommunication::shutdown()
{
    // From here on no callback starts; one under way (a re-election, say) ends first.
    isClosing = true;
    {
        const juce::ScopedLock waitForCallbacks (callbackLock);
    }
    reconnection.close();

    const auto message = LinkMessages::removeInstance (uuid);

    if (isServer)
    {
        if (! editorBeingCreated())
            server.sendToAll (message);
    }
    else if (client.isConnected())
    {
        client.sendMessage (message);
    }

    // What is still queued, this instance's "RemoveInstance" among it, gets a moment to go out.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) LinkConnection::writeTimeOutMilliseconds;
    client.flush (deadline);
    client.disconnect();
    server.closeAll (deadline);
    lastDeparture = juce::Time::getMillisecondCounterHiRes();
}

int InterPluginCommunication::getPort() noexcept { return linkPort.load(); }

void InterPluginCommunication::setPort (int newPort) noexcept { linkPort = newPort; }

void InterPluginCommunication::tryToMakeServer()
{
    // A hub that lost its own connection only rejoins itself: listening anew
    // would let another instance take the port meanwhile.
    if (! isServer)
        isServer = server.startListening (getPort());

    if (! client.isConnected())
        connectClient();
}

void InterPluginCommunication::clientLost()
{
    ++linksLost;
    reconnection.stop();
    reconnectionAttemptsLeft = reelectionAttempts;

    if (welcomed.exchange (false))
    {
        retryMilliseconds = 0;
        reconnection.start (relinkPauseMilliseconds);
    }
    else
    {
        retryLater();
    }
}

void InterPluginCommunication::clientWelcomed()
{
    welcomed = true;
    retryMilliseconds = 0;
}

void InterPluginCommunication::attemptToReconnect()
{
    reconnection.stop();

    if (isClosing || client.isConnected())
        return;

    // Others of this process are still leaving (a session closing, its hub
    // first): relinking now would make every survivor relink again when the
    // next hub goes.
    if (const auto wait = relinkWait(); wait > 0)
    {
        reconnection.start (wait);
        return;
    }

    tryToMakeServer();

    // Connected: the welcome or the loss of the connection says what follows.
    if (client.isConnected())
        return;

    if (--reconnectionAttemptsLeft <= 0)
        retryMilliseconds = longestRetryMilliseconds;

    retryLater();
}

void InterPluginCommunication::retryLater()
{
    retryMilliseconds = juce::jlimit (firstRetryMilliseconds, longestRetryMilliseconds, retryMilliseconds * 2);
    reconnection.start (retryMilliseconds);
}

void InterPluginCommunication::connectClient()
{
    // What this instance knew came from the hub it leaves: the new hub's
    // welcome and relays say who is still there, so no record of an instance
    // that went with the old hub stays behind.
    processor.clearSources();
    welcomed = false;

    // The identifier is announced before anything else leaves this instance, so
    // that no instance drops a record (a restored state, say) from a sender it
    // does not know yet; the record with the current values follows at once.
    if (client.connectToSocket (loopbackAddress, getPort(), connectTimeOutMilliseconds))
    {
        client.sendMessage (LinkMessages::newConnection (uuid));
        client.sendMessage (processor.ownSourceMessage());
    }
}

bool InterPluginCommunication::editorBeingCreated() const
{
    return processor.isEditorBeingCreated();
}

void InterPluginCommunication::sendToNetwork (const juce::String& message)
{
    if (isServer)
        server.sendToAll (message);
    else if (client.isConnected())
        client.sendMessage (message);
}

juce::String InterPluginCommunication::sourcePropertiesMessage (const SourceProperties& record) const
{
    return processor.withRecords ([&] (const SelkarAudioProcessor::Records&)
    {
        return LinkMessages::sourceProperties (uuid, record.uuid.toString(), record.azimuth.getValue(), record.elevation.getValue(),
                                               record.width.getValue(), record.trackName.toString(), record.trackColour.toString());
    });
}

juce::String InterPluginCommunication::overlayMessage() const
{
    return processor.withRecords ([this] (const SelkarAudioProcessor::Records& r)
    {
        const auto& o = r.overlayProperties;
        return LinkMessages::overlay (uuid, (bool) o.open.getValue(), (int) o.x.getValue(), (int) o.y.getValue(),
                                      (int) o.width.getValue(), (int) o.height.getValue());
    });
}

juce::String InterPluginCommunication::overlayOwnerMessage() const
{
    return processor.withRecords ([] (const SelkarAudioProcessor::Records& r)
    {
        return LinkMessages::overlayOwner (r.overlayProperties.owner.toString());
    });
}

void InterPluginCommunication::broadcastSourceProperties (const SourceProperties& record)
{
    if (! editorBeingCreated())
        sendToNetwork (sourcePropertiesMessage (record));
}

void InterPluginCommunication::broadcastOverlayProperties()
{
    if (! editorBeingCreated())
        sendToNetwork (overlayMessage());
}

void InterPluginCommunication::broadcastOverlayOwner()
{
    if (! editorBeingCreated() && client.isConnected())
        sendToNetwork (overlayOwnerMessage());
}
