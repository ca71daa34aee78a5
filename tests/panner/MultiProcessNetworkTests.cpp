#include "PannerTestSupport.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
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
// One panner_link_peer process, driven through its standard input and output.
class Peer
{
public:
    // A descriptor limit above 0 is the process's own, lower than this one's.
    Peer (int port, int numInstances, int descriptorLimit = 0)
    {
        int toChild[2], fromChild[2];
        // Not inherited by later children, which would then hold this one's pipes open.
        if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
            return;

        pid = ::fork();

        if (pid == 0)
        {
            ::dup2 (toChild[0], 0);
            ::dup2 (fromChild[1], 1);
            ::close (toChild[1]);
            ::close (fromChild[0]);
            const auto portText = std::to_string (port);
            const auto countText = std::to_string (numInstances);
            const auto limitText = std::to_string (descriptorLimit);
            ::execl (PANNER_LINK_PEER_PATH, PANNER_LINK_PEER_PATH, portText.c_str(), countText.c_str(),
                     descriptorLimit > 0 ? limitText.c_str() : (char*) nullptr, (char*) nullptr);
            ::_exit (127);
        }

        ::close (toChild[0]);
        ::close (fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
        alive = readLine() == "READY";
    }

    ~Peer()
    {
        if (alive)
        {
            command ("quit");
            waitForExit (5000);
        }

        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        ::close (input);
        ::close (output);
    }

    void kill()
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        reaped = true;
        alive = false;
    }

    // Sends a command; the lines it answered with, up to its closing "OK" or "END".
    std::vector<std::string> command (const std::string& line)
    {
        const auto text = line + "\n";
        if (::write (input, text.data(), text.size()) != (ssize_t) text.size())
            return {};

        std::vector<std::string> lines;
        for (;;)
        {
            auto answer = readLine();
            if (answer.empty() || answer == "OK" || answer == "END")
                return lines;
            lines.push_back (answer);
        }
    }

    pid_t processId() const noexcept { return pid; }

    bool alive = false;

private:
    std::string readLine (int timeoutMilliseconds = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        for (;;)
        {
            if (auto end = buffered.find ('\n'); end != std::string::npos)
            {
                auto line = buffered.substr (0, end);
                buffered.erase (0, end + 1);
                return line;
            }

            const auto now = juce::Time::getMillisecondCounter();
            pollfd descriptor { output, POLLIN, 0 };
            if (now >= deadline || ::poll (&descriptor, 1, (int) (deadline - now)) <= 0)
                return {};

            char chunk[4096];
            const auto n = ::read (output, chunk, sizeof (chunk));
            if (n <= 0)
                return {};
            buffered.append (chunk, (size_t) n);
        }
    }

    void waitForExit (int timeoutMilliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                reaped = true;
                return;
            }
            juce::Thread::sleep (5);
        }
    }

    pid_t pid = -1;
    int input = -1, output = -1;
    bool reaped = false;
    std::string buffered;
};

struct Instance
{
    size_t peer = 0;
    int index = 0;
    std::string uuid, owner; // owner: of the overlay, as this instance has it
    bool isServer = false, clientConnected = false;
    float azimuth = 0, elevation = 0, width = 0;
    std::map<std::string, std::array<double, 3>> records;
};

std::vector<Instance> snapshot (std::vector<std::unique_ptr<Peer>>& peers)
{
    std::vector<Instance> all;

    for (size_t p = 0; p < peers.size(); ++p)
    {
        if (! peers[p]->alive)
            continue;

        std::map<int, size_t> byIndex;
        for (const auto& line : peers[p]->command ("dump"))
        {
            std::istringstream in (line);
            std::string kind;
            int index;
            in >> kind >> index;

            if (kind == "I")
            {
                Instance instance;
                instance.peer = p;
                instance.index = index;
                in >> instance.uuid >> instance.isServer >> instance.clientConnected >> instance.owner
                   >> instance.azimuth >> instance.elevation >> instance.width;
                byIndex[index] = all.size();
                all.push_back (instance);
            }
            else if (kind == "R")
            {
                std::string uuid;
                std::array<double, 3> values {};
                in >> uuid >> values[0] >> values[1] >> values[2];
                all[byIndex[index]].records[uuid] = values;
            }
        }
    }

    return all;
}

