#pragma once

#include <atomic>
#include <mutex>
#include <utility>

// The one object of T for the process, made on first use. Static destruction
// never frees it, since users in static storage, or a delivery still queued
// when the process ends, may outlive any static destructor; its owner frees
// it with releaseIf once nothing can reach it any more, when a host unloads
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

    // Frees the object if unused (T&) says that nothing uses it; the next get()
    // makes a new one. True when there is none left.
    template <typename Predicate>
    bool releaseIf (Predicate unused)
    {
        const std::lock_guard<std::mutex> sl (lock);
        auto* existing = object.load();

        if (existing != nullptr && ! unused (*existing))
            return false;

        object.store (nullptr);
        delete existing;
        return true;
    }

private:
    std::atomic<T*> object { nullptr };
    std::mutex lock;
};
