#include "InterPluginConnection.h"

#include "LinkMessages.h"
#include "PluginProcessor.h"

namespace
{
const juce::String loopbackAddress ("127.0.0.1");
const juce::String noOwner ("none");

std::atomic<int> linkPort { InterPluginCommunication::defaultPort };

// Applies an "Overlay" message to the processor's record, without broadcasting.
void applyOverlay (SelkarAudioProcessor& processor, const LinkMessages::Message& m)
{
    processor.updateOverlayVisibility (m.open, false);
    processor.updateOverlayPosition ({ m.x, m.y }, false);
    processor.updateOverlayDimensions (m.overlayWidth, m.overlayHeight, false);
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
    if (! communication.isServer && ! communication.isClosing)
        communication.reelect();
}

void InterPluginClientConnection::messageReceived (const juce::MemoryBlock& payload)
{
    const auto message = LinkMessages::parse (payload);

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
            processor.overlayProperties.owner = m.uuid;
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
            if (processor.findSource (m.uuid) < 0)
            {
                auto* record = processor.sources.add (new SourceProperties());
                record->uuid = m.uuid;
                processor.numSources = processor.sources.size();
            }
            break;

        case LinkMessages::Kind::removeInstance:
            if (const auto index = processor.findSource (m.uuid); index >= 0)
            {
                processor.sources.remove (index);
                processor.numSources = processor.sources.size();
            }
            break;
    }
}

//==============================================================================
InterPluginConnection::InterPluginConnection (InterPluginCommunication& owner) : communication (owner) {}

InterPluginConnection::~InterPluginConnection()
{
    disconnect();
}

void InterPluginConnection::connectionMade()
{
    auto& c = communication;
    auto& processor = c.processor;

    c.broadcastOverlayProperties();
    c.broadcastOverlayOwner();
    c.broadcastAllConnectUuids();

    for (auto* record : processor.sources)
        if (! c.server.wasRemoved (record->uuid.toString()))
            c.broadcastSourceProperties (record->uuid.toString() == c.uuid ? processor.ownSource : *record);

    if (! processor.editorBeingCreated)
        c.server.sendRelayedRecordsMissingFrom (processor);
}

void InterPluginConnection::connectionLost()
{
    // This connection may be among those deleted: nothing here touches it afterwards.
    if (communication.isServer)
        communication.server.pruneLostConnections();
}

void InterPluginConnection::messageReceived (const juce::MemoryBlock& payload)
{
    const auto message = LinkMessages::parse (payload);

    if (! message)
        return;

    auto& c = communication;
    auto& processor = c.processor;
    const auto& m = *message;

    switch (m.kind)
    {
        case LinkMessages::Kind::sourceProperties:
        case LinkMessages::Kind::newConnection:
        case LinkMessages::Kind::removeInstance:
            if (! processor.editorBeingCreated)
            {
                c.server.noteRelayed (m, payload);
                c.server.sendToAll (payload);
            }
            break;

        case LinkMessages::Kind::overlay:
            if (m.sender != c.uuid && m.sender == processor.overlayProperties.owner.toString())
            {
                applyOverlay (processor, m);
                c.broadcastOverlayProperties();
            }
            break;

        case LinkMessages::Kind::overlayOwner:
            if (processor.overlayProperties.owner.toString() == noOwner || m.uuid == noOwner)
            {
                processor.overlayProperties.owner = m.uuid;
                c.broadcastOverlayOwner();
            }
            break;
    }
}

//==============================================================================
InterPluginConnectionServer::InterPluginConnectionServer (InterPluginCommunication& owner) : communication (owner) {}

InterPluginConnectionServer::~InterPluginConnectionServer()
{
    closeAll();
}

void InterPluginConnectionServer::closeAll()
{
    stop (InterPluginCommunication::serverStopTimeOutMilliseconds);

    // Closed outside the lock: closing waits for a callback of that connection still under way.
    juce::OwnedArray<InterPluginConnection> closing;

    {
        const juce::ScopedLock sl (connectionsLock);
        closing.swapWith (connections);
    }

    for (auto* connection : closing)
        connection->disconnect();
}

void InterPluginConnectionServer::acceptConnection (std::unique_ptr<juce::StreamingSocket> socket)
{
    if (communication.isClosing)
        return;

    auto connection = std::make_unique<InterPluginConnection> (communication);
    connection->attachSocket (std::move (socket));

    const juce::ScopedLock sl (connectionsLock);
    connections.add (connection.get())->startReading();
    connection.release();
}

