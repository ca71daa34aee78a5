#include "PannerTestSupport.h"
#include "panner/LinkConnection.h"

#include <gtest/gtest.h>

#include <functional>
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

private:
    void connectionMade() override {}
    void connectionLost() override { lost = true; }
    void messageReceived (const juce::MemoryBlock& payload) override { received.push_back (payload.toString().toStdString()); }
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
    return waitHeld ([count] { return LinkConnection::getNumFramesWaiting() == count; });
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

struct LinkInbox : public ::testing::Test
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

// While the message thread is held, a record waits as the newest of its source
// from its sender: a newer one takes its place unless another kind of frame came
// between them. Nothing else is merged or moved.
TEST_F (LinkInbox, AWaitingRecordGivesWayToANewerOneOfTheSameSourceAndNothingElseMoves)
{
    auto peer = connect (true);
    const auto waiting = LinkConnection::getNumFramesWaiting();

    const auto record = [] (const std::string& sender, const std::string& source, int azimuth)
    {
        return "SourceProperties " + sender + " " + source + " " + std::to_string (azimuth) + " 0 0 TrackName Lead TrackColour ff336699";
    };

    send (*peer, { record ("s", "a", 1), record ("s", "b", 1), record ("s", "a", 2), "Overlay s 1 0 0 100 100", record ("s", "a", 3),
                   record ("t", "a", 4), record ("s", "a", 5), "NewConnection e" });
    ASSERT_TRUE (waitForFramesWaiting (waiting + 6));

    auto& connection = server[0];
    ASSERT_TRUE (pumpUntil ([&] { return connection.received.size() >= 6; }));
    EXPECT_EQ (connection.received, (std::vector<std::string> { record ("s", "a", 2), record ("s", "b", 1), "Overlay s 1 0 0 100 100",
                                                                record ("s", "a", 5), record ("t", "a", 4), "NewConnection e" }));
    EXPECT_FALSE (connection.lost);
}

// Strangers share a pool: one that fills it keeps what it sent, a newcomer
// with a few frames is still taken, one that goes on sending beyond its
// allowance is dropped, and an announced peer keeps every frame.
TEST_F (LinkInbox, StrangersBeyondTheirPoolAreDroppedWhileAnAnnouncedPeerKeepsEveryFrame)
{
    auto announced = connect (true);
    auto filling = connect (false);
    auto newcomer = connect (false);
    auto flooding = connect (false);
    const auto waiting = LinkConnection::getNumFramesWaiting();

    const auto fill = numbered ("Fill", LinkConnection::maxStrangerFrames);
    send (*filling, fill);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkConnection::maxStrangerFrames));

    const auto hello = numbered ("NewConnection", LinkConnection::strangerAllowanceFrames);
    send (*newcomer, hello);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkConnection::maxStrangerFrames + LinkConnection::strangerAllowanceFrames));

    send (*flooding, numbered ("Flood", 100));
    ASSERT_TRUE (waitHeld ([&] { return ! server[3].isConnected(); })) << "the flooding stranger was kept";

    const auto updates = numbered ("Overlay", 3000);
    send (*announced, updates);
    ASSERT_TRUE (waitForFramesWaiting (waiting + LinkConnection::maxStrangerFrames + LinkConnection::strangerAllowanceFrames + 3000));

    ASSERT_TRUE (pumpUntil ([&] { return LinkConnection::getNumFramesWaiting() == waiting && server[3].lost; }));
    EXPECT_EQ (server[0].received, updates);
    EXPECT_EQ (server[1].received, fill);
    EXPECT_EQ (server[2].received, hello);
    EXPECT_TRUE (server[3].received.empty());

    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE (server[i].lost) << "connection " << i;
}
} // namespace
