#pragma once

#include <atomic>
#include <mutex>
#include <utility>

// The one object of T for the process, made on first use. Static destruction
// never frees it, since users in static storage, or a delivery still queued
// when the process ends, may outlive any static destructor; its owner frees
// it with release once nothing can reach it any more, when a host unloads
// the module, which would otherwise lose it with every unload. Constant-
// initialised and trivially destructible, so that it is there before any
// static constructor and after every static destructor.
template <typename T>
class ProcessWide
{
public:
    template <typename... Args>
    T& get (Args&&... args)
    {
        if (auto* existing = object.load (std::memory_order_acquire))
            return *existing;

        const std::lock_guard<std::mutex> sl (lock);

        if (object.load() == nullptr)
            object.store (new T (std::forward<Args> (args)...), std::memory_order_release);

        return *object.load();
    }

    // Empties the slot, so that the next get() makes a new object, and hands
    // the object there was, if any, to dispose (T*), which frees it or sees to
    // it that it is freed.
    template <typename Dispose>
    void release (Dispose dispose)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (auto* existing = object.exchange (nullptr))
            dispose (existing);
    }

private:
    std::atomic<T*> object { nullptr };
    std::mutex lock;
};
