#include "BufferHelpers.h"

#include <cmath>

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
} // namespace lumo::test
