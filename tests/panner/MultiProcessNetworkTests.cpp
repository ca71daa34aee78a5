#include "PannerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// One panner_link_peer process, driven through its standard input and output.
class Peer
{
public:
    Peer (int port, int numInstances)
    {
        int toChild[2], fromChild[2];
        if (::pipe (toChild) != 0 || ::pipe (fromChild) != 0)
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
            ::execl (PANNER_LINK_PEER_PATH, PANNER_LINK_PEER_PATH, portText.c_str(), countText.c_str(), (char*) nullptr);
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
    std::string uuid;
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
                std::string owner;
                instance.peer = p;
                instance.index = index;
                in >> instance.uuid >> instance.isServer >> instance.clientConnected >> owner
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
            << " client " << i.clientConnected << " records";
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
