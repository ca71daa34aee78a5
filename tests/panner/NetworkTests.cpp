#include "LinkMessages.h"
#include "PannerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace panner_test;

namespace
{
struct PannerNetwork : public ::testing::Test
{
    ScopedLinkPort linkPort;
};

bool hasRecordsOf (SelkarAudioProcessor& p, std::initializer_list<SelkarAudioProcessor*> instances)
{
    if (p.sources.size() != (int) instances.size() || (int) p.numSources.getValue() != (int) instances.size())
        return false;

    for (auto* other : instances)
        if (findRecord (p, other->communication.uuid) == nullptr)
            return false;

    return true;
}

bool allHaveRecordsOf (std::initializer_list<SelkarAudioProcessor*> instances)
{
    for (auto* p : instances)
        if (! hasRecordsOf (*p, instances))
            return false;

    return true;
}

double recordValue (SelkarAudioProcessor& p, const juce::String& uuid, juce::Value SourceProperties::*member)
{
    auto* record = findRecord (p, uuid);
    return record != nullptr ? (double) (record->*member).getValue() : std::nan ("");
}

// A peer that speaks raw bytes to the hub.
class RawPeer
{
public:
    explicit RawPeer (int port, int receiveBufferSize = 0)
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

    ~RawPeer() { close(); }

    void close()
    {
        if (handle >= 0)
            ::close (std::exchange (handle, -1));
    }

    void send (const void* data, size_t size) { ::send (handle, data, size, MSG_NOSIGNAL); }
    void send (const juce::MemoryBlock& block) { send (block.getData(), block.getSize()); }
    void sendMessage (const juce::String& text) { send (LinkMessages::encodeFrame (text)); }
    void sendHeader (juce::uint32 magic, juce::uint32 length)
    {
        const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic), juce::ByteOrder::swapIfBigEndian (length) };
        send (header, sizeof (header));
    }
    void endWriting() { ::shutdown (handle, SHUT_WR); }

    // Reads whatever the hub sends; true once the hub has closed the connection.
    bool closedByHub (int timeoutMilliseconds = 5000)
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

    int handle = -1;
    bool connected = false;
};

const juce::String strangerId ("00000000000000000000000000000abc");
} // namespace

TEST_F (PannerNetwork, InstancesLinkThroughTheFirstOne)
{
    auto a = makePanner();
    EXPECT_TRUE (a->communication.isServer);
    ASSERT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));

    auto b = makePanner();
    auto c = makePanner();
    EXPECT_FALSE (b->communication.isServer);
    EXPECT_FALSE (c->communication.isServer);
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    EXPECT_EQ (a->communication.server.getNumConnections(), 3);

    // A parameter change travels to the others; the instance's own record does not follow its own broadcast.
    const auto ownRecordBefore = findRecord (*b, b->communication.uuid)->azimuth.getValue();
    setParameter (*b, "azimuth", 33.0f);
    EXPECT_EQ ((double) b->ownSource.azimuth.getValue(), 33.0);
    ASSERT_TRUE (pumpUntil ([&] {
        return recordValue (*a, b->communication.uuid, &SourceProperties::azimuth) == 33.0
               && recordValue (*c, b->communication.uuid, &SourceProperties::azimuth) == 33.0;
    }));
    EXPECT_EQ (findRecord (*b, b->communication.uuid)->azimuth.getValue(), ownRecordBefore);

    // A client leaves: its record goes everywhere and the hub lets its connection go.
    c.reset();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }) && a->communication.server.getNumConnections() == 2; }));
}

TEST_F (PannerNetwork, ADragOfAnotherInstancesSourceMovesItsParameters)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // What an overlay drag in a does with b's source.
    auto* record = findRecord (*a, b->communication.uuid);
    record->azimuth = 60.2;
    record->elevation = -12.0;
    a->communication.broadcastSourceProperties (*record);

    ASSERT_TRUE (pumpUntil ([&] { return parameterValue (*b, "azimuth") == 60.0f && parameterValue (*b, "elevation") == -12.0f; }));

    // b answers with the snapped value, so a's copy ends on the parameter's step.
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->communication.uuid, &SourceProperties::azimuth) == 60.0; }));
    EXPECT_EQ (recordValue (*b, b->communication.uuid, &SourceProperties::azimuth), (double) 60.2f); // its own record took the received copy
}

