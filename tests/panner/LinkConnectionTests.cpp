#include "PannerTestSupport.h"
#include "panner/LinkConnection.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace panner_test;

// One end of a link connection that keeps what reaches it on the message thread.
class RecordingConnection : public LinkConnection
{
public:
    ~RecordingConnection() override { disconnect(); }

    std::vector<std::string> received;
    bool lost = false;
    static inline std::vector<std::string> everything; // what every connection received, in turn

private:
    void connectionMade() override {}
    void connectionLost() override { lost = true; }

    void messageReceived (const juce::MemoryBlock& payload) override
    {
        received.push_back (payload.toString().toStdString());
        everything.push_back (received.back());
    }
};

// Takes every connection, as announced while admitting is set, as a stranger otherwise.
class RecordingServer : public LinkServer
{
public:
    ~RecordingServer() override { stop(); }

    size_t size()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return connections.size();
    }

    RecordingConnection& operator[] (size_t i)
    {
        const std::lock_guard<std::mutex> sl (lock);
        return *connections.at (i);
    }

    std::atomic<bool> admitting { false };

private:
    void acceptConnection (LinkSocket socket) override
    {
        auto connection = std::make_unique<RecordingConnection>();
        connection->attachSocket (std::move (socket), admitting.load());
        connection->startReading();

        const std::lock_guard<std::mutex> sl (lock);
        connections.push_back (std::move (connection));
    }

    std::mutex lock;
    std::vector<std::unique_ptr<RecordingConnection>> connections;
};

// Waits without running the message loop, which holds what the link hands over.
bool waitHeld (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool waitForFramesWaiting (int count)
{
    return waitHeld ([count] { return LinkInbox::process().getNumFramesWaiting() == count; });
}

std::vector<std::string> numbered (const std::string& prefix, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back (prefix + " " + std::to_string (i));
    return texts;
}

void send (RawPeer& peer, const std::vector<std::string>& texts)
{
    for (const auto& text : texts)
        peer.sendMessage (text);
}

struct LinkInboxOverSockets : public ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (server.beginWaitingForSocket (port, "127.0.0.1")); }

    // A raw peer, once the server holds its connection.
    std::unique_ptr<RawPeer> connect (bool announced)
    {
        server.admitting = announced;
        const auto before = server.size();
        auto peer = std::make_unique<RawPeer> (port);
        EXPECT_TRUE (pumpUntil ([&] { return server.size() == before + 1; }));
        return peer;
    }

    const int port = freeLoopbackPort();
    RecordingServer server;
};

const std::string h0 (32, '0'), h1 (32, '1'), h2 (32, '2');

std::string record (const std::string& sender, int azimuth)
{
    return "SourceProperties " + sender + " " + h0 + " " + std::to_string (azimuth) + " 0 0 TrackName Lead TrackColour ff336699";
}

std::string overlay (int x) { return "Overlay " + h1 + " 1 " + std::to_string (x) + " 0 100 100"; }

// What each instance ends with for h0's source, applying the frames in turn
// as a client does: its own records it ignores, unreadable ones too, and
// records of the source while it is not there (it starts there).
std::map<std::string, float> finalAzimuths (const std::vector<std::string>& frames)
{
    std::map<std::string, float> held;

    for (const auto& receiver : { h0, h1, h2 })
    {
        bool there = true;

        for (const auto& frame : frames)
            if (const auto m = LinkMessages::parse (juce::MemoryBlock (frame.data(), frame.size())); m && m->uuid == juce::String (h0))
            {
                if (m->kind == LinkMessages::Kind::newConnection || m->kind == LinkMessages::Kind::removeInstance)
                {
                    there = m->kind == LinkMessages::Kind::newConnection;
                    held.erase (receiver);
                }
                else if (there && m->kind == LinkMessages::Kind::sourceProperties && m->sender != juce::String (receiver))
                {
                    held[receiver] = m->azimuth;
                }
            }
    }

    return held;
}

struct MergeCase
{
    const char* name;
    std::vector<std::pair<int, std::string>> sent; // by connection
    std::vector<std::string> delivered;
};

