#include "PannerTestSupport.h"
#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/socket.h>

using namespace panner_test;

namespace
{
struct PannerNetwork : public ::testing::Test
{
    ScopedLinkPort linkPort;
};

bool hasRecordsOf (SelkarAudioProcessor& p, std::initializer_list<SelkarAudioProcessor*> instances)
{
    if (records (p).sources.size() != (int) instances.size() || (int) records (p).numSources.getValue() != (int) instances.size())
        return false;

    for (auto* other : instances)
        if (findRecord (p, other->getCommunication().uuid) == nullptr)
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

// The fields of a message as the sender wrote them, split at single blanks.
juce::StringArray fieldsOf (const std::string& payload)
{
    juce::StringArray fields;
    fields.addTokens (juce::String::fromUTF8 (payload.data(), (int) payload.size()), " ", "");
    return fields;
}

// A raw peer that has announced an identifier of its own and heard the hub's welcome.
std::unique_ptr<RawPeer> announcedPeer (int port, const juce::String& id)
{
    auto peer = std::make_unique<RawPeer> (port);
    peer->sendMessage (LinkMessages::newConnection (id));
    peer->receive (200);
    return peer;
}

const juce::String strangerId ("00000000000000000000000000000abc");

// What an overlay drag in one instance does with another instance's source.
void drag (SelkarAudioProcessor& in, const SelkarAudioProcessor& target, double azimuth, double elevation)
{
    auto* record = findRecord (in, target.getCommunication().uuid);
    ASSERT_NE (record, nullptr);
    record->azimuth = azimuth;
    record->elevation = elevation;
    in.getCommunication().broadcastSourceProperties (*record);
}

// Both instances are linked and each moves the other's source with a drag.
void expectToSeeAndMoveEachOther (SelkarAudioProcessor& a, SelkarAudioProcessor& b)
{
    const auto linked = [] (SelkarAudioProcessor& p, const SelkarAudioProcessor& other)
    {
        return p.getCommunication().client.isConnected() && findRecord (p, other.getCommunication().uuid) != nullptr;
    };
    ASSERT_TRUE (pumpUntil ([&] { return linked (a, b) && linked (b, a); }))
        << "a sees " << records (a).sources.size() << " sources, b " << records (b).sources.size();

    // Records seen may still be those of before a link was lost: a drag is
    // sent again until it shows, or until the time is up.
    const auto azimuthOfA = getParameter (a, PannerParameterIDs::azimuth) + 10.0f;
    const auto azimuthOfB = getParameter (b, PannerParameterIDs::azimuth) - 10.0f;
    const auto moved = [] (SelkarAudioProcessor& p, float azimuth) { return getParameter (p, PannerParameterIDs::azimuth) == azimuth; };
    auto lastDrag = 0.0;

    EXPECT_TRUE (pumpUntil ([&] {
        if (juce::Time::getMillisecondCounterHiRes() - lastDrag > 100.0 && linked (a, b) && linked (b, a))
        {
            drag (a, b, azimuthOfB, 0.0);
            drag (b, a, azimuthOfA, 0.0);
            lastDrag = juce::Time::getMillisecondCounterHiRes();
        }
        return moved (a, azimuthOfA) && moved (b, azimuthOfB);
    }));
}

// A host's UI timer.
struct HostTimer : public juce::Timer
{
    void timerCallback() override {}
};
} // namespace

TEST_F (PannerNetwork, InstancesLinkThroughTheFirstOne)
{
    auto a = makePanner();
    EXPECT_TRUE (a->getCommunication().isServer);
    ASSERT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));

    auto b = makePanner();
    auto c = makePanner();
    EXPECT_FALSE (b->getCommunication().isServer);
    EXPECT_FALSE (c->getCommunication().isServer);
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    EXPECT_EQ (a->getCommunication().server.getNumConnections(), 3);

    // A parameter change travels to the others; the instance's own record does not follow its own broadcast.
    const auto ownRecordBefore = findRecord (*b, b->getCommunication().uuid)->azimuth.getValue();
    setParameter (*b, PannerParameterIDs::azimuth, 33.0f);
    EXPECT_EQ ((double) records (*b).ownSource.azimuth.getValue(), 33.0);
    ASSERT_TRUE (pumpUntil ([&] {
        return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 33.0
               && recordValue (*c, b->getCommunication().uuid, &SourceProperties::azimuth) == 33.0;
    }));
    EXPECT_EQ (findRecord (*b, b->getCommunication().uuid)->azimuth.getValue(), ownRecordBefore);

    // A client leaves: its record goes everywhere and the hub lets its connection go.
    c.reset();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }) && a->getCommunication().server.getNumConnections() == 2; }));
}