void InterPluginConnectionServer::sendToAll (const juce::String& message)
{
    sendToAll (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

void InterPluginConnectionServer::sendToAll (const juce::MemoryBlock& payload)
{
    const juce::ScopedLock sl (connectionsLock);

    for (auto* connection : connections)
        if (connection->isConnected())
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

    // Deleted outside the lock: deleting joins each connection's reader thread.
}

void InterPluginConnectionServer::noteRelayed (const LinkMessages::Message& m, const juce::MemoryBlock& payload)
{
    switch (m.kind)
    {
        case LinkMessages::Kind::newConnection:
            relayedIds.addIfNotAlreadyThere (m.uuid);
            break;

        case LinkMessages::Kind::removeInstance:
            relayedIds.removeString (m.uuid);
            removedIds.addIfNotAlreadyThere (m.uuid);
            lastRelayedRecords.erase (m.uuid);
            break;

        case LinkMessages::Kind::sourceProperties:
            if (relayedIds.contains (m.uuid))
                lastRelayedRecords[m.uuid] = payload;
            break;

        case LinkMessages::Kind::overlay:
        case LinkMessages::Kind::overlayOwner:
            break;
    }
}

void InterPluginConnectionServer::sendRelayedRecordsMissingFrom (const SelkarAudioProcessor& processor)
{
    for (const auto& id : relayedIds)
    {
        if (processor.findSource (id) >= 0)
            continue;

        sendToAll (LinkMessages::newConnection (id));

        if (const auto record = lastRelayedRecords.find (id); record != lastRelayedRecords.end())
            sendToAll (record->second);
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
    isClosing = true;
    reelectionRetry.cancel();
    client.disconnect();
    server.closeAll();
}

int InterPluginCommunication::getPort() noexcept { return linkPort.load(); }

void InterPluginCommunication::setPort (int newPort) noexcept { linkPort = newPort; }

void InterPluginCommunication::tryToMakeServer()
{
    server.stop (serverStopTimeOutMilliseconds);
    isServer = server.beginWaitingForSocket (getPort(), loopbackAddress);

    if (! client.isConnected())
        connectClient();
}

void InterPluginCommunication::reelect()
{
    reelectionRetry.cancel();
    tryToMakeServer();

    if (! isServer && ! client.isConnected())
        reelectionRetry.schedule();
}

void InterPluginCommunication::ReelectionRetry::schedule()
{
    attemptsLeft = reelectionAttempts;
    startTimer (reelectionRetryMilliseconds);
}

void InterPluginCommunication::ReelectionRetry::cancel()
{
    attemptsLeft = 0;
    stopTimer();
}

void InterPluginCommunication::ReelectionRetry::timerCallback()
{
    if (communication.isClosing || communication.isServer || communication.client.isConnected() || --attemptsLeft < 0)
    {
        stopTimer();
        return;
    }

    communication.tryToMakeServer();
}

void InterPluginCommunication::connectClient()
{
    // The identifier is announced before anything else leaves this instance, so
    // that no instance drops a record (a restored state, say) from a sender it
    // does not know yet.
    if (client.connectToSocket (loopbackAddress, getPort(), connectTimeOutMilliseconds))
        client.sendMessage (LinkMessages::newConnection (uuid));
}

bool InterPluginCommunication::editorBeingCreated() const
{
    return processor.editorBeingCreated;
}

void InterPluginCommunication::sendToNetwork (const juce::String& message)
{
    if (isServer)
        server.sendToAll (message);
    else if (client.isConnected())
        client.sendMessage (message);
}

void InterPluginCommunication::broadcastSourceProperties (const SourceProperties& record)
{
    if (editorBeingCreated())
        return;

    sendToNetwork (LinkMessages::sourceProperties (uuid, record.uuid.toString(), record.azimuth.getValue(),
                                                   record.elevation.getValue(), record.width.getValue(),
                                                   record.trackName.toString(), record.trackColour.toString()));
}

void InterPluginCommunication::broadcastOverlayProperties()
{
    if (editorBeingCreated())
        return;

    const auto& o = processor.overlayProperties;
    sendToNetwork (LinkMessages::overlay (uuid, (bool) o.open.getValue(), (int) o.x.getValue(), (int) o.y.getValue(),
                                          (int) o.width.getValue(), (int) o.height.getValue()));
}

void InterPluginCommunication::broadcastOverlayOwner()
{
    if (editorBeingCreated() || ! client.isConnected())
        return;

    sendToNetwork (LinkMessages::overlayOwner (processor.overlayProperties.owner.toString()));
}

void InterPluginCommunication::broadcastAllConnectUuids()
{
    if (editorBeingCreated() || processor.sources.isEmpty())
        return;

    for (auto* record : processor.sources)
        if (! server.wasRemoved (record->uuid.toString()))
            server.sendToAll (LinkMessages::newConnection (record->uuid.toString()));
}
