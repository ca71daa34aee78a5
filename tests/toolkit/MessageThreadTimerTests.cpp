#include "MessageThreadTimer.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// What the tests see of the callbacks, outliving the timer's owner.
struct Probe
{
    std::atomic<int> entered { 0 }, left { 0 }, afterClose { 0 };
    std::atomic<bool> closed { false };
    std::atomic<bool> offTheMessageThread { false };
};

// A timer's owner whose callback works on the owner's own data, slowly, so
// that a host thread destroying the owner meets a callback under way.
struct Owner
{
    Owner (std::shared_ptr<Probe> p, int callbackMilliseconds) : probe (std::move (p)), slowness (callbackMilliseconds) {}

    void tick()
    {
        if (probe->closed)
            ++probe->afterClose;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            probe->offTheMessageThread = true;

        ++probe->entered;
        if (slowness > 0)
            juce::Thread::sleep (slowness);
        for (auto& v : data)
            ++v;
        ++probe->left;
    }

    std::shared_ptr<Probe> probe;
    const int slowness;
    std::vector<int> data = std::vector<int> (256);
    MessageThreadTimer timer { [this] { tick(); } }; // last: closed first
};

// Runs the work on a thread of its own, as a host destroys a plug-in, while
// the message thread goes on running timers; returns once the work is done.
void runOnAHostThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        work();
        done = true;
    });
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return done.load(); }, 10000));
    host.join();
}
} // namespace

TEST (MessageThreadTimer, CallsBackOnTheMessageThreadUntilStopped)
{
    auto probe = std::make_shared<Probe>();
    Owner owner (probe, 0);

    owner.timer.start (1);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return probe->left >= 3; }, 2000));

    owner.timer.stop();
    lumo::test::Vst3TestHost::pump (30); // a round already picked may still run
    const int stoppedAt = probe->left;
    lumo::test::Vst3TestHost::pump (50);
    EXPECT_EQ (probe->left.load(), stoppedAt);

    owner.timer.start (1);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return probe->left > stoppedAt; }, 2000));
    EXPECT_FALSE (probe->offTheMessageThread.load());
}

TEST (MessageThreadTimer, DestroyedOnAHostThreadItWaitsForTheCallbackUnderWay)
{
    auto probe = std::make_shared<Probe>();
    auto owner = std::make_unique<Owner> (probe, 20);
    owner->timer.start (1);

    runOnAHostThread ([&]
    {
        while (probe->entered == 0)
            juce::Thread::sleep (1);
        owner.reset();
    });
    const int leftWhenDestroyed = probe->left;
    probe->closed = true;

    EXPECT_EQ (leftWhenDestroyed, probe->entered.load()) << "the owner went while its callback ran";
    lumo::test::Vst3TestHost::pump (50);
    EXPECT_EQ (probe->afterClose.load(), 0);
}

// Many short-lived owners with fast timers, destroyed on a host thread at
// every point of the message thread's round of callbacks, including a timer
// the framework has picked and not yet called. The sanitizer build reports
// any callback that reaches a destroyed owner.
TEST (MessageThreadTimer, ManyOwnersDestroyedOnAHostThreadDuringCallbacks)
{
    juce::Random random (5);
    auto probe = std::make_shared<Probe>();

    for (int round = 0; round < 60; ++round)
    {
        std::vector<std::unique_ptr<Owner>> owners;
        for (int i = 0; i < 8; ++i)
        {
            owners.push_back (std::make_unique<Owner> (probe, 0));
            owners.back()->timer.start (1);
        }

        const auto delayMicroseconds = random.nextInt (3000);
        runOnAHostThread ([&]
        {
            std::this_thread::sleep_for (std::chrono::microseconds (delayMicroseconds));
            owners.clear();
        });
    }

    probe->closed = true;
    lumo::test::Vst3TestHost::pump (50);
    EXPECT_EQ (probe->afterClose.load(), 0);
    EXPECT_EQ (probe->entered.load(), probe->left.load());
}

TEST (MessageThreadTimer, ItsOwnCallbackMayDestroyTheOwner)
{
    auto probe = std::make_shared<Probe>();
    std::unique_ptr<MessageThreadTimer> timer;
    timer = std::make_unique<MessageThreadTimer> ([&]
    {
        ++probe->entered;
        timer.reset();
    });
    timer->start (1);

    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return timer == nullptr; }, 2000));
    lumo::test::Vst3TestHost::pump (30);
    EXPECT_EQ (probe->entered.load(), 1);
}
