/*
 * Builds, checks and inspects float audio buffers for tests. makeBuffer fills each sample from a
 * function of channel and sample, and allFinite scans every sample for NaN or infinity.
 * nonResidentPages asks the Linux kernel, through mincore, which pages under each channel's data
 * are not resident yet.
 */
#include "BufferHelpers.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace lumo::test
{
juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < samples; ++s)
            buffer.setSample (c, s, value (c, s));
    return buffer;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            if (! std::isfinite (buffer.getSample (c, s)))
                return false;
    return true;
}

int nonResidentPages (const juce::AudioBuffer<float>& buffer)
{
    const auto pageSize = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    int missing = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto begin = (std::uintptr_t) buffer.getReadPointer (c);
        const auto end = begin + (std::uintptr_t) buffer.getNumSamples() * sizeof (float);
        // mincore needs a page-aligned start, so the start is rounded down. With 4096-byte pages,
        // a channel at 0x1010 holding 1024 samples ends at 0x2010, first is 0x1000, and pages is
        // (4112 + 4095) / 4096 = 2.
        const auto first = begin & ~(pageSize - 1);
        const auto pages = (end - first + pageSize - 1) / pageSize;
        if (pages == 0)
            continue;
        std::vector<unsigned char> resident (pages);
        if (mincore (reinterpret_cast<void*> (first), end - first, resident.data()) != 0)
            return -1; // never 0, so that a failed query fails the test
        for (auto page : resident)
            missing += (page & 1) == 0 ? 1 : 0;
    }
    return missing;
}
} // namespace lumo::test