TEST_F (PannerNetwork, ADragOfAnotherInstancesSourceMovesItsParameters)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    drag (*a, *b, 60.2, -12.0);

    ASSERT_TRUE (pumpUntil ([&] { return getParameter (*b, PannerParameterIDs::azimuth) == 60.0f && getParameter (*b, PannerParameterIDs::elevation) == -12.0f; }));

    // b answers with the snapped value, so a's copy ends on the parameter's step.
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 60.0; }));
    EXPECT_EQ (recordValue (*b, b->getCommunication().uuid, &SourceProperties::azimuth), (double) 60.2f); // its own record took the received copy
}

TEST_F (PannerNetwork, TheHubsDeathElectsExactlyOneNewHub)
{
    auto a = makePanner();
    auto b = makePanner();
    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    setParameter (*c, PannerParameterIDs::width, 40.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*b, c->getCommunication().uuid, &SourceProperties::width) == 40.0; }));

    a.reset();
    ASSERT_TRUE (pumpUntil ([&] {
        return allHaveRecordsOf ({ b.get(), c.get() }) && (b->getCommunication().isServer != c->getCommunication().isServer)
               && b->getCommunication().client.isConnected() && c->getCommunication().client.isConnected();
    }));

    // The new star works: a later instance learns everything from the new hub.
    auto d = makePanner();
    ASSERT_TRUE (pumpUntil ([&] {
        return allHaveRecordsOf ({ b.get(), c.get(), d.get() })
               && recordValue (*d, c->getCommunication().uuid, &SourceProperties::width) == 40.0;
    }));
}

TEST_F (PannerNetwork, ARestoredStateReachesTheOthers)
{
    auto a = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));

    auto donor = makePanner();
    setParameter (*donor, PannerParameterIDs::azimuth, 45.0f);
    donor->setCustomMarkerColour (juce::Colours::blue);
    juce::MemoryBlock state;
    donor->getStateInformation (state);
    donor.reset();

    // Restored before the message loop ran once for it: its identifier must still go out first.
    auto b = makePanner();
    b->setStateInformation (state.getData(), (int) state.getSize());

    ASSERT_TRUE (pumpUntil ([&] {
        auto* record = findRecord (*a, b->getCommunication().uuid);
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
        return records (*a).overlayProperties.owner.toString() == owner && records (*b).overlayProperties.owner.toString() == owner
               && records (*c).overlayProperties.owner.toString() == owner;
    };

    b->attemptOverlayOwnership();
    ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere (b->getCommunication().uuid); }));

    // A claim while the overlay is owned is dropped; c's later record shows the hub has read it.
    c->getCommunication().client.sendMessage (LinkMessages::overlayOwner (c->getCommunication().uuid));
    setParameter (*c, PannerParameterIDs::width, 5.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, c->getCommunication().uuid, &SourceProperties::width) == 5.0; }));
    EXPECT_TRUE (ownerEverywhere (b->getCommunication().uuid));

    // A non-owner's move changes only its own record (until the owner's next change).
    c->updateOverlayPosition ({ 5, 6 }, true);
    EXPECT_EQ ((int) c->getStateProperty (PannerStateKeys::overlayScreenPosX), 5);
    b->updateOverlayDimensions (640, 300, true);
    ASSERT_TRUE (pumpUntil ([&] { return (int) a->getStateProperty (PannerStateKeys::overlayWidth) == 640 && (int) records (*c).overlayProperties.width.getValue() == 640; }));
    EXPECT_EQ ((int) records (*a).overlayProperties.x.getValue(), 100);
    EXPECT_EQ ((int) records (*b).overlayProperties.x.getValue(), 100);

    // "OverlayOwner none" from anyone frees it.
    c->getCommunication().sendToNetwork (LinkMessages::overlayOwner ("none"));
    ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere ("none"); }));
}

