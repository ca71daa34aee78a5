#include "AllocationCounter.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>

#define LUMO_EXPORTED __attribute__ ((visibility ("default")))
// These run inside a sanitizer runtime's own start-up too, before its shadow
// memory exists: they must not be instrumented.
#define LUMO_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "undefined")))

namespace
{
// Initial-exec: the counters live in the static TLS block, ready before any
// library (a sanitizer runtime, say) allocates during start-up.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool countingOnThisThread = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t allocationsOnThisThread = 0;

LUMO_UNINSTRUMENTED void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

// The test binary defines the C library's allocation functions (exported, so
// that shared libraries such as JUCE's HeapBlock users, FFTW or the bundles
// find them first), counts each call and passes it on to the next definition:
// the C library's, or the sanitizer's. Looking those up may itself allocate;
// such early requests are served from a small static area that is never freed.
using MallocFunction = void* (*) (std::size_t);
using CallocFunction = void* (*) (std::size_t, std::size_t);
using ReallocFunction = void* (*) (void*, std::size_t);
using FreeFunction = void (*) (void*);
using PosixMemalignFunction = int (*) (void**, std::size_t, std::size_t);
using MemalignFunction = void* (*) (std::size_t, std::size_t);

MallocFunction nextMalloc = nullptr;
CallocFunction nextCalloc = nullptr;
ReallocFunction nextRealloc = nullptr;
FreeFunction nextFree = nullptr;
PosixMemalignFunction nextPosixMemalign = nullptr;
MemalignFunction nextMemalign = nullptr;
MemalignFunction nextAlignedAlloc = nullptr;
bool resolving = false; // atomic builtins only: std::atomic's members are instrumented

alignas (std::max_align_t) char bootstrapArea[16384];
std::size_t bootstrapUsed = 0;

LUMO_UNINSTRUMENTED bool isBootstrap (const void* p) noexcept
{
    return p >= bootstrapArea && p < bootstrapArea + sizeof (bootstrapArea);
}

LUMO_UNINSTRUMENTED void* bootstrapAllocate (std::size_t size) noexcept
{
    const auto rounded = (size + alignof (std::max_align_t) - 1) / alignof (std::max_align_t) * alignof (std::max_align_t);
    const auto offset = __atomic_fetch_add (&bootstrapUsed, rounded, __ATOMIC_SEQ_CST);
    if (offset + rounded > sizeof (bootstrapArea))
        return nullptr;
    return bootstrapArea + offset; // zeroed: static storage, never reused
}

// True once the next definitions are known; false while they are being looked up.
LUMO_UNINSTRUMENTED bool resolved() noexcept
{
    if (nextFree != nullptr)
        return true;
    if (__atomic_exchange_n (&resolving, true, __ATOMIC_SEQ_CST))
        return false;
    nextMalloc = reinterpret_cast<MallocFunction> (dlsym (RTLD_NEXT, "malloc"));
    nextCalloc = reinterpret_cast<CallocFunction> (dlsym (RTLD_NEXT, "calloc"));
    nextRealloc = reinterpret_cast<ReallocFunction> (dlsym (RTLD_NEXT, "realloc"));
    nextPosixMemalign = reinterpret_cast<PosixMemalignFunction> (dlsym (RTLD_NEXT, "posix_memalign"));
    nextMemalign = reinterpret_cast<MemalignFunction> (dlsym (RTLD_NEXT, "memalign"));
    nextAlignedAlloc = reinterpret_cast<MemalignFunction> (dlsym (RTLD_NEXT, "aligned_alloc"));
    nextFree = reinterpret_cast<FreeFunction> (dlsym (RTLD_NEXT, "free"));
    return true;
}

LUMO_UNINSTRUMENTED void* uncountedMalloc (std::size_t size) noexcept
{
    return resolved() ? nextMalloc (size) : bootstrapAllocate (size);
}

void* allocate (std::size_t size)
{
    noteAllocation();
    if (auto* p = uncountedMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;
    if (resolved() && nextPosixMemalign (&p, align, size == 0 ? 1 : size) == 0 && p != nullptr)
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return uncountedMalloc (size);
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    if (! resolved())
        return size != 0 && count > sizeof (bootstrapArea) / size ? nullptr : bootstrapAllocate (count * size);
    return nextCalloc (count, size);
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    if (isBootstrap (p))
    {
        // Moved out of the static area: copy what it can have held.
        auto* moved = uncountedMalloc (size);
        if (moved != nullptr)
            std::memcpy (moved, p, juce::jmin (size, (std::size_t) (bootstrapArea + sizeof (bootstrapArea) - static_cast<char*> (p))));
        return moved;
    }
    return resolved() ? nextRealloc (p, size) : bootstrapAllocate (size);
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void free (void* p) noexcept
{
    if (p == nullptr || isBootstrap (p))
        return;
    if (resolved())
        nextFree (p);
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return resolved() ? nextPosixMemalign (result, alignment, size) : ENOMEM;
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return resolved() ? nextMemalign (alignment, size) : nullptr;
}

extern "C" LUMO_EXPORTED LUMO_UNINSTRUMENTED void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return resolved() ? nextAlignedAlloc (alignment, size) : nullptr;
}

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

void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }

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
} // namespace lumo::test

#if defined(__SANITIZE_ADDRESS__)
// The dynamic linker keeps what it allocates for a loaded library for good; the
// leak checker no longer recognises those blocks as the linker's once they pass
// through the definitions above.
extern "C" LUMO_EXPORTED const char* __lsan_default_suppressions()
{
    return "leak:ld-linux-x86-64.so.2\n";
}
#endif
