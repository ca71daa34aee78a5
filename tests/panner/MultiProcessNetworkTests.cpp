#include "PannerTestSupport.h"
#include "PeerProcess.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace panner_test;

// Every live instance has this one for the overlay's owner.
bool everyoneReads (const std::vector<Instance>& all, const std::string& owner)
{
    return ! all.empty() && std::all_of (all.begin(), all.end(), [&] (auto& i) { return i.owner == owner; });
}

// Every live instance has "none" or a live instance for the overlay's owner.
bool nobodyReadsAGoneOwner (const std::vector<Instance>& all)
{
    const auto live = [&] (const std::string& uuid) { return std::any_of (all.begin(), all.end(), [&] (auto& i) { return i.uuid == uuid; }); };
    return ! all.empty() && std::all_of (all.begin(), all.end(), [&] (auto& i) { return i.owner == "none" || live (i.owner); });
}

// Of four processes of two instances each, the one holding the overlay's
// owner is killed without the overlay being released: within 2 s nobody takes
// the gone instance for the owner any more, and a survivor's claim reaches
// everyone. That owner, in a process without the hub, then keeps the overlay
// while the hub's process is killed and the others re-elect.
void expectTheOverlayBackAfterItsOwnersProcessIsKilled (bool ownerWithTheHub)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;

    for (int p = 0; p < 4; ++p)
    {
        peers.push_back (std::make_unique<Peer> (port, 2));
        ASSERT_TRUE (peers.back()->alive);
    }

    bool ok = false;
    auto all = waitForConvergence (peers, 8, ok);
    ASSERT_TRUE (ok) << describe (all);

    // The second instance of the process claims, as an open editor does: its
    // identifier once every live instance has it for the owner, else nothing.
    const auto claim = [&] (size_t peer)
    {
        const auto uuid = instanceAt (all, peer, 1).uuid;
        peers[peer]->command ("claim 1");
        return panner_test::pumpUntil ([&] { return everyoneReads (all = snapshot (peers), uuid); }) ? uuid : std::string();
    };

    const auto hub = hubOf (all)->peer;
    const auto doomed = ownerWithTheHub ? hub : (hub + 1) % peers.size();
    ASSERT_FALSE (claim (doomed).empty()) << "the first claim did not reach everyone" << describe (all);

    peers[doomed]->kill();
    EXPECT_TRUE (panner_test::pumpUntil ([&] { return nobodyReadsAGoneOwner (all = snapshot (peers)); }, 2000))
        << "the killed instance stayed the owner" << describe (all);

    all = waitForConvergence (peers, 6, ok);
    ASSERT_TRUE (ok) << describe (all);
    const auto keeper = std::find_if (all.begin(), all.end(), [&] (auto& i) { return ! i.isServer && i.peer != hubOf (all)->peer; })->peer;
    const auto owner = claim (keeper);
    ASSERT_FALSE (owner.empty()) << "a survivor's claim did not reach everyone" << describe (all);

    // Through the re-election, and for a while after the new hub has given its owner time to rejoin.
    peers[hubOf (all)->peer]->kill();
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    juce::uint32 convergedAt = 0;

    for (auto now = juce::Time::getMillisecondCounter();
         convergedAt == 0 || now - convergedAt < (juce::uint32) InterPluginCommunication::ownerGraceMilliseconds + 500;
         now = juce::Time::getMillisecondCounter())
    {
        all = snapshot (peers);
        ASSERT_TRUE (everyoneReads (all, owner)) << "the live owner lost the overlay" << describe (all);
        ASSERT_LT (now, deadline) << "no single new hub after the hub's process was killed" << describe (all);

        if (convergedAt == 0 && converged (all, 4))
            convergedAt = now;
    }
}

// Every instance linked to one hub.
bool linked (const std::vector<Instance>& all)
{
    return std::count_if (all.begin(), all.end(), [] (auto& i) { return i.isServer; }) == 1
           && std::all_of (all.begin(), all.end(), [] (auto& i) { return i.clientConnected; });
}

struct AutomationCase
{
    int panners;
    int periodMilliseconds;
    int rounds;
};

void PrintTo (const AutomationCase& c, std::ostream* out)
{
    *out << c.panners << " panners every " << c.periodMilliseconds << " ms, " << c.rounds << " rounds";
}

class PannerOverlayUnderAutomation : public ::testing::TestWithParam<AutomationCase>
{
};

