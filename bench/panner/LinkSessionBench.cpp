// A large session of the panner link, opened as a host opens one (every
// panner built back to back, nothing in between for the message thread),
// then automated every block and stopped: how long until every panner sees
// every other, the connections it took, the links lost, what it cost, and how
// long after the automation's end an observer has every last position. In one
// process (in this one), and spread over several (panner_link_peer).
#include "panner/InterPluginConnection.h"
#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"
#include "panner/PluginProcessor.h"

#if defined(PANNER_LINK_PEER_PATH)
#include "PeerProcess.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
std::unique_ptr<SelkarAudioProcessor> makeBenchPanner()
{
    auto p = std::make_unique<SelkarAudioProcessor>();
    p->setPlayConfigDetails (2, 4, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    return p;
}

double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

double cpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void raiseDescriptorLimit (rlim_t wanted)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max (limit.rlim_cur, std::min (wanted, limit.rlim_max));
    ::setrlimit (RLIMIT_NOFILE, &limit);
}

// A peer that announces itself to the hub and keeps, on a thread of its own,
// the last azimuth it was sent for each source, and how many instances it
// was told had gone.
class Observer
{
public:
    explicit Observer (int port)
    {
        handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::connect (handle, (sockaddr*) &address, sizeof (address));

        juce::Random random;
        juce::String id;
        for (int i = 0; i < 32; ++i)
            id << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);
        const auto frame = LinkMessages::encodeFrame (LinkMessages::newConnection (id));
        ::send (handle, frame.getData(), frame.getSize(), MSG_NOSIGNAL);

        reader = std::thread ([this] { read(); });
    }

    ~Observer()
    {
        stopped = true;
        reader.join();
        ::close (handle);
    }

    bool has (const std::map<juce::String, float>& wanted)
    {
        const std::lock_guard<std::mutex> sl (lock);
        return std::all_of (wanted.begin(), wanted.end(), [this] (const auto& w)
        {
            const auto it = azimuths.find (w.first);
            return it != azimuths.end() && it->second == w.second;
        });
    }

    int getRemovals() const { return removals.load(); }

private:
    void read()
    {
        std::string received;
        char chunk[65536];

        while (! stopped)
        {
            pollfd descriptor { handle, POLLIN, 0 };
            if (::poll (&descriptor, 1, 20) <= 0)
                continue;

            const auto n = ::recv (handle, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n <= 0)
                return;
            received.append (chunk, (size_t) n);

            size_t at = 0;
            while (received.size() - at >= 8)
            {
                const auto length = LinkMessages::readFrameHeader (received.data() + at);
                if (! length || received.size() - at < 8 + *length)
                    break;

                if (const auto m = LinkMessages::parse (juce::MemoryBlock (received.data() + at + 8, *length)))
                {
                    if (m->kind == LinkMessages::Kind::sourceProperties)
                    {
                        const std::lock_guard<std::mutex> sl (lock);
                        azimuths[m->uuid] = m->azimuth;
                    }
                    else if (m->kind == LinkMessages::Kind::removeInstance)
                    {
                        ++removals;
                    }
                }
                at += 8 + *length;
            }
            received.erase (0, at);
        }
    }

    int handle = -1;
    std::atomic<bool> stopped { false };
    std::mutex lock;
    std::map<juce::String, float> azimuths;
    std::atomic<int> removals { 0 };
    std::thread reader;
};

