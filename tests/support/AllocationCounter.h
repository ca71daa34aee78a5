#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

namespace lumo::test
{
// Counts heap allocations made on the calling thread while an instance is
// alive. The test binary replaces the global operator new and the C library's
// malloc, calloc, realloc, posix_memalign, memalign and aligned_alloc to do the
// counting, so that allocations inside shared libraries and loaded bundles
// (FFTW, the framework's buffers) are seen too.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t count() const;

private:
    std::size_t startCount;
    bool wasCounting;
};

} // namespace lumo::test