// Far above what a process waiting on the network spends, far below a core
// spent on a loop without pause, on a busy machine too.
constexpr double busyCore = 0.25;

// Starts a process with one more instance while the hub is pressed: neither
// that process nor the hub's may spend a busy core meanwhile, and once the
// hub's process has done what it must first, every instance knows every other.
void expectANewcomerToJoinWithoutSpinning (std::vector<std::unique_ptr<Peer>>& peers, int port, size_t expectedRecords,
                                          const std::function<void()>& beforeJoining = {})
{
    peers.push_back (std::make_unique<Peer> (port, 1));
    ASSERT_TRUE (peers.back()->alive);
    const auto shares = coreSharesOf ({ peers[0]->processId(), peers.back()->processId() }, 1500);
    EXPECT_LT (shares[0], busyCore) << "the hub's process";
    EXPECT_LT (shares[1], busyCore) << "the newcomer's process";

    if (beforeJoining)
        beforeJoining();

    bool ok = false;
    const auto all = waitForConvergence (peers, expectedRecords, ok);
    EXPECT_TRUE (ok) << "the newcomer did not join" << describe (all);
}

// Connections that never say a word, opened without waiting for the hub to take them.
struct IdleConnections
{
    IdleConnections (int port, int count)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        for (int i = 0; i < count; ++i)
        {
            const auto handle = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (handle < 0)
                break;
            ::connect (handle, (sockaddr*) &address, sizeof (address));
            handles.push_back (handle);
        }
    }

    ~IdleConnections()
    {
        for (auto handle : handles)
            ::close (handle);
    }

    std::vector<int> handles;
};
} // namespace

TEST (PannerNetworkProcesses, InstancesInSeveralProcessesConvergeAndSurviveTheHub)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;

    for (int p = 0; p < 3; ++p)
    {
        peers.push_back (std::make_unique<Peer> (port, 3));
        ASSERT_TRUE (peers.back()->alive);
    }

    bool ok = false;
    auto all = waitForConvergence (peers, 9, ok);
    ASSERT_TRUE (ok) << "nine instances in three processes did not link" << describe (all);

    // A change in one process reaches the records everywhere.
    peers[1]->command ("set 0 30 10 20");
    all = waitForConvergence (peers, 9, ok);
    ASSERT_TRUE (ok);

    // A drag in one process moves a source that another process owns.
    const auto target = std::find_if (all.begin(), all.end(), [] (auto& i) { return i.peer == 2 && i.index == 2; })->uuid;
    peers[0]->command ("drag 1 " + target + " -45 15");
    const auto moved = [&] {
        for (auto& i : snapshot (peers))
            if (i.uuid == target)
                return i.azimuth == -45.0f && i.elevation == 15.0f;
        return false;
    };
    ASSERT_TRUE (panner_test::pumpUntil (moved, 20000));
    all = waitForConvergence (peers, 9, ok);
    ASSERT_TRUE (ok);

    // The hub's instance is destroyed cleanly: its record goes everywhere, one new hub takes over.
    auto hub = *hubOf (all);
    peers[hub.peer]->command ("remove " + std::to_string (hub.index));
    all = waitForConvergence (peers, 8, ok);
    ASSERT_TRUE (ok) << "no single new hub after the hub left";
    for (auto& i : all)
        EXPECT_EQ (i.records.count (hub.uuid), 0u);

    // The process holding the new hub is killed outright: the instances that died with it leave no records behind.
    hub = *hubOf (all);
    peers[hub.peer]->kill();
    const auto live = snapshot (peers).size();
    all = waitForConvergence (peers, live, ok);
    ASSERT_TRUE (ok) << "no single new hub after the hub's process was killed" << describe (all);

    // The new star takes newcomers.
    const auto survivor = all.front().peer;
    peers[survivor]->command ("add");
    all = waitForConvergence (peers, live + 1, ok);
    EXPECT_TRUE (ok);

    // A client's process killed outright takes its records along too.
    const auto client = std::find_if (all.begin(), all.end(), [] (auto& i) { return ! i.isServer; })->peer;
    if (client != hubOf (all)->peer)
    {
        peers[client]->kill();
        all = waitForConvergence (peers, snapshot (peers).size(), ok);
        EXPECT_TRUE (ok) << "records of a killed client's instances stayed" << describe (all);
    }
}