TEST_F (PannerNetwork, AnOwnerThatLeavesWithoutReleasingTheOverlayFreesIt)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    const auto ownerEverywhere = [&] (const juce::String& owner)
    {
        return records (*a).overlayProperties.owner.toString() == owner && records (*b).overlayProperties.owner.toString() == owner;
    };

    const juce::String madeUpId ("00000000000000000000000000000def");

    // A peer that announced strangerId claims the overlay for the owner given, then goes as the row says.
    const struct
    {
        const char* how;
        juce::String owner;
        juce::String leaving;
    } rows[] = {
        { "its RemoveInstance", strangerId, LinkMessages::removeInstance (strangerId) },
        { "dropped for announcing a second identifier", strangerId, LinkMessages::newConnection (madeUpId) },
        { "an owner nobody announced, given time to appear", madeUpId, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.how);
        auto peer = announcedPeer (linkPort.port, strangerId);
        peer->sendMessage (LinkMessages::overlayOwner (row.owner));
        ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere (row.owner); }));

        if (row.leaving.isNotEmpty())
            peer->sendMessage (row.leaving);

        EXPECT_TRUE (pumpUntil ([&] { return ownerEverywhere ("none"); }));
        peer.reset();
        ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }) && a->getCommunication().server.getNumConnections() == 2; }));
    }

    // A live owner keeps the overlay when another instance goes, and still has it once the hub's grace has passed.
    b->attemptOverlayOwnership();
    ASSERT_TRUE (pumpUntil ([&] { return ownerEverywhere (b->getCommunication().uuid); }));
    announcedPeer (linkPort.port, strangerId)->sendMessage (LinkMessages::removeInstance (strangerId));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (InterPluginCommunication::ownerGraceMilliseconds + 300);
    EXPECT_TRUE (ownerEverywhere (b->getCommunication().uuid));
}

TEST_F (PannerNetwork, ANewHubKeepsAnOwnerThatRejoinsInTimeAndFreesOneThatDoesNot)
{
    auto a = makePanner();
    std::unique_ptr<SelkarAudioProcessor> others[] = { makePanner(), makePanner() };
    auto& b = others[0];
    auto& c = others[1];
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));

    const auto ownerOf = [] (SelkarAudioProcessor& p) { return records (p).overlayProperties.owner.toString(); };

    // One hub among those left, and every one of them linked.
    const auto relinked = [&]
    {
        int hubs = 0;
        for (auto& p : others)
        {
            if (p == nullptr)
                continue;
            if (! p->getCommunication().client.isConnected())
                return false;
            hubs += p->getCommunication().isServer ? 1 : 0;
        }
        return hubs == 1;
    };

    auto owner = announcedPeer (linkPort.port, strangerId);
    owner->sendMessage (LinkMessages::overlayOwner (strangerId));
    ASSERT_TRUE (pumpUntil ([&] { return ownerOf (*b) == strangerId && ownerOf (*c) == strangerId; }));

    // The hub goes, cutting the owner's connection; the owner rejoins the new hub well within its grace.
    a.reset();
    owner.reset();
    ASSERT_TRUE (pumpUntil (relinked));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (InterPluginCommunication::ownerGraceMilliseconds / 2);
    owner = announcedPeer (linkPort.port, strangerId);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (InterPluginCommunication::ownerGraceMilliseconds);
    EXPECT_EQ (ownerOf (*b), strangerId);
    EXPECT_EQ (ownerOf (*c), strangerId);

    // That hub goes too, and the owner does not come back.
    auto& survivor = b->getCommunication().isServer ? c : b;
    (b->getCommunication().isServer ? b : c).reset();
    owner.reset();
    ASSERT_TRUE (pumpUntil (relinked));
    EXPECT_TRUE (pumpUntil ([&] { return ownerOf (*survivor) == "none"; }));
}

