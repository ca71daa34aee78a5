#include "MessageThreadTimer.h"

// What the framework's timer and its owner share; it lives until both are gone.
struct MessageThreadTimer::Shared
{
    juce::CriticalSection lock; // held by a running callback
    std::function<void()> callback;
    bool open = true;
};

class MessageThreadTimer::Impl : public juce::Timer
{
public:
    explicit Impl (std::shared_ptr<Shared> s) : shared (std::move (s)) {}
    ~Impl() override { stopTimer(); }

private:
    void timerCallback() override
    {
        const auto keep = shared; // the callback may close the timer, which deletes this object
        const juce::ScopedLock sl (keep->lock);

        if (keep->open)
            keep->callback();
    }

    std::shared_ptr<Shared> shared;
};

MessageThreadTimer::MessageThreadTimer (std::function<void()> callback) : shared (std::make_shared<Shared>())
{
    shared->callback = std::move (callback);
    impl = new Impl (shared);
}

MessageThreadTimer::~MessageThreadTimer()
{
    close();
}

void MessageThreadTimer::start (int periodMilliseconds)
{
    if (impl != nullptr)
        impl->startTimer (periodMilliseconds);
}

void MessageThreadTimer::stop()
{
    if (impl != nullptr)
        impl->stopTimer();
}

void MessageThreadTimer::close()
{
    if (impl == nullptr)
        return;

    {
        const juce::ScopedLock sl (shared->lock);
        shared->open = false;
    }

    impl->stopTimer();
    auto* retired = std::exchange (impl, nullptr);

    // The framework calls a timer it picked after letting go of its own lock,
    // so the object must outlive that call: it is deleted by a message that
    // the message thread handles after the current round of callbacks.
    if (juce::MessageManager::existsAndIsCurrentThread()
        || ! juce::MessageManager::callAsync ([retired] { delete retired; }))
        delete retired;
}