TEST (PannerNetworkProcesses, TheOverlayComesBackAfterItsOwnersProcessIsKilled)
{
    for (const auto ownerWithTheHub : { false, true })
    {
        SCOPED_TRACE (ownerWithTheHub ? "the owner in the hub's process" : "the owner in a client's process");
        expectTheOverlayBackAfterItsOwnersProcessIsKilled (ownerWithTheHub);
    }
}

// The overlay's owner and the hub share a process, which is killed while
// another process automates its panners as a host's automation lanes do:
// some connection then almost always has frames waiting, and the new hub must
// free the overlay all the same, within 2 s of the kill in every round. In a
// last round the owner lives in a third process and rejoins the new hub:
// it keeps the overlay through the wait and after.
TEST_P (PannerOverlayUnderAutomation, ANewHubFreesAGoneOwnersOverlayInTimeAndARejoiningOwnerKeepsIt)
{
    const auto [panners, period, rounds] = GetParam();

    for (int round = 0; round <= rounds; ++round)
    {
        const auto ownerWithTheHub = round < rounds;
        SCOPED_TRACE ((ownerWithTheHub ? "round " + std::to_string (round + 1) : std::string ("the owner rejoins")));
        const auto port = panner_test::freeLoopbackPort();
        std::vector<std::unique_ptr<Peer>> peers;
        std::vector<Instance> all;

        // The hub's process, another one of two, and the automated one.
        ASSERT_TRUE (startSession (port, { 2, 2, panners }, peers, all, 60000));
        ASSERT_EQ (hubOf (all)->peer, 0u);
        const auto ownersProcess = ownerWithTheHub ? 0u : 1u;
        const auto owner = instanceAt (all, ownersProcess, 1).uuid;
        peers[ownersProcess]->command ("claim 1");
        ASSERT_TRUE (panner_test::pumpUntil ([&] { return everyoneReads (all = snapshot (peers), owner); })) << describe (all);

        peers[2]->command ("automate " + std::to_string (period) + " 0.5");
        juce::Thread::sleep (500);
        peers[0]->kill();
        const auto killed = juce::Time::getMillisecondCounter();
        const auto since = [killed] { return juce::Time::getMillisecondCounter() - killed; };

        if (ownerWithTheHub)
        {
            // Watched beyond the bound only to tell how late it came. How soon
            // the automated process hears of it depends on how fast it gets
            // through its relays (a sanitizer build cannot keep up with them):
            // there only the hub's part is timed, and everyone must hear of it
            // once the automation stops.
            juce::uint32 freedAfter = 0, everyoneAfter = 0;

            for (; everyoneAfter == 0 && since() < 5000; juce::Thread::sleep (10))
            {
                all = snapshot (peers);
                if (const auto* hub = hubOf (all); freedAfter == 0 && hub != nullptr && hub->owner == "none")
                    freedAfter = since();
                if (everyoneReads (all, "none"))
                    everyoneAfter = since();
            }

            const auto heard = everyoneAfter > 0 ? std::to_string (everyoneAfter) + " ms after" : std::string ("not within 5 s");
            std::printf ("%d panners automated every %d ms, round %d: the new hub freed the overlay %u ms after the kill, "
                         "every survivor had heard %s\n", panners, period, round + 1, freedAfter, heard.c_str());
            EXPECT_TRUE (freedAfter > 0 && freedAfter <= 2000) << "the new hub kept the killed owner" << describe (all);
#if ! defined(__SANITIZE_ADDRESS__)
            EXPECT_TRUE (everyoneAfter > 0 && everyoneAfter <= 2000) << "a survivor showed the killed owner for long" << describe (all);
#endif

            peers[2]->command ("automate 0 0");
            EXPECT_TRUE (panner_test::pumpUntil ([&] { return everyoneReads (all = snapshot (peers), "none"); }, 20000))
                << "a survivor kept the killed owner" << describe (all);
        }
        else
        {
            juce::uint32 linkedAt = 0;

            for (auto now = since(); linkedAt == 0 || now - linkedAt < (juce::uint32) InterPluginCommunication::ownerGraceMilliseconds + 500;
                 now = since())
            {
                all = snapshot (peers);
                ASSERT_TRUE (everyoneReads (all, owner)) << "the live owner lost the overlay " << now << " ms after the kill" << describe (all);
                ASSERT_LT (now, 20000u) << "no single new hub after the hub's process was killed" << describe (all);

                if (linkedAt == 0 && linked (all))
                    linkedAt = now;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Panners, PannerOverlayUnderAutomation,
                          ::testing::Values (AutomationCase { 64, 10, 4 }, AutomationCase { 64, 1, 3 }, AutomationCase { 16, 10, 2 }),
                          [] (const auto& test) {
                              return std::to_string (test.param.panners) + "Every" + std::to_string (test.param.periodMilliseconds) + "Ms";
                          });

TEST (PannerNetworkProcesses, ACrowdOfMadeUpIdentifiersLeavesRoomForRealInstances)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 2));
    ASSERT_TRUE (peers.back()->alive);
    bool ok = false;
    auto all = waitForConvergence (peers, 2, ok);
    ASSERT_TRUE (ok) << describe (all);

    // One process's 16 connections announce up to 32 identifiers each: with
    // the two live instances, 512 records.
    juce::Random random (7);
    std::vector<std::unique_ptr<panner_test::RawPeer>> crowd;
    for (int c = 0, left = 510; c < 16; ++c)
    {
        crowd.push_back (std::make_unique<panner_test::RawPeer> (port));
        for (int i = 0; i < 32 && left > 0; ++i, --left)
            crowd.back()->sendMessage (LinkMessages::newConnection (panner_test::randomId (random)));
    }
    juce::Thread::sleep (300);

    // A third real instance joins while the crowd's sockets stay open.
    expectANewcomerToJoinWithoutSpinning (peers, port, 3);
}

