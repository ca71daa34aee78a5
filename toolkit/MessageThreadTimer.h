#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Runs a function on the message thread at a fixed period. A processor uses
// it for what its audio thread publishes through atomics but may not act on
// itself: setting parameters, reporting latency (both lock and post to the
// host). Start it last in the constructor and stop it first in the
// destructor, since its callbacks may run while the processor is being built
// or destroyed.
class MessageThreadTimer : private juce::Timer
{
public:
    explicit MessageThreadTimer (std::function<void()> callbackToRun) : callback (std::move (callbackToRun)) {}
    ~MessageThreadTimer() override { stopTimer(); }

    void start (int periodMilliseconds) { startTimer (periodMilliseconds); }
    void stop() { stopTimer(); }

private:
    void timerCallback() override { callback(); }

    std::function<void()> callback;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadTimer)
};