// The new hub's host holds its message thread past the owner's grace; the
// owner has rejoined meanwhile, its announcement read behind another peer's
// frames, and more frames follow it. The hub handles what had arrived when
// the grace ended before it looks at the owner again: the owner keeps the overlay.
TEST_F (PannerNetwork, AnOwnerWhoseAnnouncementWaitsForAHeldHubKeepsTheOverlay)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    auto owner = announcedPeer (linkPort.port, strangerId);
    owner->sendMessage (LinkMessages::overlayOwner (strangerId));
    ASSERT_TRUE (pumpUntil ([&] { return records (*b).overlayProperties.owner.toString() == strangerId; }));

    a.reset();
    owner.reset();
    ASSERT_TRUE (pumpUntil ([&] { return b->getCommunication().isServer && b->getCommunication().client.isConnected(); }));
    const auto hubSince = juce::Time::getMillisecondCounter();
    juce::Random random (53);
    auto other = announcedPeer (linkPort.port, randomId (random));

    // Held from here: frames that merge with nothing before the owner's announcement and after it.
    const auto waiting = LinkInbox::process().getNumFramesWaiting();
    const auto sendFrames = [&] (int first)
    {
        for (int i = first; i < first + 1000; ++i)
            other->sendMessage ("Frame " + juce::String (i));
    };
    sendFrames (0);
    RawPeer rejoined (linkPort.port);
    rejoined.sendMessage (LinkMessages::newConnection (strangerId));
    sendFrames (1000);

    const auto since = [hubSince] { return juce::Time::getMillisecondCounter() - hubSince; };
    while (LinkInbox::process().getNumFramesWaiting() < waiting + 2001 && since() < 10000)
        juce::Thread::sleep (10);
    ASSERT_EQ (LinkInbox::process().getNumFramesWaiting(), waiting + 2001);
    juce::Thread::sleep ((int) juce::jmax (0, InterPluginCommunication::ownerGraceMilliseconds + 300 - (int) since()));

    juce::MessageManager::getInstance()->runDispatchLoopUntil (InterPluginCommunication::ownerGraceMilliseconds + 300);
    EXPECT_EQ (records (*b).overlayProperties.owner.toString(), strangerId);
}