// The inbox with the message thread held, two senders and one source: an
// older whole state goes only for a newer one of the same sender and source
// that stays at its own place, nothing an unreadable frame, and every
// instance ends where it would without merging.
TEST (LinkInboxMerging, DropsOnlyWhatALaterFrameMakesUnnecessary)
{
    const std::string badAngle = "SourceProperties " + h1 + " " + h0 + " nan 0 0 TrackName Lead TrackColour ff336699";
    const std::string badText = record (h1, 70) + "\xff";
    const std::string ownerFreed = "OverlayOwner none", joined = "NewConnection " + h2, sourceGone = "RemoveInstance " + h0,
                      sourceBack = "NewConnection " + h0;

    const std::vector<MergeCase> cases {
        { "one connection: h1 drags to 10, h2 to 20, h1 to 30", { { 0, record (h1, 10) }, { 0, record (h2, 20) }, { 0, record (h1, 30) } },
          { record (h2, 20), record (h1, 30) } },
        { "a connection each (the hub)", { { 0, record (h1, 10) }, { 1, record (h2, 20) }, { 0, record (h1, 30) } },
          { record (h2, 20), record (h1, 30) } },
        { "h0 automates 10, h1 drags 20, h0 automates 30", { { 0, record (h0, 10) }, { 1, record (h1, 20) }, { 0, record (h0, 30) } },
          { record (h1, 20), record (h0, 30) } },
        { "a record, then an unreadable one of the same sender and source",
          { { 0, record (h1, 50) }, { 0, badAngle }, { 0, badText } }, { record (h1, 50), badAngle, badText } },
        { "an unreadable record between two readable ones", { { 0, record (h1, 10) }, { 0, badAngle }, { 0, record (h1, 30) } },
          { badAngle, record (h1, 30) } },
        { "the source leaving and coming back on the connection keeps the older record",
          { { 0, record (h1, 10) }, { 0, sourceGone }, { 0, sourceBack }, { 0, record (h1, 30) } },
          { record (h1, 10), sourceGone, sourceBack, record (h1, 30) } },
        { "another source joining or the owner changing on the connection keeps no record",
          { { 0, record (h1, 10) }, { 0, joined }, { 0, ownerFreed }, { 0, record (h1, 30) } }, { joined, ownerFreed, record (h1, 30) } },
        { "another connection's frames keep no record", { { 0, record (h1, 10) }, { 1, joined }, { 1, ownerFreed }, { 0, record (h1, 30) } },
          { joined, ownerFreed, record (h1, 30) } },
        { "overlays merge as records do", { { 0, overlay (1) }, { 0, record (h1, 10) }, { 0, overlay (2) } }, { record (h1, 10), overlay (2) } },
        { "an owner change on any connection keeps the older overlay", { { 0, overlay (1) }, { 1, ownerFreed }, { 0, overlay (2) } },
          { overlay (1), ownerFreed, overlay (2) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkInbox inbox;
        const std::shared_ptr<LinkInbox::Box> boxes[] { inbox.open (nullptr, true), inbox.open (nullptr, true) };
        std::vector<std::string> sent;

        for (const auto& [connection, frame] : c.sent)
        {
            ASSERT_TRUE (inbox.offer (*boxes[connection], juce::MemoryBlock (frame.data(), frame.size())).accepted);
            sent.push_back (frame);
        }

        std::vector<std::string> delivered;
        while (auto entry = inbox.take())
            delivered.emplace_back (static_cast<const char*> (entry->payload->getData()), entry->payload->getSize());

        EXPECT_EQ (delivered, c.delivered);
        EXPECT_EQ (finalAzimuths (delivered), finalAzimuths (sent));
        EXPECT_EQ (inbox.getNumFramesWaiting(), 0);
        EXPECT_EQ (inbox.getNumBytesWaiting(), 0u);
    }
}

// A mark on the last event that had arrived holds only until the events up to
// it are handed over, however much arrives after it: a record merged into a
// later one waits at its later place, and a dropped connection's frames go.
TEST (LinkInboxMark, OnlyWhatArrivedBeforeTheMarkIsWaitedFor)
{
    LinkInbox inbox;
    const auto automated = inbox.open (nullptr, true), rejoined = inbox.open (nullptr, true), dropped = inbox.open (nullptr, true);
    const auto offer = [&] (LinkInbox::Box& box, const std::string& frame)
    {
        return inbox.offer (box, juce::MemoryBlock (frame.data(), frame.size())).accepted;
    };

    EXPECT_FALSE (inbox.waitsUpTo (inbox.getLastSequence())) << "nothing came";

    ASSERT_TRUE (offer (*automated, record (h1, 0)));
    ASSERT_TRUE (offer (*rejoined, "NewConnection " + h2));
    ASSERT_TRUE (offer (*dropped, record (h2, 0)));
    const auto mark = inbox.getLastSequence();

    for (int i = 1; i <= 500; ++i)
        ASSERT_TRUE (offer (*automated, record (h1, i % 180)));
    inbox.discardFrames (*dropped);

    EXPECT_TRUE (inbox.waitsUpTo (mark)) << "the announcement waits";
    const auto first = inbox.take();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->payload->toString(), juce::String ("NewConnection " + h2));
    EXPECT_FALSE (inbox.waitsUpTo (mark)) << "what waits came after the mark";
    EXPECT_EQ (inbox.getNumFramesWaiting(), 1);
}

// When the process's bound is reached, the connection holding the most goes,
// whichever sent the frame that found it full.
TEST (LinkInboxShedding, TheConnectionHoldingTheMostGoes)
{
    auto limits = LinkInbox::defaultLimits;
    limits.processFrames = 10;
    limits.framesPerAnnounced = 0;
    LinkInbox inbox (limits);
    const auto flooder = inbox.open (nullptr, true), genuine = inbox.open (nullptr, true), other = inbox.open (nullptr, true);
    const auto offer = [&] (LinkInbox::Box& box, int i) { return inbox.offer (box, juce::MemoryBlock (&i, sizeof (i))); };

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (offer (*flooder, i).accepted);

    ASSERT_TRUE (offer (*other, 0).accepted);
    ASSERT_TRUE (offer (*genuine, 0).accepted);

    // Full: the flooder goes for the genuine instance's frame, and its own next one finds room.
    const auto drag = offer (*genuine, 1);
    EXPECT_TRUE (drag.accepted);
    EXPECT_EQ (drag.shed, flooder);
    EXPECT_EQ (inbox.getNumFramesWaiting(), 3);

    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE (offer (*flooder, i).accepted);

    // It holds the most again: now it is its own frame that finds the process full.
    const auto more = offer (*flooder, 7);
    EXPECT_FALSE (more.accepted);
    EXPECT_EQ (more.shed, nullptr);
}

// The process's bound on frames grows with the connections whose peers
// announced themselves, up to its ceiling; strangers add nothing to it.
TEST (LinkInboxShedding, TheProcessHoldsMoreForEveryAnnouncedConnectionUpToItsCeiling)
{
    struct Case
    {
        int announced, strangers, bound;
    };

    for (const auto c : { Case { 1, 0, 8 }, Case { 1, 5, 8 }, Case { 3, 0, 15 }, Case { 6, 2, 20 } })
    {
        SCOPED_TRACE (std::to_string (c.announced) + " announced, " + std::to_string (c.strangers) + " strangers");
        auto limits = LinkInbox::defaultLimits;
        limits.processFrames = 8;
        limits.framesPerAnnounced = 5;
        limits.processFramesCeiling = 20;
        LinkInbox inbox (limits);

        std::vector<std::shared_ptr<LinkInbox::Box>> boxes;
        for (int i = 0; i < c.announced; ++i)
            boxes.push_back (inbox.open (nullptr, true));
        for (int i = 0; i < c.strangers; ++i)
            boxes.push_back (inbox.open (nullptr, false));

        // The one sender holds all there is: its frame that finds the process full is refused.
        int taken = 0;
        while (taken < 100 && inbox.offer (*boxes.front(), juce::MemoryBlock (&taken, sizeof (taken))).accepted)
            ++taken;

        EXPECT_EQ (taken, c.bound);
    }
}

// The hub's relays reach every instance of a held process alike: 32
// connections each holding 34 records of 64 KB (70 MB in all) are 2.2 MB for
// the process's bound, and nobody goes.
TEST (LinkInboxShedding, WhatManyConnectionsReceivedAlikeCountsOnce)
{
    LinkInbox inbox;
    std::vector<std::shared_ptr<LinkInbox::Box>> boxes;
    for (int i = 0; i < 32; ++i)
        boxes.push_back (inbox.open (nullptr, true));

    size_t recordBytes = 0;

    for (int r = 0; r < 34; ++r)
    {
        // Distinct sources, so that none merges; as long as a frame may be.
        const auto source = std::string (30, '0') + std::to_string (10 + r);
        auto text = "SourceProperties " + h1 + " " + source + " 1 2 3 TrackName ";
        text += std::string (LinkMessages::maxPayloadSize - text.size() - 21, 'x') + " TrackColour ff336699";
        ASSERT_EQ (text.size(), (size_t) LinkMessages::maxPayloadSize);
        recordBytes += text.size();

        for (auto& box : boxes)
            ASSERT_TRUE (inbox.offer (*box, juce::MemoryBlock (text.data(), text.size())).accepted) << "record " << r;
    }

    EXPECT_EQ (inbox.getNumFramesWaiting(), 32 * 34);
    EXPECT_EQ (inbox.getNumBytesWaiting(), recordBytes);

    while (inbox.take())
        ;
    EXPECT_EQ (inbox.getNumBytesWaiting(), 0u);
}

// Over real connections with the message thread held: the process's one
// queue keeps the order across connections while merging.
TEST_F (LinkInboxOverSockets, RecordsOfOneSourceFromTwoConnectionsKeepTheirOrder)
{
    auto first = connect (true);
    auto second = connect (true);
    const auto waiting = LinkInbox::process().getNumFramesWaiting();

    first->sendMessage (record (h1, 10));
    ASSERT_TRUE (waitForFramesWaiting (waiting + 1));
    second->sendMessage (record (h2, 20));
    ASSERT_TRUE (waitForFramesWaiting (waiting + 2));
    first->sendMessage (record (h1, 30));
    first->sendMessage ("Marker");
    ASSERT_TRUE (waitForFramesWaiting (waiting + 3)) << "the newer record did not take the older one's room";

    RecordingConnection::everything.clear();
    ASSERT_TRUE (pumpUntil ([&] { return RecordingConnection::everything.size() >= 3; }));
    EXPECT_EQ (RecordingConnection::everything, (std::vector<std::string> { record (h2, 20), record (h1, 30), "Marker" }));
}

// Strangers share a pool: one that fills it keeps what it sent, a newcomer
// with a few frames is still taken, one that goes on sending beyond its
// allowance is dropped, and an announced peer keeps every frame.
TEST_F (LinkInboxOverSockets, StrangersBeyondTheirPoolAreDroppedWhileAnAnnouncedPeerKeepsEveryFrame)
{
    auto announced = connect (true);
    auto filling = connect (false);
    auto newcomer = connect (false);
    auto flooding = connect (false);
    const auto waiting = LinkInbox::process().getNumFramesWaiting();

    const auto fill = numbered ("Fill", LinkInbox::defaultLimits.strangerFrames);
    send (*filling, fill);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkInbox::defaultLimits.strangerFrames));

    const auto hello = numbered ("NewConnection", LinkInbox::defaultLimits.allowanceFrames);
    send (*newcomer, hello);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkInbox::defaultLimits.strangerFrames + LinkInbox::defaultLimits.allowanceFrames));

    send (*flooding, numbered ("Flood", 100));
    ASSERT_TRUE (waitHeld ([&] { return ! server[3].isConnected(); })) << "the flooding stranger was kept";

    const auto updates = numbered ("Overlay", 3000);
    send (*announced, updates);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkInbox::defaultLimits.strangerFrames + LinkInbox::defaultLimits.allowanceFrames + 3000));

    ASSERT_TRUE (pumpUntil ([&] { return LinkInbox::process().getNumFramesWaiting() == waiting && server[3].lost; }));
    EXPECT_EQ (server[0].received, updates);
    EXPECT_EQ (server[1].received, fill);
    EXPECT_EQ (server[2].received, hello);
    EXPECT_TRUE (server[3].received.empty());

    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE (server[i].lost) << "connection " << i;
}
// Four announced peers that each stay within their own bound fill the
// process: a genuine instance's drags that then find it full are all kept,
// and one of the flooders goes for them.
TEST_F (LinkInboxOverSockets, AFloodingAnnouncedPeerIsShedWhileAGenuineDragArrives)
{
    auto genuine = connect (true);
    std::vector<std::unique_ptr<RawPeer>> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.push_back (connect (true));

    const auto waiting = LinkInbox::process().getNumFramesWaiting();
    const auto perFlooder = LinkInbox::defaultLimits.connectionFrames - 1;
    const auto flood = numbered ("Flood", perFlooder);

    for (auto& flooder : flooders)
        send (*flooder, flood);

    ASSERT_TRUE (waitForFramesWaiting (waiting + 4 * perFlooder));

    const auto drags = numbered ("Drag", 10); // none merges with another
    send (*genuine, drags);
    // All read before the message thread takes any: one flooder's frames made room.
    ASSERT_TRUE (waitForFramesWaiting (waiting + 3 * perFlooder + (int) drags.size()));

    ASSERT_TRUE (pumpUntil ([&] { return server[0].received.size() >= drags.size(); }));
    EXPECT_EQ (server[0].received, drags);
    EXPECT_FALSE (server[0].lost);

    int shed = 0;
    for (size_t i = 1; i <= flooders.size(); ++i)
        shed += server[i].lost ? 1 : 0;
    EXPECT_EQ (shed, 1);
}
} // namespace
