#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Lets through the parameter writes a plug-in makes by itself (angles from
// OSC or a head tracker, synchronised times, a drag from another instance),
// and the like calls into the host (a latency report), only while the host
// has it prepared. Such a write runs on the plug-in's
// message thread, which on Linux without an editor is a thread of the
// bundle's own that nothing orders against the host's teardown; the write
// calls the host's side of the plug-in, which the host tears down after it
// deactivates it. Every host deactivates (releaseResources) before it
// terminates, so the owner opens the gate at the end of prepareToPlay and
// closes it at the start of releaseResources and of its destructor: once
// close() returns, no write of another thread runs and none starts. A value
// refused meanwhile stays where its writer keeps it, to be written after the
// next prepare.
//
// close() waits for the writes of other threads, without holding anything
// while they run. A write calls the host, which might wait for the very
// thread that closes, so the wait is bounded; a write of the closing thread
// itself (a host that deactivates from inside the edit it is told of, or whose
// UI thread is the message thread) is further up its own stack, and close()
// does not wait for it. Hand write() one parameter (with its gesture) at a
// time: after a wait that timed out, or a close from inside a write, the
// writes that follow are refused.
class OwnWriteGate
{
public:
    // How long close() waits for the writes of other threads: far beyond an
    // edit a host takes in, short of what a user would take for a hang.
    static constexpr std::chrono::milliseconds closeTimeout { 500 };

    OwnWriteGate() = default;

    // Not while processing: the end of prepareToPlay; writes pass from now on.
    void open() noexcept;

    // Not while processing: the start of releaseResources and of the owner's
    // destructor. No write starts once it has begun; returns once no write of
    // another thread runs (true), or after closeTimeout with one still under
    // way in the host (false).
    bool close();

    // Any thread: whether writes pass now.
    bool isOpen() const noexcept { return (state.load() & openBit) != 0; }

    // Any thread: runs setParameter() while the gate is open, and close()
    // waits for it; false, with nothing run, once closed. The caller holds no
    // lock of its own, since it calls into the parameters and the host.
    template <typename Write>
    bool write (Write&& setParameter)
    {
        if (! enter())
            return false;

        const Passage passage (*this);
        setParameter();
        return true;
    }

private:
    // A write under way on this thread: the innermost one is the thread's
    // own list head, so that close() on the same thread can tell its own.
    class Passage
    {
    public:
        explicit Passage (OwnWriteGate& g) noexcept;
        ~Passage();

        // Writes of the gate under way on the calling thread.
        static std::uint32_t countOnThisThread (const OwnWriteGate& gate) noexcept;

    private:
        OwnWriteGate& gate;
        const Passage* const outer;
    };

    bool enter() noexcept;
    void leave() noexcept;

    // The open bit, and below it the writes under way (or about to be refused).
    static constexpr std::uint32_t openBit = 1u << 31;
    std::atomic<std::uint32_t> state { 0 };

    // A leaf: held only to wait or to wake a waiting close(), never while a
    // write runs.
    std::mutex waitLock;
    std::condition_variable writeLeft;
    std::atomic<int> closersWaiting { 0 };

    OwnWriteGate (const OwnWriteGate&) = delete;
    OwnWriteGate& operator= (const OwnWriteGate&) = delete;
};