TEST_F (PannerNetwork, WhileAnEditorIsBuiltTheHubRelaysNothing)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    a->setEditorBeingCreated (true);
    setParameter (*b, PannerParameterIDs::azimuth, 10.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // let the dropped relay pass
    a->setEditorBeingCreated (false);

    setParameter (*b, PannerParameterIDs::elevation, 20.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::elevation) == 20.0; }));
    EXPECT_EQ (recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth), 10.0); // carried by the later record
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

    ASSERT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 2; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (allHaveRecordsOf ({ a.get(), b.get() }));

    // Malformed messages in good frames are dropped and the connection goes on.
    RawPeer peer (linkPort.port);
    for (const auto& text : { juce::String ("NewConnection ../../x"), juce::String ("NewConnection"),
                              "SourceProperties " + strangerId + " " + b->getCommunication().uuid + " nan 0 0 TrackName x TrackColour ff",
                              "SourceProperties " + strangerId + " " + b->getCommunication().uuid + " 90 0 0",
                              "Overlay " + strangerId + " 1 1 1 inf 1", juce::String ("OverlayOwner someone"),
                              juce::String ("RemoveInstance ") + a->getCommunication().uuid.toUpperCase() })
        peer.sendMessage (text);

    juce::MemoryBlock noise (2000);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    peer.sendHeader (LinkMessages::frameMagic, (juce::uint32) noise.getSize());
    peer.send (noise);
    peer.sendHeader (LinkMessages::frameMagic, 0); // an empty frame delivers nothing
    peer.sendMessage (LinkMessages::newConnection (strangerId));

    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, strangerId) != nullptr; }));
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), 0.0f);
    EXPECT_EQ (records (*a).overlayProperties.owner.toString(), "none");
    EXPECT_EQ (records (*a).sources.size(), 3);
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
        ASSERT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 3; }));
    }

    for (int i = 0; i < 20; ++i)
        setParameter (*a, PannerParameterIDs::azimuth, (float) i);

    ASSERT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 2; }));

    // A peer that never reads fills its buffers; the hub gives up on it after its write time-out.
    RawPeer stalled (linkPort.port, 4096);
    ASSERT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 3; }));

    for (int i = 0; i < 20000 && a->getCommunication().server.getNumConnections() == 3; ++i)
    {
        setParameter (*a, PannerParameterIDs::azimuth, (float) (i % 100));
        if (i % 500 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    EXPECT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 2; }));

    setParameter (*a, PannerParameterIDs::azimuth, -77.0f);
    EXPECT_TRUE (pumpUntil ([&] { return recordValue (*b, a->getCommunication().uuid, &SourceProperties::azimuth) == -77.0; }, 20000));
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
        setParameter (*a, PannerParameterIDs::azimuth, (float) i);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    ASSERT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 2 + (int) peers.size(); }))
        << a->getCommunication().server.getNumConnections() << " " << peers.size();
    peers.clear();
    EXPECT_TRUE (pumpUntil ([&] { return a->getCommunication().server.getNumConnections() == 2; }));

    setParameter (*b, PannerParameterIDs::azimuth, 77.0f);
    EXPECT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 77.0; }));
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
        setParameter (*a, PannerParameterIDs::azimuth, azimuth = azimuth > 170.0f ? 0.0f : azimuth + 1.0f);
        return done.load();
    }, 60000));
    host.join();

    EXPECT_EQ (built.load(), 15);
    EXPECT_TRUE (pumpUntil ([&] { return hasRecordsOf (*a, { a.get() }); }));
}

TEST_F (PannerNetwork, FramesThatAreNotUtf8AreDroppedAndCounted)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    RawPeer peer (linkPort.port);
    const juce::uint8 singles[] = { 0xa0, 0x89, 0x8a, 0x8d };
    for (auto byte : singles)
        peer.send (LinkMessages::encodeFrame (juce::MemoryBlock (&byte, 1)));

    const juce::uint8 hidden[] = { 'N', 'e', 'w', 'C', 'o', 'n', 'n', 'e', 'c', 't', 'i', 'o', 'n', ' ', 0xc3, 0x28 };
    peer.send (LinkMessages::encodeFrame (juce::MemoryBlock (hidden, sizeof (hidden))));
    peer.sendMessage (LinkMessages::newConnection (strangerId)); // the connection goes on after them

    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*a, strangerId) != nullptr && findRecord (*b, strangerId) != nullptr; }));
    EXPECT_EQ (a->getCommunication().getNumDroppedFrames(), 5);
    EXPECT_EQ (records (*a).sources.size(), 3); // the stranger joined as well
}

TEST_F (PannerNetwork, ALostConnectionsRecordsAreRemovedEverywhere)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    {
        // Dies without "RemoveInstance".
        auto ghost = announcedPeer (linkPort.port, strangerId);
        ghost->sendMessage (LinkMessages::sourceProperties (strangerId, strangerId, 10.0, 20.0, 30.0, "Ghost", "ff00ff00"));
        ASSERT_TRUE (pumpUntil ([&] { return findRecord (*a, strangerId) != nullptr && findRecord (*b, strangerId) != nullptr; }));
    }

    EXPECT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // A newcomer is not told about it either.
    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (findRecord (*c, strangerId), nullptr);
}

TEST_F (PannerNetwork, AConnectionRemovesOnlyWhatItAnnounced)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    auto peer = announcedPeer (linkPort.port, strangerId);
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, strangerId) != nullptr; }));

    peer->sendMessage (LinkMessages::removeInstance (b->getCommunication().uuid));
    peer->sendMessage (LinkMessages::removeInstance (a->getCommunication().uuid));
    peer->sendMessage (LinkMessages::removeInstance (strangerId)); // its own: obeyed, and read after the forgeries

    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*a, strangerId) == nullptr && findRecord (*b, strangerId) == nullptr; }));
    EXPECT_TRUE (allHaveRecordsOf ({ a.get(), b.get() }));
}