TEST (PannerNetworkProcesses, IdlePeersCostTheHubLittleAndAreLetGo)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 2));
    peers.push_back (std::make_unique<Peer> (port, 1));
    ASSERT_TRUE (peers[0]->alive && peers[1]->alive);
    bool ok = false;
    auto all = waitForConvergence (peers, 3, ok);
    ASSERT_TRUE (ok) << describe (all);
    ASSERT_EQ (hubOf (all)->peer, 0u);

    const auto hub = peers[0]->processId();
    const auto threadsBefore = threadsOf (hub);
    const auto descriptorsBefore = descriptorsOf (hub);

    // A few thousand connections that never announce themselves (fewer where this process may not open them).
    IdleConnections idle (port, raiseDescriptorLimit (3200) - 200);
    ASSERT_GE (idle.handles.size(), 500u);
    juce::Thread::sleep (500);

    EXPECT_LE (threadsOf (hub), threadsBefore + 4) << "with " << idle.handles.size() << " idle peers";
    EXPECT_LE (descriptorsOf (hub), descriptorsBefore + InterPluginCommunication::maxStrangerConnections) << "with " << idle.handles.size() << " idle peers";
    EXPECT_LT (coreSharesOf ({ hub }, 1000)[0], busyCore) << "with " << idle.handles.size() << " idle peers";

    // The live instances still see and move each other meanwhile.
    peers[1]->command ("set 0 30 10 20");
    all = waitForConvergence (peers, 3, ok);
    ASSERT_TRUE (ok) << describe (all);
    peers[0]->command ("drag 1 " + instanceAt (all, 1, 0).uuid + " -45 15");
    all = waitForConvergence (peers, 3, ok);
    ASSERT_TRUE (ok) << describe (all);
    EXPECT_EQ (instanceAt (all, 1, 0).azimuth, -45.0f);

    // A newcomer that finds the hub full waits between its attempts, and joins once the idle peers are let go.
    expectANewcomerToJoinWithoutSpinning (peers, port, 4);
}

TEST (PannerNetworkProcesses, AHostWithFewDescriptorsKeepsThemAndNeitherSpinsNorStaysClosed)
{
    const auto port = panner_test::freeLoopbackPort();
    constexpr int descriptorLimit = 64;
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 2, descriptorLimit));
    ASSERT_TRUE (peers.back()->alive);
    bool ok = false;
    auto all = waitForConvergence (peers, 2, ok);
    ASSERT_TRUE (ok) << describe (all);
    const auto host = peers[0]->processId();
    const auto descriptorsBefore = descriptorsOf (host);

    {
        // Idle peers take no more than a share of what the hub's process may open.
        IdleConnections idle (port, 100);
        juce::Thread::sleep (300);
        EXPECT_LE (descriptorsOf (host), descriptorsBefore + descriptorLimit / 4);
        EXPECT_LT (coreSharesOf ({ host }, 1000)[0], busyCore);
    }


    // The host has used up its descriptors itself: newcomers that cannot be
    // accepted cost neither side a busy core, and are welcomed once it has some again.
    peers[0]->command ("exhaust");
    IdleConnections idle (port, 20);
    expectANewcomerToJoinWithoutSpinning (peers, port, 3, [&] { peers[0]->command ("release"); });
}

