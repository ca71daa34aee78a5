#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// A message-thread timer that its owner may start, cancel and close from any
// thread. A host may build and destroy a plug-in on a thread of its own while
// the message thread runs timer callbacks: once close() returns no callback is
// running or will run, and the framework's timer object is deleted on the
// message thread, where its callbacks run.
class DetachableTimer
{
public:
    explicit DetachableTimer (std::function<void()> callback);
    ~DetachableTimer();

    void start (int intervalMilliseconds);
    void cancel();

    // Waits for a callback under way; the owner must not hold what the callback waits for.
    void close();

private:
    struct Shared;
    class Impl;

    std::shared_ptr<Shared> shared;
    Impl* impl = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DetachableTimer)
};