TEST_F (PannerNetwork, AFloodCostsOnlyTheFloodingConnection)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    juce::Random random (99);

    {
        // Identifiers without end: the hub drops the connection and forgets what it announced.
        RawPeer flood (linkPort.port);
        juce::MemoryOutputStream frames;
        for (int i = 0; i < 5000; ++i)
            frames << LinkMessages::encodeFrame (LinkMessages::newConnection (randomId (random)));
        flood.send (frames.getData(), frames.getDataSize());
        EXPECT_TRUE (flood.closedByHub());
    }

    EXPECT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    {
        // Frames faster than the hub can take them: the queue is bounded, and so is the connection.
        RawPeer flood (linkPort.port);
        const auto frame = LinkMessages::encodeFrame (juce::String ("Hello"));
        juce::MemoryOutputStream frames;
        for (int i = 0; i < 40000; ++i)
            frames << frame;
        flood.send (frames.getData(), frames.getDataSize());
        juce::Thread::sleep (1000); // the message thread is held up meanwhile, as a busy host's may be
        EXPECT_TRUE (flood.closedByHub());
    }

    // Many connections together stay within the total.
    std::vector<std::unique_ptr<RawPeer>> crowd;
    for (int p = 0; p < 40; ++p)
    {
        crowd.push_back (std::make_unique<RawPeer> (linkPort.port));
        for (int i = 0; i < 20; ++i)
            crowd.back()->sendMessage (LinkMessages::newConnection (randomId (random)));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_LE (records (*a).sources.size(), InterPluginCommunication::maxRecordsInTotal);
    EXPECT_LE (records (*b).sources.size(), InterPluginCommunication::maxRecordsInTotal);
    crowd.clear();
    EXPECT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // The hub still answers a newcomer at once.
    const auto start = juce::Time::getMillisecondCounter();
    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get(), c.get() }); }));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
}

TEST_F (PannerNetwork, ANewcomerAloneIsWelcomed)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    auto observer = announcedPeer (linkPort.port, strangerId);
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, strangerId) != nullptr; }));
    observer->receive (100);

    auto c = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, c->getCommunication().uuid) != nullptr && findRecord (*c, b->getCommunication().uuid) != nullptr; }));

    // The newcomer learns the others in the order the hub heard of them, as the hub's own instance did.
    ASSERT_TRUE (pumpUntil ([&] { return records (*c).sources.size() == 4 && records (*a).sources.size() == 4; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (records (*c).sources[i]->uuid.toString(), records (*a).sources[i]->uuid.toString()) << i;
    EXPECT_EQ (records (*c).sources[3]->uuid.toString(), c->getCommunication().uuid);

    // The others hear of the newcomer and its record, not the hub's whole view again.
    const auto heard = observer->receive (300);
    EXPECT_EQ (heard.size(), 2u);
    for (const auto& payload : heard)
        EXPECT_TRUE (fieldsOf (payload)[0] == "NewConnection" || fieldsOf (payload)[0] == "SourceProperties") << payload;
}

TEST_F (PannerNetwork, EveryRecordCarriesTheCurrentAngles)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));
    auto observer = announcedPeer (linkPort.port, strangerId);

    auto c = makePanner();
    std::thread host ([&] {
        setParameter (*b, PannerParameterIDs::azimuth, 10.0f);
        setParameter (*b, PannerParameterIDs::elevation, 20.0f);
        setParameter (*b, PannerParameterIDs::width, 30.0f);
    });
    host.join();

    int records = 0;
    juce::StringArray last;
    for (const auto& payload : observer->receive (500))
    {
        const auto fields = fieldsOf (payload);
        if (fields[0] != "SourceProperties")
            continue;

        ++records;
        for (int i = 3; i <= 5; ++i)
            EXPECT_TRUE (fields[i].isNotEmpty()) << payload;
        if (fields[2] == b->getCommunication().uuid)
            last = fields;
    }

    EXPECT_GE (records, 2); // the newcomer's and b's
    ASSERT_EQ (last.size(), 10);
    EXPECT_EQ (last[3].getDoubleValue(), 10.0);
    EXPECT_EQ (last[4].getDoubleValue(), 20.0);
    EXPECT_EQ (last[5].getDoubleValue(), 30.0);
}

