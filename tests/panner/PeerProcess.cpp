/*
 * Starts helper processes that each host panner instances, drives them over pipes with a line
 * protocol, and reads their state to judge whether the instance network has settled. A Peer forks
 * and runs the peer program, waits for its READY line, then sends commands and collects reply
 * lines until OK or END. snapshot turns each live peer's dump into Instance values, converged
 * checks them, and waitForConvergence and startSession repeat that until a deadline. The remaining
 * helpers read thread, descriptor, memory and CPU figures from /proc and raise the open-file
 * limit.
 */
#include "PeerProcess.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace panner_test
{
Peer::Peer (int port, int numInstances, int descriptorLimit)
{
    int toChild[2], fromChild[2];
    // Not inherited by later children, which would then hold this one's pipes open.
    if (::pipe2 (toChild, O_CLOEXEC) != 0 || ::pipe2 (fromChild, O_CLOEXEC) != 0)
        return;

    // If either pipe could not be made, the constructor has already returned, so no child is
    // started.
    pid = ::fork();

    // The child reads commands on standard input and writes answers on standard output; it closes
    // the parent's ends so the parent sees end of input once the child exits.
    if (pid == 0)
    {
        ::dup2 (toChild[0], 0);
        ::dup2 (fromChild[1], 1);
        ::close (toChild[1]);
        ::close (fromChild[0]);
        const auto portText = std::to_string (port);
        const auto countText = std::to_string (numInstances);
        // The limit is passed only when positive; otherwise a null ends the argument list after
        // the count. If exec fails, _exit(127) ends the child and the parent never gets READY.
        const auto limitText = std::to_string (descriptorLimit);
        ::execl (PANNER_LINK_PEER_PATH, PANNER_LINK_PEER_PATH, portText.c_str(), countText.c_str(),
                 descriptorLimit > 0 ? limitText.c_str() : (char*) nullptr, (char*) nullptr);
        ::_exit (127);
    }

    ::close (toChild[0]);
    ::close (fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    // A timeout or a closed pipe gives an empty optional, which compares unequal to READY, so
    // alive stays false.
    alive = readLine (10000) == "READY";
}

Peer::~Peer()
{
    // A running child is first asked to quit and given five seconds; if it has not been reaped by
    // then it is killed and waited for.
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

void Peer::kill()
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    reaped = true;
    alive = false;
}

std::vector<std::string> Peer::command (const std::string& line)
{
    // A failed or timed-out exchange returns an empty list, the same as a command whose reply has
    // no lines.
    return ask (line, 10000).value_or (std::vector<std::string>());
}

// The reply lines come back without the OK or END that closes them. The timeout applies to each
// line separately, so a slow but steady reply can take longer than it in total.
std::optional<std::vector<std::string>> Peer::ask (const std::string& line, int timeOutMilliseconds)
{
    const auto text = line + "\n";
    if (::write (input, text.data(), text.size()) != (ssize_t) text.size())
        return std::nullopt;

    std::vector<std::string> lines;
    for (;;)
    {
        auto answer = readLine (timeOutMilliseconds);
        if (! answer)
            return std::nullopt;
        if (*answer == "OK" || *answer == "END")
            return lines;
        lines.push_back (*answer);
    }
}

std::optional<std::string> Peer::readLine (int timeOutMilliseconds)
{
    // The deadline is fixed once; each poll waits only for the time still left.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeOutMilliseconds;

    for (;;)
    {
        // buffered keeps bytes read past the last newline, so one read holding several lines
        // serves several calls.
        if (auto end = buffered.find ('\n'); end != std::string::npos)
        {
            auto line = buffered.substr (0, end);
            buffered.erase (0, end + 1);
            return line;
        }

        const auto now = juce::Time::getMillisecondCounter();
        pollfd descriptor { output, POLLIN, 0 };
        if (now >= deadline || ::poll (&descriptor, 1, (int) (deadline - now)) <= 0)
            return std::nullopt;

        char chunk[4096];
        const auto n = ::read (output, chunk, sizeof (chunk));
        // Zero means the child closed its end; that and a read error both end the wait.
        if (n <= 0)
            return std::nullopt;
        buffered.append (chunk, (size_t) n);
    }
}

void Peer::waitForExit (int timeOutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeOutMilliseconds;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // Checked every 5 ms without blocking; on timeout reaped stays false, so the destructor
        // kills the child.
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
        {
            reaped = true;
            return;
        }
        juce::Thread::sleep (5);
    }
}

std::vector<Instance> snapshot (std::vector<std::unique_ptr<Peer>>& peers)
{
    std::vector<Instance> all;

    for (size_t p = 0; p < peers.size(); ++p)
    {
        if (! peers[p]->alive)
            continue;

        // Maps a peer's own instance index to its position in all, so an R line is stored in the
        // instance with the same index from the same peer.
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
                // Each record is keyed by the identifier it describes; its three values are later
                // compared with that instance's azimuth, elevation and width.
                all[byIndex[index]].records[uuid] = values;
            }
        }
    }

    return all;
}

