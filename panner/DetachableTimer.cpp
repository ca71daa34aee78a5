#include "DetachableTimer.h"

struct DetachableTimer::Shared
{
    juce::CriticalSection lock;
    std::function<void()> callback;
    bool open = true;
};

class DetachableTimer::Impl : public juce::Timer
{
public:
    explicit Impl (std::shared_ptr<Shared> s) : shared (std::move (s)) {}
    ~Impl() override { stopTimer(); }

private:
    void timerCallback() override
    {
        const auto keep = shared; // the callback may delete this object
        const juce::ScopedLock sl (keep->lock);

        if (keep->open)
            keep->callback();
    }

    std::shared_ptr<Shared> shared;
};

DetachableTimer::DetachableTimer (std::function<void()> callback) : shared (std::make_shared<Shared>())
{
    shared->callback = std::move (callback);
    impl = new Impl (shared);
}

DetachableTimer::~DetachableTimer()
{
    close();
}

void DetachableTimer::start (int intervalMilliseconds)
{
    if (impl != nullptr)
        impl->startTimer (intervalMilliseconds);
}

void DetachableTimer::cancel()
{
    if (impl != nullptr)
        impl->stopTimer();
}

void DetachableTimer::close()
{
    if (impl == nullptr)
        return;

    {
        const juce::ScopedLock sl (shared->lock);
        shared->open = false;
    }

    impl->stopTimer();
    auto* retired = std::exchange (impl, nullptr);

    // A callback already picked by the timer thread may still be on its way to
    // the object: it is deleted after that on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread()
        || ! juce::MessageManager::callAsync ([retired] { delete retired; }))
        delete retired;
}