TEST_F (PannerNetwork, AnInstancesOwnAnglesComeBackOnlyFromADrag)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));
    setParameter (*b, PannerParameterIDs::azimuth, 20.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 20.0; }));

    // The host moves b while the hub's copy is behind; then a newcomer is welcomed.
    std::thread host ([&] { setParameter (*b, PannerParameterIDs::azimuth, 50.0f); });
    host.join();
    findRecord (*a, b->getCommunication().uuid)->azimuth = 20.0;
    auto newcomer = announcedPeer (linkPort.port, strangerId);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), 50.0f);
    EXPECT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 50.0; }));

    // A record about b before its host has prepared it moves nothing; once prepared, a drag does.
    auto c = std::make_unique<SelkarAudioProcessor>();
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*a, c->getCommunication().uuid) != nullptr; }));
    newcomer->sendMessage (LinkMessages::sourceProperties (strangerId, c->getCommunication().uuid, 70.0, 10.0, 0.0, "", "0"));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (getParameter (*c, PannerParameterIDs::azimuth), 0.0f);

    c->prepareToPlay (48000.0, 512);
    newcomer->sendMessage (LinkMessages::sourceProperties (strangerId, c->getCommunication().uuid, 70.0, 10.0, 0.0, "", "0"));
    EXPECT_TRUE (pumpUntil ([&] { return getParameter (*c, PannerParameterIDs::azimuth) == 70.0f && getParameter (*c, PannerParameterIDs::elevation) == 10.0f; }));
}

// The host may tear its side down once it has released an instance: a drag
// that comes meanwhile moves nothing then, and moves it after the next
// prepare, unless a restore or a change of the host's comes after it.
TEST_F (PannerNetwork, ADragWaitsWhileReleasedForTheNextPrepare)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));
    const auto& uuid = b->getCommunication().uuid;
    const lumo::test::HostSideListener host (*b);

    const auto dragWhileReleased = [&] (double azimuth) {
        b->releaseResources();
        drag (*a, *b, azimuth, 10.0);
        // b has it: its own record follows drags.
        ASSERT_TRUE (pumpUntil ([&] { return recordValue (*b, uuid, &SourceProperties::azimuth) == azimuth; }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    };

    dragWhileReleased (40.0);
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), 0.0f);
    EXPECT_EQ (host.changes(), 0);
    b->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (pumpUntil ([&] { return getParameter (*b, PannerParameterIDs::azimuth) == 40.0f
                                         && getParameter (*b, PannerParameterIDs::elevation) == 10.0f; }));
    EXPECT_EQ (host.changes(), 3); // a drag sets all three parameters

    juce::MemoryBlock state;
    b->getStateInformation (state);
    struct Later
    {
        const char* what;
        std::function<void()> change;
        float azimuth;
    };
    const Later laterChanges[] = {
        { "a restore of the same angles", [&] { b->setStateInformation (state.getData(), (int) state.getSize()); }, 40.0f },
        { "automation on the host's thread", [&] { std::thread ([&] { setParameter (*b, PannerParameterIDs::azimuth, -15.0f); }).join(); }, -15.0f },
    };
    for (const auto& later : laterChanges)
    {
        dragWhileReleased (-60.0);
        later.change();
        b->prepareToPlay (48000.0, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), later.azimuth) << later.what;
    }
}

