#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <functional>

namespace juce
{
class AudioProcessor;
}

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

// Runs processBlock on the processor for the given number of blocks of the
// buffer's size (refilled by fill before each block, when given) and returns
// the number of allocations made by every block after the first. Defined with
// the test host's support (TestHelpers.cpp), which host-free binaries do not take.
std::size_t allocationsAfterFirstBlock (juce::AudioProcessor& processor,
                                        juce::AudioBuffer<float>& buffer,
                                        int numBlocks,
                                        const std::function<void (juce::AudioBuffer<float>&, int block)>& fill = {});

} // namespace lumo::test
