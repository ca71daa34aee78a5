#include "OwnWriteGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// Spins until the condition holds; the condition is another thread's next step.
template <typename Condition>
void waitFor (Condition&& condition)
{
    while (! condition())
        std::this_thread::yield();
}
} // namespace

TEST (OwnWriteGate, WritesPassOnlyWhileOpen)
{
    OwnWriteGate gate;
    int written = 0;
    const auto write = [&] { return gate.write ([&] { ++written; }); };

    EXPECT_FALSE (gate.isOpen()); // a processor is built unprepared
    EXPECT_FALSE (write());

    gate.open();
    EXPECT_TRUE (write());
    EXPECT_TRUE (gate.close());
    EXPECT_FALSE (write());
    EXPECT_TRUE (gate.close()); // a second release (the component's terminate) finds nothing to wait for

    gate.open();
    EXPECT_TRUE (write());
    EXPECT_EQ (written, 2);
}

TEST (OwnWriteGate, CloseWaitsForAWriteOfAnotherThread)
{
    OwnWriteGate gate;
    gate.open();

    std::atomic<bool> writing { false }, closing { false }, writeEnded { false };
    std::thread writer ([&] {
        gate.write ([&] {
            writing = true;
            waitFor ([&] { return closing.load(); });
            std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the host takes its time
            writeEnded = true;
        });
    });

    waitFor ([&] { return writing.load(); });
    closing = true;
    EXPECT_TRUE (gate.close());
    EXPECT_TRUE (writeEnded.load()) << "close returned while a write was under way";
    writer.join();
}

TEST (OwnWriteGate, NoWriteRunsOnceCloseHasReturned)
{
    // Writers as fast as they go on three threads; many prepare/release rounds.
    OwnWriteGate gate;
    std::atomic<bool> closed { true }, stop { false };
    std::atomic<int> writes { 0 }, afterClose { 0 };

    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back ([&] {
            while (! stop)
                gate.write ([&] {
                    if (closed)
                        ++afterClose;
                    ++writes;
                });
        });

    for (int round = 0; round < 2000; ++round)
    {
        closed = false;
        gate.open();
        const auto before = writes.load();
        waitFor ([&] { return writes.load() > before; });
        EXPECT_TRUE (gate.close());
        closed = true;
    }

    stop = true;
    for (auto& w : writers)
        w.join();
    EXPECT_EQ (afterClose.load(), 0);
}

TEST (OwnWriteGate, CloseFromInsideAWriteDoesNotWaitForIt)
{
    // A host that deactivates from inside the edit it is told of, on the
    // writing thread: the write is further up the same stack.
    OwnWriteGate gate;
    gate.open();

    bool closedInside = false, laterWrite = true;
    EXPECT_TRUE (gate.write ([&] {
        closedInside = gate.close();
        laterWrite = gate.write ([] {});
    }));
    EXPECT_TRUE (closedInside);
    EXPECT_FALSE (laterWrite) << "the writes that follow are refused";
    EXPECT_FALSE (gate.write ([] {}));
}

TEST (OwnWriteGate, CloseGivesUpOnAHostThatWaitsForTheClosingThread)
{
    // The host's edit waits for the thread that deactivates, which waits for
    // the edit: close() returns after its bound, and the host then goes on.
    OwnWriteGate gate;
    gate.open();

    std::atomic<bool> writing { false }, closeReturned { false };
    std::thread writer ([&] {
        gate.write ([&] {
            writing = true;
            waitFor ([&] { return closeReturned.load(); });
        });
    });

    waitFor ([&] { return writing.load(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (gate.close());
    EXPECT_GE (std::chrono::steady_clock::now() - start, OwnWriteGate::closeTimeout);
    closeReturned = true;
    writer.join();

    EXPECT_FALSE (gate.write ([] {}));
    EXPECT_TRUE (gate.close()); // the destructor's close: nothing under way any more
}
