#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Runs a function on the message thread at a fixed period. A processor uses
// it for what its audio thread publishes through atomics but may not act on
// itself (setting parameters, reporting latency: both lock and post to the
// host), and for work a host thread hands to the message thread.
//
// A host may build and destroy a plug-in on a thread of its own while the
// message thread runs timer callbacks, so every call is safe from any thread:
// once close() (or the destructor) returns, no callback is running or will
// run, and the framework's timer object is deleted on the message thread,
// after any callback that thread had already picked. Start it last in the
// owner's constructor and close it first in the owner's destructor, since its
// callbacks may run while the owner is being built or destroyed.
class MessageThreadTimer
{
public:
    // Any thread: the callback runs on the message thread.
    explicit MessageThreadTimer (std::function<void()> callback);
    // Any thread: closes.
    ~MessageThreadTimer();

    // Any thread: callbacks every periodMilliseconds from now on.
    void start (int periodMilliseconds);
    // Any thread: stops the callbacks until the next start; one under way may
    // still finish.
    void stop();

    // Any thread: stops for good and waits for a callback under way: the
    // caller must not hold anything that the callback waits for.
    void close();

private:
    struct Shared;
    class Impl;

    std::shared_ptr<Shared> shared;
    Impl* impl = nullptr;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadTimer)
};
