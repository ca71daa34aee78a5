#pragma once

#include "ReferenceDecoder.h"
#include "decoder/HrtfSets.h"

#include <vector>

// The built-in binaural filters and the UHJ kernels of a supported rate, read
// as the processor reads them, in the form the reference decoder takes.
class ReferenceFilters
{
public:
    explicit ReferenceFilters (double sampleRate)
        : hrtf (HrtfSets::readBuiltInFilters ((int) sampleRate, 1, 4).value_or (juce::AudioBuffer<float>())),
          delay (HrtfSets::readUhjKernel (false, sampleRate)),
          phase (HrtfSets::readUhjKernel (true, sampleRate))
    {
        for (int ch = 0; ch < hrtf.getNumChannels(); ++ch)
            hrtfChannels.push_back (hrtf.getReadPointer (ch));
    }

    LumoReferenceDecoderFilters view() const
    {
        return { hrtfChannels.data(), (int) hrtfChannels.size(), hrtf.getNumSamples(),
                 delay.getReadPointer (0), phase.getReadPointer (0), delay.getNumSamples() };
    }

    const juce::AudioBuffer<float>& binaural() const { return hrtf; }

private:
    juce::AudioBuffer<float> hrtf, delay, phase;
    std::vector<const float*> hrtfChannels;
};