TEST_F (PannerNetwork, TheHubsDeathElectsExactlyOneNewHub)
{
    auto a = makePanner();
    auto b = makePanner();
    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    setParameter (*c, "width", 40.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*b, c->communication.uuid, &SourceProperties::width) == 40.0; }));

    a.reset();
    ASSERT_TRUE (pumpUntil ([&] {
        return allHaveRecordsOf ({ b.get(), c.get() }) && (b->communication.isServer != c->communication.isServer)
               && b->communication.client.isConnected() && c->communication.client.isConnected();
    }));

    // The new star works: a later instance learns everything from the new hub.
    auto d = makePanner();
    ASSERT_TRUE (pumpUntil ([&] {
        return allHaveRecordsOf ({ b.get(), c.get(), d.get() })
               && recordValue (*d, c->communication.uuid, &SourceProperties::width) == 40.0;
    }));
}

TEST_F (PannerNetwork, ARestoredStateReachesTheOthers)
{
    auto a = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));

    auto donor = makePanner();
    setParameter (*donor, "azimuth", 45.0f);
    donor->setCustomMarkerColour (juce::Colours::blue);
    juce::MemoryBlock state;
    donor->getStateInformation (state);
    donor.reset();

    // Restored before the message loop ran once for it: its identifier must still go out first.
    auto b = makePanner();
    b->setStateInformation (state.getData(), (int) state.getSize());

    ASSERT_TRUE (pumpUntil ([&] {
        auto* record = findRecord (*a, b->communication.uuid);
        return record != nullptr && (double) record->azimuth.getValue() == 45.0 && record->trackColour.toString() == "ff0000ff";
    }));
}

TEST_F (PannerNetwork, OverlayOwnershipAndGeometryGoThroughTheHub)
{
    auto a = makePanner();
    auto b = makePanner();
    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));

    const auto ownerEverywhere = [&] (const juce::String& owner)
    {
        return a->overlayProperties.owner.toString() == owner && b->overlayProperties.owner.toString() == owner
               && c->overlayProperties.owner.toString() == owner;
    };

    b->attemptOverlayOwnership();
    ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere (b->communication.uuid); }));

    // A claim while the overlay is owned is dropped; c's later record shows the hub has read it.
    c->communication.client.sendMessage (LinkMessages::overlayOwner (c->communication.uuid));
    setParameter (*c, "width", 5.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, c->communication.uuid, &SourceProperties::width) == 5.0; }));
    EXPECT_TRUE (ownerEverywhere (b->communication.uuid));

    // A non-owner's move changes only its own record (until the owner's next change).
    c->updateOverlayPosition ({ 5, 6 }, true);
    EXPECT_EQ ((int) c->parameters.state["overlayScreenPosX"], 5);
    b->updateOverlayDimensions (640, 300, true);
    ASSERT_TRUE (pumpUntil ([&] { return (int) a->parameters.state["overlayWidth"] == 640 && (int) c->overlayProperties.width.getValue() == 640; }));
    EXPECT_EQ ((int) a->overlayProperties.x.getValue(), 100);
    EXPECT_EQ ((int) b->overlayProperties.x.getValue(), 100);

    // "OverlayOwner none" from anyone frees it.
    c->communication.sendToNetwork (LinkMessages::overlayOwner ("none"));
    ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere ("none"); }));
}

TEST_F (PannerNetwork, WhileAnEditorIsBuiltTheHubRelaysNothing)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    a->editorBeingCreated = true;
    setParameter (*b, "azimuth", 10.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // let the dropped relay pass
    a->editorBeingCreated = false;

    setParameter (*b, "elevation", 20.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->communication.uuid, &SourceProperties::elevation) == 20.0; }));
    EXPECT_EQ (recordValue (*a, b->communication.uuid, &SourceProperties::azimuth), 10.0); // carried by the later record
}

