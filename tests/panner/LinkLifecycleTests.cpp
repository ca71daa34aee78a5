// Instances leaving the link: destroyed on a host's thread at any moment of
// its life, and a whole session of them closed at once.
#include "PannerTestSupport.h"
#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include <sys/resource.h>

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
// into the survivors' pause before they relink, or to where they relink, so
// that destroys meet every moment of a re-election: a loss still queued, a
// reconnection pending or under way, a welcome in flight, a prune.
int hostPause (juce::Random& random)
{
    constexpr auto relink = InterPluginCommunication::relinkPauseMilliseconds;
    const auto draw = random.nextInt (20);

    if (draw < 10)
        return random.nextInt (5);

    if (draw < 13)
        return random.nextInt (relink);

    return relink - 5 + random.nextInt (relink / 2);
}

// n instances that all know each other.
Session linkedSession (int n)
{
    Session session;
    for (int i = 0; i < n; ++i)
        session.push_back (makePanner());

    const auto linked = pumpUntil ([&] {
        return std::all_of (session.begin(), session.end(), [n] (auto& p) { return records (*p).sources.size() == n; });
    }, 60000);

    EXPECT_TRUE (linked) << n << " instances did not link";
    return session;
}

// Destroys the instances in their order on a host thread as JUCE's VST3
// wrapper does: it lets go of the edit controller, the processor and the
// host's interface, each under the MessageManagerLock, so that every destroy
// waits three times for what the message thread has queued. The host spends
// the time given on its own work after each. The seconds it took.
double secondsToClose (Session& session, int hostMilliseconds)
{
    double seconds = 0.0;

    runHostThread ([&] {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (auto& p : session)
        {
            { const juce::MessageManagerLock lock; }
            { const juce::MessageManagerLock lock; p.reset(); }
            { const juce::MessageManagerLock lock; }
            std::this_thread::sleep_for (std::chrono::milliseconds (hostMilliseconds));
        }

        seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    });

    return seconds;
}

// How often the instances' connections to their hub were lost.
int linksLost (const Session& session)
{
    int lost = 0;
    for (auto& p : session)
        lost += p->getCommunication().getNumLinksLost();
    return lost;
}