bool converged (const std::vector<Instance>& all, size_t expectedRecords)
{
    int hubs = 0;
    for (const auto& i : all)
    {
        hubs += i.isServer ? 1 : 0;
        // Every instance must be connected and hold exactly expectedRecords records, and exactly
        // one instance may be the hub; an empty list fails on the hub count.
        if (! i.clientConnected || i.records.size() != expectedRecords)
            return false;
    }

    if (hubs != 1)
        return false;

    // Everyone holds the same identifiers, each instance's own among them.
    const auto sameIdentifiers = [&] (const Instance& j)
    {
        // records is an ordered map and all sizes already match, so comparing keys in order shows
        // both hold the same set of identifiers.
        return std::equal (j.records.begin(), j.records.end(), all.front().records.begin(),
                           [] (const auto& x, const auto& y) { return x.first == y.first; });
    };

    for (const auto& i : all)
        if (! sameIdentifiers (i) || i.records.count (i.uuid) == 0)
            return false;

    for (const auto& i : all)
        for (const auto& j : all)
            if (&i != &j)
            {
                // at cannot throw here: the check above ensured every instance holds every own
                // identifier. Values are compared exactly, so a copy must carry the owner's
                // numbers unchanged.
                const auto& values = j.records.at (i.uuid);
                if (values[0] != i.azimuth || values[1] != i.elevation || values[2] != i.width)
                    return false;
            }

    return true;
}

std::vector<Instance> waitForConvergence (std::vector<std::unique_ptr<Peer>>& peers, size_t expectedRecords, bool& ok,
                                          int timeOutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeOutMilliseconds;
    auto all = snapshot (peers);

    // Snapshots are taken back to back without sleeping; ok holds the result of the last check and
    // the last snapshot is returned for describe.
    while (! (ok = converged (all, expectedRecords)) && juce::Time::getMillisecondCounter() < deadline)
        all = snapshot (peers);

    return all;
}

::testing::AssertionResult startSession (int port, const std::vector<int>& instancesPerProcess,
                                         std::vector<std::unique_ptr<Peer>>& peers, std::vector<Instance>& all,
                                         int timeOutMilliseconds)
{
    // Processes start one at a time and the whole network must settle after each. For {2, 3} the
    // check first expects 2 records per instance, then 5.
    size_t instances = 0;
    for (const auto n : instancesPerProcess)
    {
        peers.push_back (std::make_unique<Peer> (port, n));
        if (! peers.back()->alive)
            return ::testing::AssertionFailure() << "a process did not start";

        bool ok = false;
        instances += (size_t) n;
        all = waitForConvergence (peers, instances, ok, timeOutMilliseconds);
        if (! ok)
            return ::testing::AssertionFailure() << describe (all);
    }
    return ::testing::AssertionSuccess();
}

std::string describe (const std::vector<Instance>& all)
{
    std::ostringstream out;
    for (const auto& i : all)
    {
        // Identifiers are cut to six characters and each record shows only its first value.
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
    // The match is dereferenced unchecked, so the caller must know that instance exists.
    return *std::find_if (all.begin(), all.end(), [&] (auto& i) { return i.peer == peer && i.index == index; });
}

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
    // Counts the entries of the process's descriptor folder, one per open descriptor.
    return (int) std::distance (std::filesystem::directory_iterator (folder), std::filesystem::directory_iterator());
}

long residentBytesOf (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6)) * 1024;
    return -1;
}

namespace
{
long cpuTicksOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so parsing starts after the last ')' and
    // its following space, at field 3.
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) // fields 14 and 15: user and system time
        if (i >= 14)
            ticks += std::stol (field);
    return ticks;
}

} // namespace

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

int raiseDescriptorLimit (int wanted)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < (rlim_t) wanted)
    {
        // The soft limit is raised no higher than the hard limit. It is read back after setting,
        // so a refused change reports the old value. With 4096 wanted and a hard limit of 2048,
        // 2048 is returned.
        limit.rlim_cur = std::min (limit.rlim_max, (rlim_t) wanted);
        ::setrlimit (RLIMIT_NOFILE, &limit);
        ::getrlimit (RLIMIT_NOFILE, &limit);
    }
    return (int) std::min (limit.rlim_cur, (rlim_t) wanted);
}
} // namespace panner_test