TEST_F (PannerNetwork, RestoredAndHostSetAnglesWinOverTheOwnRecord)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    auto donor = makePanner();
    setParameter (*donor, PannerParameterIDs::azimuth, 90.0f);
    setParameter (*donor, PannerParameterIDs::elevation, 15.0f);
    donor->setCustomMarkerColour (juce::Colour (0xff123456));
    juce::MemoryBlock state;
    donor->getStateInformation (state);
    donor.reset();

    setParameter (*b, PannerParameterIDs::azimuth, 30.0f);
    ASSERT_TRUE (pumpUntil ([&] { return recordValue (*a, b->getCommunication().uuid, &SourceProperties::azimuth) == 30.0; }));

    // A host restores on a thread of its own and reports the track right after.
    std::atomic<bool> done { false };
    std::thread host ([&] {
        b->setStateInformation (state.getData(), (int) state.getSize());
        juce::AudioProcessor::TrackProperties track;
        track.name = "Strings";
        b->updateTrackProperties (track);
        done = true;
    });
    ASSERT_TRUE (pumpUntil ([&] { return done.load(); }));
    host.join();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), 90.0f);
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::elevation), 15.0f);
    ASSERT_TRUE (pumpUntil ([&] {
        auto* record = findRecord (*a, b->getCommunication().uuid);
        return record->azimuth.getValue() == juce::var (90.0) && record->trackColour.toString() == "ff123456"
               && record->trackName.toString() == "Strings";
    }));

    // The same for a change from the host's thread followed by a colour change on the message thread.
    std::thread automation ([&] { setParameter (*b, PannerParameterIDs::azimuth, -45.0f); });
    automation.join();
    b->resetMarkerColour();
    b->setCustomMarkerColour (juce::Colours::red);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (getParameter (*b, PannerParameterIDs::azimuth), -45.0f);
}

TEST_F (PannerNetwork, AHubWhoseMessageThreadStallsAsItIsBuiltStaysInTheNetwork)
{
    // The host's UI thread, which drives the message loop, loads a session
    // for longer than a silent peer is given, right after building the hub,
    // with its timer's message already queued: that message runs every timer
    // due before the hub's own connection is handled. Meanwhile an instance of
    // another process joins, and a peer connects that never announces itself.
    HostTimer hostTimer;
    hostTimer.startTimerHz (30);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100); // the framework's timer thread runs
    juce::Thread::sleep (100);
    auto a = makePanner();
    RawPeer stranger (linkPort.port), mute (linkPort.port);
    stranger.sendMessage (LinkMessages::newConnection (strangerId));
    mute.sendMessage ("Hello");
    juce::Thread::sleep (InterPluginCommunication::silentConnectionLimitMilliseconds + 1500);

    // Neither instance's connection is let go; the peer's is, once what it sent has been read.
    auto cut = false;
    pumpUntil ([&] {
        cut = cut || ! a->getCommunication().client.isConnected();
        return false;
    }, 500);
    EXPECT_FALSE (cut) << "the hub's own connection";
    EXPECT_FALSE (stranger.closedByHub (100)) << "the other process's";
    EXPECT_TRUE (mute.closedByHub (2000)) << "the peer's that never announced itself";

    auto b = makePanner();
    expectToSeeAndMoveEachOther (*a, *b);
}

TEST_F (PannerNetwork, AHubWhoseOwnConnectionIsCutRejoinsItsHub)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return allHaveRecordsOf ({ a.get(), b.get() }); }));

    // A flood while the hub's message thread is held up: more arrives at its
    // own client than that connection lets pile up before the message thread
    // gets round to it. Here the hub's instance sends records of as many
    // sources from a host's thread, each with a track name near the longest a
    // record carries, so that no record makes another unnecessary while they wait.
    juce::Random random (47);
    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 80; ++i)
        {
            SourceProperties record;
            record.uuid = randomId (random);
            record.trackName = juce::String (i) + juce::String::repeatedString ("x", 60000);
            a->getCommunication().broadcastSourceProperties (record);
        }
        done = true;
    });
    while (! done)
        juce::Thread::sleep (1);
    host.join();

    // Still held while the link's I/O thread reads what was sent.
    juce::Thread::sleep (1000);

    EXPECT_TRUE (pumpUntil ([&] { return ! a->getCommunication().client.isConnected(); })) << "the flood did not cut the hub's own connection";
    expectToSeeAndMoveEachOther (*a, *b);
}