// Raises this process's limit on open descriptors to the number given where the system allows it; the limit then.
rlim_t raiseDescriptorLimit (rlim_t wanted)
{
    rlimit limit {};
    ::getrlimit (RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted)
    {
        limit.rlim_cur = std::min (wanted, limit.rlim_max);
        ::setrlimit (RLIMIT_NOFILE, &limit);
        ::getrlimit (RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// JUCE's parameter state flushes into its tree from a framework timer, and
// its destructor does not wait for a callback of it under way. JUCE's VST3
// wrapper lets go of a processor under the MessageManagerLock, so none is;
// the host thread here takes no lock, so that the link's own teardown meets
// the message thread at any moment, and the timer is stopped beforehand, on
// the message thread, where no callback of it can be under way.
void stopParameterStateTimer (SelkarAudioProcessor& p)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A private base of the parameter state: only a C-style cast reaches it.
    ((juce::Timer&) p.getValueTreeState()).stopTimer();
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

        for (auto& p : session)
            if (p != nullptr)
                stopParameterStateTimer (*p);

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

// A host closing a session in the order the instances were made takes the
// hub first, then its successor, and so on: if every survivor relinked and
// were welcomed again after each, the time would grow with the cube of the
// count. So it must cost about what the reverse order costs, whether the host
// destroys them back to back or takes its time over each.
TEST (PannerSessionClose, TheHubGoingFirstCostsAboutWhatTheReverseOrderCosts)
{
    ScopedLinkPort linkPort;
    constexpr int count = 128;

    for (const auto hostMilliseconds : { 0, 10 })
    {
        auto session = linkedSession (count);
        std::reverse (session.begin(), session.end());
        const auto reverseOrder = secondsToClose (session, hostMilliseconds);

        session = linkedSession (count);
        const auto hubFirst = secondsToClose (session, hostMilliseconds);

        std::cout << "closing " << count << " instances, " << hostMilliseconds << " ms of the host's own after each: hub first "
                  << hubFirst << " s, reverse order " << reverseOrder << " s\n";
        EXPECT_LT (hubFirst, 1.5 * reverseOrder) << "with " << hostMilliseconds << " ms of the host's own after each destroy";
    }
}

// A host opening a session builds its panners one after another with nothing
// in between, so that all of them have connected, and announced themselves,
// before the message thread handles the first announcement: they join with
// one connection each and none is lost. Then a host's thread moves every
// azimuth each block, as automation does, and stops each on a value of its
// own: nobody loses the link, and an observer ends with every last value.
TEST (PannerSessionOpen, TwoHundredFiftySixBuiltBackToBackJoinOnceAndStayLinkedUnderAutomation)
{
    ScopedLinkPort linkPort;
    constexpr int count = 256;
    ASSERT_GE (raiseDescriptorLimit (4096), (rlim_t) 4096) << "the hub takes a quarter of its process's descriptors";

    auto session = linkedSession (count);
    ASSERT_FALSE (HasFailure());
    ASSERT_TRUE (session.front()->getCommunication().isServer);
    EXPECT_EQ (session.front()->getCommunication().server.getNumAccepted(), count) << "connections beyond one per instance";
    EXPECT_EQ (linksLost (session), 0);

    juce::Random random (256);
    RawPeer observer (linkPort.port);
    observer.sendMessage (LinkMessages::newConnection (randomId (random)));

    std::map<juce::String, float> finalAzimuths, seen;
    std::vector<juce::RangedAudioParameter*> azimuths;
    for (size_t i = 0; i < session.size(); ++i)
    {
        finalAzimuths[session[i]->getCommunication().uuid] = (float) i - 128.0f;
        azimuths.push_back (session[i]->getValueTreeState().getParameter (PannerParameterIDs::azimuth));
    }

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (float azimuth = 0; ! stop; std::this_thread::sleep_for (std::chrono::microseconds (10667)))
        {
            azimuth = azimuth >= 179.5f ? -180.0f : azimuth + 0.5f;
            for (auto* parameter : azimuths)
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (azimuth));
        }

        for (size_t i = 0; i < azimuths.size(); ++i)
            azimuths[i]->setValueNotifyingHost (azimuths[i]->convertTo0to1 ((float) i - 128.0f));
    });

    int removals = 0;
    const auto observe = [&] (int milliseconds)
    {
        for (const auto& payload : observer.receive (milliseconds))
            if (const auto m = LinkMessages::parse (juce::MemoryBlock (payload.data(), payload.size())))
            {
                if (m->kind == LinkMessages::Kind::sourceProperties)
                    seen[m->uuid] = m->azimuth;
                removals += m->kind == LinkMessages::Kind::removeInstance ? 1 : 0;
            }
    };

    for (const auto start = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - start < 3000;)
        observe (20);

    stop = true;
    host.join();

    const auto allLast = [&]
    {
        return std::all_of (finalAzimuths.begin(), finalAzimuths.end(), [&] (const auto& f) { return seen.count (f.first) > 0 && seen[f.first] == f.second; });
    };

    for (const auto start = juce::Time::getMillisecondCounter(); ! allLast() && juce::Time::getMillisecondCounter() - start < 20000;)
        observe (20);

    EXPECT_TRUE (allLast()) << "the observer did not get every last value";
    EXPECT_EQ (removals, 0) << "instances left the observer's view";
    EXPECT_EQ (linksLost (session), 0);

    // The hub last, so that nobody re-elects.
    std::reverse (session.begin(), session.end());
    session.clear();
}

// JUCE destroys the messages still queued when its message thread shuts down
// (in a bundle, as the host releases the last component while instances
// live on): the link's delivery may be among them, unrun. With the module
// kept, instances made in the process afterwards must link all the same,
// those that lived on too. With the module unloaded in between (every
// instance gone, the link released while its delivery was queued), the
// delivery frees what it kept as it goes, and a new link works.
TEST (PannerMessageThreadShutdown, ADeliveryDestroyedUnrunLeavesLaterInstancesLinked)
{
    for (const auto unloaded : { false, true })
    {
        SCOPED_TRACE (unloaded ? "the module unloaded" : "the module kept");
        ScopedLinkPort linkPort;
        auto a = makePanner();
        ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 1; }));

        // Something for the message thread, which does not run: a delivery is posted for it.
        juce::Random random (4);
        auto peer = std::make_unique<RawPeer> (linkPort.port);
        peer->sendMessage (LinkMessages::newConnection (randomId (random)));
        for (const auto start = juce::Time::getMillisecondCounter();
             LinkInbox::process().getNumFramesWaiting() == 0 && juce::Time::getMillisecondCounter() - start < 5000;)
            juce::Thread::sleep (1);
        ASSERT_GT (LinkInbox::process().getNumFramesWaiting(), 0);
        juce::Thread::sleep (100);

        if (unloaded)
        {
            a.reset();
            peer.reset();
            EXPECT_FALSE (LinkInbox::releaseProcessInbox()) << "the inbox went while its delivery was queued";
        }

        juce::MessageManager::deleteInstance();
        juce::MessageManager::getInstance();

        auto b = makePanner();
        if (unloaded)
            a = makePanner();

        const auto expected = unloaded ? 2 : 3;
        EXPECT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == expected && records (*b).sources.size() == expected; }))
            << records (*a).sources.size() << " and " << records (*b).sources.size() << " records";
    }
}
