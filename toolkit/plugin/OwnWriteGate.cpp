#include "OwnWriteGate.h"

namespace
{
// The innermost write under way on this thread, of any gate of this module.
// A plain pointer: a module that is unloaded leaves no destructor behind.
thread_local const void* innermostPassage = nullptr;
} // namespace

OwnWriteGate::Passage::Passage (OwnWriteGate& g) noexcept
    : gate (g), outer (static_cast<const Passage*> (innermostPassage))
{
    innermostPassage = this;
}

OwnWriteGate::Passage::~Passage()
{
    innermostPassage = outer;
    gate.leave();
}

std::uint32_t OwnWriteGate::Passage::countOnThisThread (const OwnWriteGate& gate) noexcept
{
    std::uint32_t count = 0;
    for (auto* p = static_cast<const Passage*> (innermostPassage); p != nullptr; p = p->outer)
        if (&p->gate == &gate)
            ++count;
    return count;
}

void OwnWriteGate::open() noexcept
{
    state.fetch_or (openBit);
}

bool OwnWriteGate::enter() noexcept
{
    // One word for both: a write counted before close() cleared the bit saw
    // it open and is waited for; one counted after sees it closed.
    if ((state.fetch_add (1) & openBit) != 0)
        return true;

    leave();
    return false;
}

void OwnWriteGate::leave() noexcept
{
    state.fetch_sub (1);

    // Counted down before the look: a close() that began waiting after the
    // count sees it, one that waits already is woken.
    if (closersWaiting.load() > 0)
    {
        const std::lock_guard<std::mutex> lock (waitLock);
        writeLeft.notify_all();
    }
}

bool OwnWriteGate::close()
{
    state.fetch_and (~openBit);

    const auto own = Passage::countOnThisThread (*this);
    const auto othersDone = [this, own] { return (state.load() & ~openBit) <= own; };
    if (othersDone())
        return true;

    std::unique_lock<std::mutex> lock (waitLock);
    ++closersWaiting;
    const bool done = writeLeft.wait_for (lock, closeTimeout, othersDone);
    --closersWaiting;
    return done;
}