bool pumpUntil (const std::function<bool()>& condition, double seconds)
{
    const auto deadline = nowSeconds() + seconds;
    while (! condition())
    {
        if (nowSeconds() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

constexpr int automationMilliseconds = 3000;
constexpr int blockMicroseconds = 10667; // 512 samples at 48 kHz

// The arguments: the number of panners. Counters: seconds from the last
// creation until every panner holds every other's record, connections the
// hub accepted, links lost while joining and under automation, the
// observer's removals, CPU milliseconds per panner to join and per panner
// and second of automation, and seconds from the automation's end until the
// observer has every last position.
void BM_SessionInOneProcess (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    raiseDescriptorLimit (4096);

    for (auto _ : state)
    {
        const auto cpuBefore = cpuSeconds();
        std::vector<std::unique_ptr<SelkarAudioProcessor>> session;
        for (int i = 0; i < count; ++i)
            session.push_back (makeBenchPanner());

        const auto built = nowSeconds();
        const auto linked = pumpUntil ([&] {
            return std::all_of (session.begin(), session.end(), [count] (auto& p) {
                return p->withRecords ([] (const SelkarAudioProcessor::Records& r) { return r.sources.size(); }) == count;
            });
        }, 60.0);
        const auto joinSeconds = nowSeconds() - built;
        const auto joinCpu = cpuSeconds() - cpuBefore;

        const auto linksLost = [&] {
            int lost = 0;
            for (auto& p : session)
                lost += p->getCommunication().getNumLinksLost();
            return lost;
        };
        const auto lostJoining = linksLost();
        const auto accepted = session.front()->getCommunication().server.getNumAccepted();

        Observer observer (InterPluginCommunication::getPort());
        std::vector<juce::RangedAudioParameter*> azimuths;
        std::map<juce::String, float> finalAzimuths;
        for (size_t i = 0; i < session.size(); ++i)
        {
            azimuths.push_back (session[i]->getValueTreeState().getParameter (PannerParameterIDs::azimuth));
            finalAzimuths[session[i]->getCommunication().uuid] = (float) ((int) i % 360 - 180);
        }
        pumpUntil ([] { return false; }, 0.5);

        std::atomic<bool> stop { false };
        std::thread host ([&] {
            for (float azimuth = 0; ! stop; std::this_thread::sleep_for (std::chrono::microseconds (blockMicroseconds)))
            {
                azimuth = azimuth >= 179.5f ? -180.0f : azimuth + 0.5f;
                for (auto* parameter : azimuths)
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 (azimuth));
            }

            for (size_t i = 0; i < azimuths.size(); ++i)
                azimuths[i]->setValueNotifyingHost (azimuths[i]->convertTo0to1 ((float) ((int) i % 360 - 180)));
        });

        const auto automationCpuBefore = cpuSeconds();
        pumpUntil ([] { return false; }, automationMilliseconds / 1000.0);
        const auto automationCpu = cpuSeconds() - automationCpuBefore;
        stop = true;
        host.join();
        const auto stopped = nowSeconds();
        const auto caughtUp = pumpUntil ([&] { return observer.has (finalAzimuths); }, 30.0);

        state.counters["join_s"] = linked ? joinSeconds : -1.0;
        state.counters["accepted"] = accepted;
        state.counters["lost_joining"] = lostJoining;
        state.counters["lost_automated"] = linksLost() - lostJoining;
        state.counters["observer_removals"] = observer.getRemovals();
        state.counters["join_cpu_ms_per_panner"] = joinCpu * 1000.0 / count;
        state.counters["automated_cpu_ms_per_panner_s"] = automationCpu * 1000.0 / count / (automationMilliseconds / 1000.0);
        state.counters["last_value_lag_s"] = caughtUp ? nowSeconds() - stopped : -1.0;

        // The hub last, so that nobody re-elects.
        std::reverse (session.begin(), session.end());
        session.clear();
        pumpUntil ([] { return false; }, 0.5);
    }
}

#if defined(PANNER_LINK_PEER_PATH)
// The same spread over processes of panner_link_peer, each building its
// share back to back: the arguments are the number of processes and of
// panners in each. The share of a core is the busiest process's under automation.
void BM_SessionInProcesses (benchmark::State& state)
{
    using namespace panner_test;
    const auto processes = (int) state.range (0), each = (int) state.range (1), count = processes * each;

    for (auto _ : state)
    {
        const auto port = InterPluginCommunication::getPort();
        std::vector<std::unique_ptr<Peer>> peers;
        for (int p = 0; p < processes; ++p)
            peers.push_back (std::make_unique<Peer> (port, each, 4096));

        const auto built = nowSeconds();
        bool ok = false;
        waitForConvergence (peers, (size_t) count, ok, 60000);
        const auto joinSeconds = nowSeconds() - built;

        const auto sum = [&] (const std::string& command) {
            int total = 0;
            for (auto& peer : peers)
                for (const auto& line : peer->command (command))
                    total += std::atoi (line.c_str() + 2);
            return total;
        };
        const auto lostJoining = sum ("losses");
        const auto accepted = sum ("accepted");

        Observer observer (port);
        juce::Thread::sleep (500);
        std::vector<pid_t> pids;
        for (auto& peer : peers)
        {
            peer->command ("automate 10 0.5");
            pids.push_back (peer->processId());
        }
        const auto shares = coreSharesOf (pids, automationMilliseconds);
        for (auto& peer : peers)
            peer->command ("automate 0 0");

        std::map<juce::String, float> finalAzimuths;
        const auto all = snapshot (peers);
        for (const auto& instance : all)
        {
            const auto azimuth = (float) (((int) instance.peer * each + instance.index) % 360 - 180);
            peers[instance.peer]->command ("set " + std::to_string (instance.index) + " " + std::to_string ((int) azimuth) + " 0 0");
            finalAzimuths[juce::String (instance.uuid)] = azimuth;
        }
        const auto stopped = nowSeconds();
        bool caughtUp = false;
        while (! (caughtUp = observer.has (finalAzimuths)) && nowSeconds() - stopped < 30.0)
            juce::Thread::sleep (5);

        state.counters["join_s"] = ok ? joinSeconds : -1.0;
        state.counters["accepted"] = accepted;
        state.counters["lost_joining"] = lostJoining;
        state.counters["lost_automated"] = sum ("losses") - lostJoining;
        state.counters["observer_removals"] = observer.getRemovals();
        state.counters["automated_core_share"] = *std::max_element (shares.begin(), shares.end());
        state.counters["last_value_lag_s"] = caughtUp ? nowSeconds() - stopped : -1.0;
    }
}
#endif
} // namespace

BENCHMARK (BM_SessionInOneProcess)->Arg (128)->Arg (256)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
#if defined(PANNER_LINK_PEER_PATH)
BENCHMARK (BM_SessionInProcesses)->Args ({ 4, 64 })->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
#endif