TEST_F (PannerNetwork, BadFramesCloseOnlyTheirConnection)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    {
        RawPeer peer (linkPort.port);
        ASSERT_TRUE (peer.connected);
        peer.sendHeader (0xdeadbeef, 4);
        peer.send ("abcd", 4);
        EXPECT_TRUE (peer.closedByHub());
    }
    {
        RawPeer peer (linkPort.port);
        peer.sendHeader (LinkMessages::frameMagic, 0xffffffffu); // 4 GiB announced
        EXPECT_TRUE (peer.closedByHub());
    }
    {
        RawPeer peer (linkPort.port);
        peer.sendHeader (LinkMessages::frameMagic, LinkMessages::maxPayloadSize + 1);
        EXPECT_TRUE (peer.closedByHub());
    }
    {
        // A complete message inside a frame that announces more than arrives is never delivered.
        RawPeer peer (linkPort.port);
        const auto text = LinkMessages::newConnection (strangerId) + " ";
        peer.sendHeader (LinkMessages::frameMagic, (juce::uint32) text.length() + 100);
        peer.send (text.toRawUTF8(), (size_t) text.length());
        peer.endWriting();
        EXPECT_TRUE (peer.closedByHub());
    }

    ASSERT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 2; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (allHaveRecordsOf ({ a.get(), b.get() }));

    // Malformed messages in good frames are dropped and the connection goes on.
    RawPeer peer (linkPort.port);
    for (const auto& text : { juce::String ("NewConnection ../../x"), juce::String ("NewConnection"),
                              "SourceProperties " + strangerId + " " + b->communication.uuid + " nan 0 0 TrackName x TrackColour ff",
                              "SourceProperties " + strangerId + " " + b->communication.uuid + " 90 0 0",
                              "Overlay " + strangerId + " 1 1 1 inf 1", juce::String ("OverlayOwner someone"),
                              juce::String ("RemoveInstance ") + a->communication.uuid.toUpperCase() })
        peer.sendMessage (text);

    juce::MemoryBlock noise (2000);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    peer.sendHeader (LinkMessages::frameMagic, (juce::uint32) noise.getSize());
    peer.send (noise);
    peer.sendHeader (LinkMessages::frameMagic, 0); // an empty frame delivers nothing
    peer.sendMessage (LinkMessages::newConnection (strangerId));

    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, strangerId) != nullptr; }));
    EXPECT_EQ (parameterValue (*b, "azimuth"), 0.0f);
    EXPECT_EQ (a->overlayProperties.owner.toString(), "none");
    EXPECT_EQ (a->sources.size(), 3);
}

TEST_F (PannerNetwork, APeerThatDiesOrStallsDoesNotHoldTheHub)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // Writing to a peer that is gone must not raise SIGPIPE.
    {
        RawPeer gone (linkPort.port);
        linger abort { 1, 0 };
        ::setsockopt (gone.handle, SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
        ASSERT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 3; }));
    }

    for (int i = 0; i < 20; ++i)
        setParameter (*a, "azimuth", (float) i);

    ASSERT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 2; }));

    // A peer that never reads fills its buffers; the hub gives up on it after its write time-out.
    RawPeer stalled (linkPort.port, 4096);
    ASSERT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 3; }));

    for (int i = 0; i < 20000 && a->communication.server.getNumConnections() == 3; ++i)
    {
        setParameter (*a, "azimuth", (float) (i % 100));
        if (i % 500 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    EXPECT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 2; }));

    setParameter (*a, "azimuth", -77.0f);
    EXPECT_TRUE (pumpUntil ([&] { return recordValue (*b, a->communication.uuid, &SourceProperties::azimuth) == -77.0; }, 20000));
}

TEST_F (PannerNetwork, ConnectionsThatComeAndGoWhileTheHubBroadcastsAreAllAccountedFor)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // Accepting (listening thread) races pruning and the broadcasts that every new connection
    // and every change start (message thread).
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 60; ++i)
    {
        peers.push_back (std::make_unique<RawPeer> (linkPort.port));
        if (i % 3 == 0)
            peers.erase (peers.begin());
        setParameter (*a, "azimuth", (float) i);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    ASSERT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 2 + (int) peers.size(); }))
        << a->communication.server.getNumConnections() << " " << peers.size();
    peers.clear();
    EXPECT_TRUE (pumpUntil ([&] { return a->communication.server.getNumConnections() == 2; }));

    setParameter (*b, "azimuth", 77.0f);
    EXPECT_TRUE (pumpUntil ([&] { return recordValue (*a, b->communication.uuid, &SourceProperties::azimuth) == 77.0; }));
}

TEST_F (PannerNetwork, InstancesBuiltAndDestroyedOffTheMessageThreadAreSafe)
{
    // As in a plug-in before the host lends its run loop: the host builds,
    // restores and destroys instances on its thread while the network's
    // callbacks run on the message thread.
    auto a = makePanner();
    std::atomic<bool> done { false };
    std::atomic<int> built { 0 };

    std::thread host ([&]
    {
        juce::MemoryBlock state;
        for (int i = 0; i < 15; ++i)
        {
            auto p = std::make_unique<SelkarAudioProcessor>();
            if (state.isEmpty())
                p->getStateInformation (state);
            p->setStateInformation (state.getData(), (int) state.getSize());
            juce::AudioProcessor::TrackProperties track;
            track.name = "Track " + juce::String (i);
            p->updateTrackProperties (track);
            ++built;
        }
        done = true;
    });

    float azimuth = 0.0f;
    EXPECT_TRUE (pumpUntil ([&] {
        setParameter (*a, "azimuth", azimuth = azimuth > 170.0f ? 0.0f : azimuth + 1.0f);
        return done.load();
    }, 60000));
    host.join();

    EXPECT_EQ (built.load(), 15);
    EXPECT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));
}
