#include "TestHelpers.h"
#include "ThreadRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// A host may build an editor on a thread of its own while it holds the
// MessageManagerLock: the message thread's rule lets that thread through.
TEST (ThreadRules, TheMessageThreadRuleHoldsOnTheMessageThreadAndUnderItsLockOnly)
{
    EXPECT_TRUE (ThreadRules::isMessageThreadOrLocked());

    std::atomic<bool> unlocked { true }, locked { false }, done { false };
    std::thread hostThread ([&]
    {
        unlocked = ThreadRules::isMessageThreadOrLocked();
        {
            const juce::MessageManagerLock lock;
            locked = lock.lockWasGained() && ThreadRules::isMessageThreadOrLocked();
        }
        done = true;
    });
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return done.load(); }));
    hostThread.join();

    EXPECT_FALSE (unlocked.load());
    EXPECT_TRUE (locked.load());
}
