#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Panner instances in processes of their own, for the tests of the instance
// network across processes: each Peer is one panner_link_peer process, driven
// line by line (see LinkPeer.cpp for its commands).
namespace panner_test
{
class Peer
{
public:
    // A descriptor limit above 0 is the process's own, lower than this one's.
    Peer (int port, int numInstances, int descriptorLimit = 0);
    ~Peer();

    void kill();

    // Sends a command; the lines it answered with, up to its closing "OK" or "END".
    std::vector<std::string> command (const std::string& line);

    // The same, but nothing when no closing line came within the time given.
    std::optional<std::vector<std::string>> ask (const std::string& line, int timeOutMilliseconds);

    pid_t processId() const noexcept { return pid; }

    bool alive = false;

private:
    std::optional<std::string> readLine (int timeOutMilliseconds);
    void waitForExit (int timeOutMilliseconds);

    pid_t pid = -1;
    int input = -1, output = -1;
    bool reaped = false;
    std::string buffered;
};

// One instance as its process's "dump" shows it.
struct Instance
{
    size_t peer = 0;
    int index = 0;
    std::string uuid, owner; // owner: of the overlay, as this instance has it
    bool isServer = false, clientConnected = false;
    float azimuth = 0, elevation = 0, width = 0;
    std::map<std::string, std::array<double, 3>> records;
};

std::vector<Instance> snapshot (std::vector<std::unique_ptr<Peer>>& peers);

// One hub, every client connected, every instance holding the same identifiers
// and, for every live instance, its current angles (its own record aside).
bool converged (const std::vector<Instance>& all, size_t expectedRecords);

std::vector<Instance> waitForConvergence (std::vector<std::unique_ptr<Peer>>& peers, size_t expectedRecords, bool& ok,
                                          int timeOutMilliseconds = 20000);

// Starts one process after another, with the numbers of instances given,
// each once the session before it has converged (so the first holds the hub).
::testing::AssertionResult startSession (int port, const std::vector<int>& instancesPerProcess,
                                         std::vector<std::unique_ptr<Peer>>& peers, std::vector<Instance>& all,
                                         int timeOutMilliseconds = 20000);

std::string describe (const std::vector<Instance>& all);
const Instance* hubOf (const std::vector<Instance>& all);
const Instance& instanceAt (const std::vector<Instance>& all, size_t peer, int index);

// What another process costs: its threads, its open descriptors, its resident
// memory, and the share of one core it used over a window.
int threadsOf (pid_t pid);
int descriptorsOf (pid_t pid);
long residentBytesOf (pid_t pid);
std::vector<double> coreSharesOf (const std::vector<pid_t>& pids, int milliseconds);

// Raises this process's descriptor limit towards the number wanted where the
// system allows it; the limit it then has.
int raiseDescriptorLimit (int wanted);
} // namespace panner_test