// The hub's host has used up its descriptors when a peer's process dies: the
// hub lets the lost connection go (pruned and deleted inside its own lost
// callback) and goes on, and the session is whole once it has some again.
TEST (PannerNetworkProcesses, AHubOutOfDescriptorsLetsALostPeerGo)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    bool ok = false;

    peers.push_back (std::make_unique<Peer> (port, 2, 64));
    ASSERT_TRUE (peers.back()->alive);
    auto all = waitForConvergence (peers, 2, ok);
    ASSERT_TRUE (ok) << describe (all);
    peers.push_back (std::make_unique<Peer> (port, 1));
    ASSERT_TRUE (peers.back()->alive);
    all = waitForConvergence (peers, 3, ok);
    ASSERT_TRUE (ok) << describe (all);

    peers[0]->command ("exhaust");
    peers[1]->kill();
    juce::Thread::sleep (500);
    EXPECT_TRUE (peers[0]->ask ("ping", 10000).has_value()) << "the hub's process ended";

    peers[0]->command ("release");
    all = waitForConvergence (peers, 2, ok);
    EXPECT_TRUE (ok) << "the lost peer's record stayed" << describe (all);
}

// The hub serves as many panners as a quarter of its process's descriptors
// allows: with 4096, 300 in one process all join, and a 301st made later is
// seen by every one of them.
TEST (PannerNetworkProcesses, ThreeHundredPannersInAProcessOfFourThousandDescriptorsAllJoin)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 300, 4096));
    ASSERT_TRUE (peers.back()->alive);

    bool ok = false;
    auto all = waitForConvergence (peers, 300, ok, 60000);
    ASSERT_TRUE (ok) << "300 instances did not link" << describe (all);

    peers[0]->command ("add");
    all = waitForConvergence (peers, 301, ok, 20000);
    EXPECT_TRUE (ok) << "the 301st was not seen" << describe (all);
    EXPECT_EQ (peers[0]->command ("losses"), (std::vector<std::string> { "L 0" }));
}

// A hub whose process may open 64 descriptors serves 16 connections, its own
// client's among them: of 16 more instances, one finds it full. It keeps
// trying without spinning, and joins as soon as another leaves.
TEST (PannerNetworkProcesses, AnInstanceBeyondAFullHubKeepsTryingAndJoinsWhenAPlaceIsFree)
{
    const auto port = panner_test::freeLoopbackPort();
    std::vector<std::unique_ptr<Peer>> peers;
    peers.push_back (std::make_unique<Peer> (port, 1, 64));
    ASSERT_TRUE (peers.back()->alive);
    bool ok = false;
    auto all = waitForConvergence (peers, 1, ok);
    ASSERT_TRUE (ok) << describe (all);

    peers.push_back (std::make_unique<Peer> (port, 16));
    ASSERT_TRUE (peers.back()->alive);
    const auto linkedWith = [] (const std::vector<Instance>& instances, size_t count)
    {
        return std::count_if (instances.begin(), instances.end(), [count] (auto& i) { return i.records.size() == count; });
    };

    EXPECT_TRUE (panner_test::pumpUntil ([&] { return linkedWith (all = snapshot (peers), 16) == 16; }, 20000)) << describe (all);
    EXPECT_LT (coreSharesOf ({ peers[1]->processId() }, 1000)[0], busyCore) << "the instance left out";
    all = snapshot (peers);
    ASSERT_EQ (linkedWith (all, 16), 16) << describe (all);
    const auto left = std::find_if (all.begin(), all.end(), [] (auto& i) { return i.records.size() != 16; });
    ASSERT_NE (left, all.end());
    EXPECT_EQ (left->peer, 1u);

    // Another instance of that process leaves.
    peers[1]->command ("remove " + std::to_string (left->index == 0 ? 1 : 0));
    all = waitForConvergence (peers, 16, ok);
    EXPECT_TRUE (ok) << "the instance left out did not join" << describe (all);
}
