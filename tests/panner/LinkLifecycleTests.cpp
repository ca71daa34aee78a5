// Instances leaving the link: destroyed on a host's thread at any moment of its life.
#include "PannerTestSupport.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace panner_test;

namespace
{
using Session = std::vector<std::unique_ptr<SelkarAudioProcessor>>;

// Runs the message loop, as a plug-in's own message thread does, until the host thread has done its work.
void runHostThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host ([&] {
        work();
        done = true;
    });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    host.join();

    // What the host thread left for the message thread (timers it closed go there to be deleted) is done too.
    std::atomic<bool> drained { false };
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    pumpUntil ([&] { return drained.load(); });
}

// How long a host waits before its next destroy: often hardly at all, else
// long enough for the survivors to be relinking, or to have relinked, so
// that destroys meet every moment of a re-election: a loss still queued, a
// reconnection pending or under way, a welcome in flight, a prune.
int hostPause (juce::Random& random)
{
    const auto draw = random.nextInt (20);

    if (draw < 10)
        return random.nextInt (5);

    if (draw < 13)
        return random.nextInt (100);

    return 95 + random.nextInt (50);
}

struct PannerTeardown : public ::testing::TestWithParam<bool>
{
    ScopedLinkPort linkPort;
};
} // namespace

// A host closing a session on its UI thread, which is not the plug-in's
// message thread: the hub goes first (there or on the message thread), the
// others follow from the host thread, which holds no lock, while the message
// thread handles the survivors' loss of their hub.
TEST_P (PannerTeardown, InstancesGoOnAHostThreadAtAnyMomentOfAReElection)
{
    const auto hubOnMessageThread = GetParam();
    const auto seed = juce::Random::getSystemRandom().nextInt64();
    juce::Random random (seed);
    SCOPED_TRACE ("seed " + juce::String (seed).toStdString());

    for (int round = 0; round < 80; ++round)
    {
        Session session;
        for (int i = 0, n = 3 + random.nextInt (4); i < n; ++i)
            session.push_back (makePanner());

        // Instances of another process, which is killed as the hub goes: the
        // hub prunes their connections meanwhile.
        std::vector<std::unique_ptr<RawPeer>> strangers;
        for (int i = random.nextInt (24); --i >= 0;)
        {
            strangers.push_back (std::make_unique<RawPeer> (linkPort.port));
            strangers.back()->sendMessage (LinkMessages::newConnection (randomId (random)));
        }

        // Some welcomes are still in flight.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (random.nextInt (30));
        ASSERT_TRUE (session.front()->getCommunication().isServer);

        // Before the hub's successor goes, and now and then before another.
        std::vector<int> pauses;
        for (size_t i = 0; i < session.size(); ++i)
            pauses.push_back (i == 1 || random.nextInt (6) == 0 ? hostPause (random) : random.nextInt (2));

        if (hubOnMessageThread)
        {
            strangers.clear();
            session.front().reset();
        }

        runHostThread ([&] {
            strangers.clear();

            for (size_t i = 0; i < session.size(); ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (pauses[i]));
                session[i].reset();
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P (TheHub, PannerTeardown, ::testing::Bool(),
                          [] (const auto& test) { return test.param ? "OnTheMessageThread" : "OnTheHostThread"; });