// One hub, every client connected, every instance holding the same identifiers
// and, for every live instance, its current angles (its own record aside).
bool converged (const std::vector<Instance>& all, size_t expectedRecords)
{
    int hubs = 0;
    for (const auto& i : all)
    {
        hubs += i.isServer ? 1 : 0;
        if (! i.clientConnected || i.records.size() != expectedRecords)
            return false;
    }

    if (hubs != 1)
        return false;

    for (const auto& i : all)
    {
        for (const auto& j : all)
        {
            if (j.records.count (i.uuid) == 0)
                return false;

            std::set<std::string> a, b;
            for (auto& r : i.records) a.insert (r.first);
            for (auto& r : j.records) b.insert (r.first);
            if (a != b)
                return false;

            if (&i != &j)
            {
                const auto& values = j.records.at (i.uuid);
                if (values[0] != i.azimuth || values[1] != i.elevation || values[2] != i.width)
                    return false;
            }
        }
    }

    return true;
}

std::vector<Instance> waitForConvergence (std::vector<std::unique_ptr<Peer>>& peers, size_t expectedRecords, bool& ok)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    auto all = snapshot (peers);

    while (! (ok = converged (all, expectedRecords)) && juce::Time::getMillisecondCounter() < deadline)
        all = snapshot (peers);

    return all;
}

std::string describe (const std::vector<Instance>& all)
{
    std::ostringstream out;
    for (const auto& i : all)
    {
        out << "\n  process " << i.peer << " #" << i.index << " " << i.uuid.substr (0, 6) << " hub " << i.isServer
            << " client " << i.clientConnected << " owner " << i.owner.substr (0, 6) << " records";
        for (const auto& r : i.records)
            out << " " << r.first.substr (0, 6) << "(" << r.second[0] << ")";
    }
    return out.str();
}

const Instance* hubOf (const std::vector<Instance>& all)
{
    for (const auto& i : all)
        if (i.isServer)
            return &i;
    return nullptr;
}

const Instance& instanceAt (const std::vector<Instance>& all, size_t peer, int index)
{
    return *std::find_if (all.begin(), all.end(), [&] (auto& i) { return i.peer == peer && i.index == index; });
}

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

// What another process costs: its threads, its open descriptors, and the share of one core it used over a window.
int threadsOf (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Threads:", 0) == 0)
            return std::stoi (line.substr (8));
    return -1;
}

int descriptorsOf (pid_t pid)
{
    const auto folder = "/proc/" + std::to_string (pid) + "/fd";
    return (int) std::distance (std::filesystem::directory_iterator (folder), std::filesystem::directory_iterator());
}

long cpuTicksOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) // fields 14 and 15: user and system time
        if (i >= 14)
            ticks += std::stol (field);
    return ticks;
}

std::vector<double> coreSharesOf (const std::vector<pid_t>& pids, int milliseconds)
{
    std::vector<long> before;
    for (auto pid : pids)
        before.push_back (cpuTicksOf (pid));

    juce::Thread::sleep (milliseconds);

    std::vector<double> shares;
    for (size_t i = 0; i < pids.size(); ++i)
        shares.push_back ((double) (cpuTicksOf (pids[i]) - before[i]) / (double) ::sysconf (_SC_CLK_TCK) * 1000.0 / milliseconds);
    return shares;
}

// Far above what a process waiting on the network spends, far below a core
// spent on a loop without pause, on a busy machine too.
constexpr double busyCore = 0.25;

// Raises this process's descriptor limit towards the number wanted where the
// system allows it; the limit it then has.
int raiseDescriptorLimit (int wanted)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < (rlim_t) wanted)
    {
        limit.rlim_cur = std::min (limit.rlim_max, (rlim_t) wanted);
        ::setrlimit (RLIMIT_NOFILE, &limit);
        ::getrlimit (RLIMIT_NOFILE, &limit);
    }
    return (int) std::min (limit.rlim_cur, (rlim_t) wanted);
}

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
    EXPECT_LE (descriptorsOf (hub), descriptorsBefore + InterPluginCommunication::maxConnections) << "with " << idle.handles.size() << " idle peers";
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

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check a call, and ends a process that has none";
#endif

    // The host has used up its descriptors itself: newcomers that cannot be
    // accepted cost neither side a busy core, and are welcomed once it has some again.
    peers[0]->command ("exhaust");
    IdleConnections idle (port, 20);
    expectANewcomerToJoinWithoutSpinning (peers, port, 3, [&] { peers[0]->command ("release"); });
}
