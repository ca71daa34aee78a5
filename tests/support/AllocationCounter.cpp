#include "AllocationCounter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t allocationsOnThisThread = 0;

void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

void* allocate (std::size_t size)
{
    noteAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a); } catch (...) { return nullptr; }
}

// C's aligned allocators, which libraries such as FFTW call, are counted too.
// The test binary's definitions (exported, so that shared libraries find them
// first) pass each call on to the next one: the C library's, or the
// sanitizer's. Plain malloc is not counted.
#define LUMO_EXPORTED __attribute__ ((visibility ("default")))

extern "C" LUMO_EXPORTED int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    using Function = int (*) (void**, std::size_t, std::size_t);
    static const auto next = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "posix_memalign"));
    noteAllocation();
    return next (result, alignment, size);
}

extern "C" LUMO_EXPORTED void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    using Function = void* (*) (std::size_t, std::size_t);
    static const auto next = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "memalign"));
    noteAllocation();
    return next (alignment, size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace lumo::test
{
ScopedAllocationCount::ScopedAllocationCount()
    : startCount (allocationsOnThisThread), wasCounting (countingOnThisThread)
{
    countingOnThisThread = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    countingOnThisThread = wasCounting;
}

std::size_t ScopedAllocationCount::count() const
{
    return allocationsOnThisThread - startCount;
}

std::size_t allocationsAfterFirstBlock (juce::AudioProcessor& processor,
                                        juce::AudioBuffer<float>& buffer,
                                        int numBlocks,
                                        const std::function<void (juce::AudioBuffer<float>&, int)>& fill)
{
    juce::MidiBuffer midi;
    std::size_t total = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        if (fill)
            fill (buffer, block);

        ScopedAllocationCount counter;
        processor.processBlock (buffer, midi);
        if (block > 0)
            total += counter.count();
    }
    return total;
}

} // namespace lumo::test
