#include "PannerTestSupport.h"
#include "PeerProcess.h"
#include "panner/LinkInbox.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace panner_test;

juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

// Connections to the hub that never announce themselves and send well-framed
// junk as fast as it is taken; one that the hub drops is opened again.
class Flood
{
public:
    Flood (int port, int numConnections) : thread ([this, port, numConnections] { run (port, numConnections); }) {}

    ~Flood()
    {
        stopped = true;
        thread.join();
    }

    int getReopened() const { return reopened.load(); }
    long long getBytesSent() const { return bytesSent.load(); }

private:
    struct Connection
    {
        int handle = -1;
        size_t offset = 0;
        juce::uint32 reopenAt = 0;
    };

    void run (int port, int numConnections)
    {
        // Frames of 64 to 1024 bytes of anything but a message; the stream is this, over and over.
        std::string stream;
        juce::Random random (29);
        while (stream.size() < 256 * 1024)
        {
            juce::MemoryBlock payload ((size_t) random.nextInt ({ 64, 1025 }));
            for (size_t i = 0; i < payload.getSize(); ++i)
                payload[i] = (char) random.nextInt ({ 32, 256 });
            const auto frame = LinkMessages::encodeFrame (payload);
            stream.append (static_cast<const char*> (frame.getData()), frame.getSize());
        }

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        std::vector<Connection> connections ((size_t) numConnections);
        std::vector<pollfd> descriptors;
        std::vector<size_t> polled;

        while (! stopped)
        {
            descriptors.clear();
            polled.clear();

            for (size_t i = 0; i < connections.size(); ++i)
            {
                auto& c = connections[i];

                if (c.handle < 0 && (juce::int32) (now() - c.reopenAt) >= 0)
                {
                    c.handle = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    c.offset = 0;
                    if (c.handle >= 0)
                        ::connect (c.handle, (sockaddr*) &address, sizeof (address));
                }

                if (c.handle >= 0)
                {
                    descriptors.push_back ({ c.handle, POLLOUT, 0 });
                    polled.push_back (i);
                }
            }

            if (::poll (descriptors.data(), (nfds_t) descriptors.size(), 20) <= 0)
                continue;

            for (size_t d = 0; d < descriptors.size(); ++d)
            {
                auto& c = connections[polled[d]];
                const auto events = descriptors[d].revents;

                if (events == 0)
                    continue;

                ssize_t sent = -1;

                if ((events & (POLLERR | POLLHUP)) == 0)
                    sent = ::send (c.handle, stream.data() + c.offset, std::min<size_t> (stream.size() - c.offset, 65536),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);

                if (sent > 0)
                {
                    c.offset = (c.offset + (size_t) sent) % stream.size();
                    bytesSent += sent;
                }
                else if (! (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
                {
                    ::close (c.handle);
                    c.handle = -1;
                    c.reopenAt = now() + 100;
                    ++reopened;
                }
            }
        }

        for (auto& c : connections)
            if (c.handle >= 0)
                ::close (c.handle);
    }

    std::atomic<bool> stopped { false };
    std::atomic<int> reopened { 0 };
    std::atomic<long long> bytesSent { 0 };
    std::thread thread;
};

// The highest resident size a process reaches while it lives.
class PeakMemory
{
public:
    explicit PeakMemory (pid_t pid)
        : thread ([this, pid]
          {
              for (; ! stopped; juce::Thread::sleep (20))
                  peak = std::max (peak.load(), residentBytesOf (pid));
          })
    {
    }

    ~PeakMemory() { stop(); }

    long stop()
    {
        stopped = true;
        if (thread.joinable())
            thread.join();
        return peak;
    }

private:
    std::atomic<bool> stopped { false };
    std::atomic<long> peak { 0 };
    std::thread thread;
};

struct FloodCase
{
    int strangers;
    int stallMilliseconds; // 0: the hub's message thread is left alone while it is flooded
};

class PannerLinkFlood : public ::testing::TestWithParam<FloodCase>
{
};

constexpr int floodMilliseconds = 5000;
constexpr long memoryBound = 64L * 1024 * 1024;

// Many local programs open connections to the hub, never announce themselves
// and send well-framed junk as fast as it is taken, while the hub's host holds
// its message thread (a session loading) or not. Whatever piled up, the hub's
// message thread answers at once when it is free again, a newcomer from
// another process joins, and the hub's memory stays within bounds.
TEST_P (PannerLinkFlood, StrangersFloodingTheHubNeitherHoldItsMessageThreadNorItsMemory)
{
    const auto [strangers, stall] = GetParam();
    const auto port = freeLoopbackPort();

#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps what is freed aside for a while, which would count
    // as the hub's memory: its processes here reuse it at once.
    const auto* options = std::getenv ("ASAN_OPTIONS");
    ::setenv ("ASAN_OPTIONS", ((options != nullptr ? std::string (options) + ":" : std::string()) + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
#endif

    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 1));
    ASSERT_TRUE (peers.back()->alive);
    auto* hub = peers.back().get();

    bool ok = false;
    auto all = waitForConvergence (peers, 1, ok);
    ASSERT_TRUE (ok) << "the hub did not link" << describe (all);

    const auto idle = residentBytesOf (hub->processId());
    PeakMemory peak (hub->processId());
    Flood flood (port, strangers);
    juce::Thread::sleep (1000);

    // The hub's message thread is held (or the flood just goes on); halfway, a newcomer starts.
    std::optional<std::vector<std::string>> stalled;
    std::thread host ([&] {
        if (stall > 0)
            stalled = hub->ask ("stall " + std::to_string (stall), stall + 600000);
        else
            juce::Thread::sleep (floodMilliseconds);
    });
    juce::Thread::sleep ((stall > 0 ? stall : floodMilliseconds) / 2);
    peers.push_back (std::make_unique<Peer> (port, 1));
    host.join();
    const auto freed = now();
    ASSERT_TRUE (peers.back()->alive);

    if (stall > 0)
    {
        ASSERT_TRUE (stalled.has_value()) << "the stall did not end within ten minutes";
    }

    const auto answered = hub->ask ("ping", 60000);
    const auto answerMilliseconds = now() - freed;
    all = waitForConvergence (peers, 2, ok, 60000);
    const auto welcomeMilliseconds = now() - freed;
    const auto backlog = hub->command ("backlog");
    const auto reopened = flood.getReopened();
    const auto sent = flood.getBytesSent();
    const auto peakBytes = peak.stop();

    std::printf ("%d strangers, hub held %d ms: it answered %u ms after, welcomed a newcomer %u ms after; "
                 "%.1f MB sent, %d connections dropped and opened again; hub memory %.1f MB idle, %.1f MB at most; %s\n",
                 strangers, stall, answerMilliseconds, welcomeMilliseconds, (double) sent / 1e6, reopened, (double) idle / 1e6,
                 (double) peakBytes / 1e6, backlog.empty() ? "" : backlog.front().c_str());

    EXPECT_TRUE (answered.has_value()) << "the hub's message thread did not answer within a minute";
    EXPECT_TRUE (ok) << "the newcomer was not welcomed within a minute" << describe (all);
    EXPECT_LT (peakBytes - idle, memoryBound);
    EXPECT_GT (reopened, 0) << "no stranger was ever let go";
}

INSTANTIATE_TEST_SUITE_P (Strangers, PannerLinkFlood, ::testing::Values (FloodCase { 100, 5000 }, FloodCase { 250, 0 }),
                          [] (const auto& test) {
                              return std::to_string (test.param.strangers) + "Strangers"
                                     + (test.param.stallMilliseconds > 0 ? "WhileTheHubIsHeld" : "");
                          });

// An ordinary session under the same hand-over: 64 panners in two processes,
// every azimuth automated from a host's thread, each process's message thread
// held for five seconds in turn. The hub stays where it was, and the last
// values reach everyone.
TEST (PannerLinkSession, SixtyFourAutomatedPannersComeThroughStalls)
{
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;

    for (int p = 0; p < 2; ++p)
    {
        peers.push_back (std::make_unique<Peer> (port, 32));
        ASSERT_TRUE (peers.back()->alive);
    }

    bool ok = false;
    auto all = waitForConvergence (peers, 64, ok, 60000);
    ASSERT_TRUE (ok) << "64 instances did not link" << describe (all);
    const auto hubProcess = hubOf (all)->peer;

    for (auto& peer : peers)
        peer->command ("automate 5 0.5");

    // The process without the hub first (every relay piles up there), then the hub's.
    for (const auto held : { 1 - hubProcess, hubProcess })
    {
        juce::Thread::sleep (1000);
        ASSERT_TRUE (peers[held]->ask ("stall 5000", 600000).has_value());
        const auto freed = now();
        ASSERT_TRUE (peers[held]->ask ("ping", 60000).has_value());
        const auto backlog = peers[held]->command ("backlog");
        std::printf ("process %zu held 5 s: answered %u ms after; %s\n", held, now() - freed,
                     backlog.empty() ? "" : backlog.front().c_str());
    }

    juce::Thread::sleep (1000);

    for (auto& peer : peers)
        peer->command ("automate 0 0");

    // Stopped on values of their own: each instance's last record must reach every other.
    for (size_t p = 0; p < peers.size(); ++p)
        for (int i = 0; i < 32; ++i)
            peers[p]->command ("set " + std::to_string (i) + " " + std::to_string ((int) p * 64 + i * 2 - 90) + " "
                               + std::to_string (i - 16) + " " + std::to_string (i * 3));

    all = waitForConvergence (peers, 64, ok, 60000);
    EXPECT_TRUE (ok) << "the session did not come back together" << describe (all);
    EXPECT_EQ (hubOf (all) != nullptr ? hubOf (all)->peer : 99, hubProcess) << "the hub changed";
}

// Every instance of every process kept its link throughout.
void expectNoLinkLost (std::vector<std::unique_ptr<Peer>>& peers)
{
    for (auto& peer : peers)
        EXPECT_EQ (peer->command ("losses"), (std::vector<std::string> { "L 0" })) << "an instance lost its link";
}

// How many connections the hub, in whichever process, has accepted.
int connectionsAccepted (std::vector<std::unique_ptr<Peer>>& peers)
{
    int accepted = 0;
    for (auto& peer : peers)
        for (const auto& line : peer->command ("accepted"))
            accepted += std::atoi (line.c_str() + 2);
    return accepted;
}

// A session of 256 panners in four processes, each building its 64 back to
// back as a host opening a session does: they join with one connection each,
// and keep their links while every azimuth is automated each block; stopped
// on values of their own, every instance ends with every other's.
TEST (PannerLinkSession, TwoHundredFiftySixInFourProcessesJoinOnceAndStayLinkedUnderAutomation)
{
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;

    // Descriptors enough for the hub to serve them all, whatever the limit this process has.
    for (int p = 0; p < 4; ++p)
    {
        peers.push_back (std::make_unique<Peer> (port, 64, 4096));
        ASSERT_TRUE (peers.back()->alive);
    }

    bool ok = false;
    auto all = waitForConvergence (peers, 256, ok, 60000);
    ASSERT_TRUE (ok) << "256 instances did not link" << describe (all);
    EXPECT_EQ (connectionsAccepted (peers), 256) << "connections beyond one per instance";
    expectNoLinkLost (peers);

    for (auto& peer : peers)
        peer->command ("automate 10 0.5");
    juce::Thread::sleep (3000);
    for (auto& peer : peers)
        peer->command ("automate 0 0");

    for (size_t p = 0; p < peers.size(); ++p)
        for (int i = 0; i < 64; ++i)
            peers[p]->command ("set " + std::to_string (i) + " " + std::to_string ((int) p * 64 + i - 128) + " 0 0");

    all = waitForConvergence (peers, 256, ok, 60000);
    EXPECT_TRUE (ok) << "the session did not end on every last value" << describe (all);
    expectNoLinkLost (peers);
}

// A process of 64 panners held for five seconds while another process
// automates its 8 panners and its overlay's owner drags the overlay 30 times a
// second: every held connection receives all of it, which merges into a few
// frames each, so no instance loses its link and the session ends together.
TEST (PannerLinkSession, AHeldProcessOfSixtyFourKeepsEveryLinkThroughAutomationAndOverlayDrags)
{
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    bool ok = false;

    // The automated process first, so that it holds the hub.
    peers.push_back (std::make_unique<Peer> (port, 8));
    ASSERT_TRUE (peers.back()->alive);
    auto all = waitForConvergence (peers, 8, ok);
    ASSERT_TRUE (ok) << describe (all);
    peers.push_back (std::make_unique<Peer> (port, 64));
    ASSERT_TRUE (peers.back()->alive);
    all = waitForConvergence (peers, 72, ok, 60000);
    ASSERT_TRUE (ok) << "72 instances did not link" << describe (all);

    peers[0]->command ("overlay 0 33");
    peers[0]->command ("automate 10 0.5");
    juce::Thread::sleep (500);

    ASSERT_TRUE (peers[1]->ask ("stall 5000", 60000).has_value());
    const auto freed = now();
    ASSERT_TRUE (peers[1]->ask ("ping", 60000).has_value());
    const auto backlog = peers[1]->command ("backlog");
    std::printf ("64 panners held 5 s: answered %u ms after; %s\n", now() - freed, backlog.empty() ? "" : backlog.front().c_str());
    juce::Thread::sleep (500);

    peers[0]->command ("automate 0 0");
    peers[0]->command ("overlay 0 0");

    expectNoLinkLost (peers);

    for (size_t p = 0; p < peers.size(); ++p)
        for (int i = 0; i < (p == 0 ? 8 : 64); ++i)
            peers[p]->command ("set " + std::to_string (i) + " " + std::to_string ((int) p * 8 + i * 2 - 90) + " 0 10");

    all = waitForConvergence (peers, 72, ok, 60000);
    EXPECT_TRUE (ok) << "the session did not come back together" << describe (all);
    EXPECT_EQ (hubOf (all) != nullptr ? hubOf (all)->peer : 99, 0u) << "the hub changed";
}

// A peer of no process of the suite that announced itself and reads whatever
// the hub sends it, so that what it is sent never holds the hub back.
class AnnouncedPeer
{
public:
    AnnouncedPeer (int port, juce::Random& random) : id (randomId (random)), peer (port)
    {
        peer.sendMessage (LinkMessages::newConnection (id));
        reader = std::thread ([this]
        {
            for (char chunk[16384]; ! stopped;)
            {
                pollfd descriptor { peer.handle, POLLIN, 0 };
                if (::poll (&descriptor, 1, 20) > 0 && ::recv (peer.handle, chunk, sizeof (chunk), MSG_DONTWAIT) == 0)
                    return;
            }
        });
    }

    ~AnnouncedPeer()
    {
        stopped = true;
        reader.join();
    }

    const juce::String id;
    RawPeer peer;

private:
    std::atomic<bool> stopped { false };
    std::thread reader;
};

// Waits until the session has converged with the one instance's azimuth and
// every record of it at the value given, and is still so a moment later.
bool waitForSessionOn (std::vector<std::unique_ptr<Peer>>& peers, size_t expectedRecords, size_t peer, float azimuth,
                       std::vector<Instance>& all, int timeOutMilliseconds)
{
    const auto there = [&]
    {
        all = snapshot (peers);
        return converged (all, expectedRecords) && instanceAt (all, peer, 0).azimuth == azimuth;
    };

    const auto deadline = now() + (juce::uint32) timeOutMilliseconds;
    while (! there())
    {
        if ((juce::int32) (now() - deadline) > 0)
            return false;
        juce::Thread::sleep (50);
    }

    juce::Thread::sleep (500);
    return there();
}

// Holds a process's message thread as a host loading a session does, from a thread of its own.
class Hold
{
public:
    Hold (Peer& peer, int milliseconds)
        : thread ([this, &peer, milliseconds] { done = peer.ask ("stall " + std::to_string (milliseconds), 60000).has_value(); })
    {
        juce::Thread::sleep (100); // the stall has begun
    }

    bool end()
    {
        thread.join();
        return done;
    }

private:
    bool done = false;
    std::thread thread;
};

// Three drags of one source by two senders (H1 to 10, H2 to 20, H1 to 30)
// while a process's message thread is held: the one that receives all three
// relays on one connection, or the hub's, which receives them on two. Merging
// H1's two must not take the 30 ahead of H2's 20: everyone ends on 30.
class PannerLinkInterleavedDrags : public ::testing::TestWithParam<bool>
{
};

TEST_P (PannerLinkInterleavedDrags, EveryoneEndsOnTheLastDrag)
{
    const auto hubHeld = GetParam();
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Instance> all;

    // The hub's process, H1's, H2's, and the source's owner's with one more instance.
    ASSERT_TRUE (startSession (port, { 1, 1, 1, 2 }, peers, all));

    ASSERT_EQ (hubOf (all)->peer, 0u);
    const auto source = instanceAt (all, 3, 0).uuid;

    Hold hold (*peers[hubHeld ? 0 : 3], 2000);
    for (const auto& [dragger, azimuth] : std::initializer_list<std::pair<int, int>> { { 1, 10 }, { 2, 20 }, { 1, 30 } })
    {
        peers[(size_t) dragger]->command ("drag 0 " + source + " " + std::to_string (azimuth) + " 0");
        juce::Thread::sleep (100);
    }
    ASSERT_TRUE (hold.end());

    EXPECT_TRUE (waitForSessionOn (peers, 5, 3, 30.0f, all, 5000)) << describe (all);

    expectNoLinkLost (peers);
}

INSTANTIATE_TEST_SUITE_P (Held, PannerLinkInterleavedDrags, ::testing::Bool(),
                          [] (const auto& test) { return test.param ? "TheHubsProcess" : "TheReceivingProcess"; });

// Four announced peers each pile up just under their own connection's bound
// of unreadable frames while the hub's process is held for five seconds;
// meanwhile an instance of another process drags the hub's source and a
// process joins. Only flooders may go: the drag reaches everyone and neither
// genuine process loses its link.
class PannerLinkAnnouncedFlood : public ::testing::TestWithParam<size_t>
{
};

TEST_P (PannerLinkAnnouncedFlood, OnlyFloodersGoWhileTheHubIsHeld)
{
    const auto frameBytes = GetParam();
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Instance> all;
    ASSERT_TRUE (startSession (port, { 2, 2 }, peers, all));

    ASSERT_EQ (hubOf (all)->peer, 0u);
    const auto source = instanceAt (all, 0, 0).uuid;

    juce::Random random (41);
    std::vector<std::unique_ptr<AnnouncedPeer>> flooders;
    for (int f = 0; f < 4; ++f)
        flooders.push_back (std::make_unique<AnnouncedPeer> (port, random));
    juce::Thread::sleep (500);

    const auto limits = LinkInbox::defaultLimits;
    Hold hold (*peers[0], 5000);
    {
        std::vector<std::thread> senders;
        for (size_t f = 0; f < flooders.size(); ++f)
            senders.emplace_back ([&, f]
            {
                juce::MemoryOutputStream frames;
                for (int i = 0; i < limits.connectionFrames - 1; ++i)
                {
                    auto junk = "Junk " + std::to_string (f) + " " + std::to_string (i) + " ";
                    junk.resize (frameBytes, 'x');
                    frames << LinkMessages::encodeFrame (juce::MemoryBlock (junk.data(), junk.size()));
                }
                flooders[f]->peer.send (frames.getData(), frames.getDataSize());
            });
        for (auto& s : senders)
            s.join();
    }
    juce::Thread::sleep (300);

    peers[1]->command ("drag 0 " + source + " 33 0");
    peers.push_back (std::make_unique<Peer> (port, 1));
    ASSERT_TRUE (peers.back()->alive);
    ASSERT_TRUE (hold.end());

    flooders.clear();
    EXPECT_TRUE (waitForSessionOn (peers, 5, 0, 33.0f, all, 10000)) << "the drag did not reach everyone" << describe (all);

    expectNoLinkLost (peers);
}

INSTANTIATE_TEST_SUITE_P (FrameBytes, PannerLinkAnnouncedFlood, ::testing::Values<size_t> (16, 400),
                          [] (const auto& test) { return std::to_string (test.param); });

// A process of 32 panners held for three seconds while an announced peer
// sends a record of the longest kind (64 KB) about each of the 34 announced
// sources: the hub relays every one to each held instance. No instance of the
// 32 loses its link, and the session converges within five seconds.
class PannerLinkLongRecords : public ::testing::TestWithParam<bool>
{
};

TEST_P (PannerLinkLongRecords, AHeldProcessOfThirtyTwoKeepsEveryLink)
{
    const auto heldHoldsTheHub = GetParam();
    const auto port = freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<Instance> all;
    ASSERT_TRUE (startSession (port, heldHoldsTheHub ? std::vector<int> { 32, 2 } : std::vector<int> { 2, 32 }, peers, all, 30000));

    ASSERT_EQ (hubOf (all)->peer, 0u);
    const auto held = heldHoldsTheHub ? 0u : 1u;

    juce::Random random (43);
    AnnouncedPeer sender (port, random);
    juce::Thread::sleep (500);

    Hold hold (*peers[held], 3000);
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto record = [&] (const juce::String& name)
        {
            return LinkMessages::sourceProperties (sender.id, all[i].uuid, (double) i * 5 - 80, 10.0, 20.0, name, "ff102030");
        };
        const auto room = (int) LinkMessages::maxPayloadSize - record ({}).getNumBytesAsUTF8();
        sender.peer.sendMessage (record (juce::String::repeatedString ("n", room)));
    }
    ASSERT_TRUE (hold.end());
    const auto freed = now();

    // Its own record aside, each instance holds one of every instance and of the peer.
    bool ok = false;
    for (; ! ok && now() - freed < 5000; juce::Thread::sleep (20))
        ok = converged (all = snapshot (peers), 35);
    std::printf ("32 panners held 3 s: converged %u ms after\n", now() - freed);
    EXPECT_TRUE (ok) << "the session did not converge within 5 s" << describe (all);

    expectNoLinkLost (peers);
}

INSTANTIATE_TEST_SUITE_P (Held, PannerLinkLongRecords, ::testing::Bool(),
                          [] (const auto& test) { return test.param ? "TheHubsProcess" : "AClientProcess"; });
} // namespace
