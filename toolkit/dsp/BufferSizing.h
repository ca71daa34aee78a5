#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Not while processing: the buffer sized to numChannels x numSamples and every
// sample written with zero here, so that its pages are resident before the
// audio thread touches them. Owners call it for every buffer they size in
// prepare.
template <typename T>
void setSizeAndWriteZeros (juce::AudioBuffer<T>& buffer, int numChannels, int numSamples)
{
    // A buffer that believes itself clear gets unwritten memory from setSize
    // (calloc) and is skipped by clear(): drop the belief first.
    buffer.setNotClear();
    buffer.setSize (numChannels, numSamples);
    buffer.clear();
}
