#pragma once

#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "delay/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using DelayParameterIDs::Tap;

// A delay processor driven directly, with a play head the test sets.
struct DelayRig
{
    explicit DelayRig (double rate = 48000.0, int block = 512) : sampleRate (rate), blockSize (block)
    {
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    ~DelayRig() { processor.setPlayHead (nullptr); }

    void set (const juce::String& id, float plainValue) { lumo::test::setParameter (processor, id, plainValue); }
    void setTap (int tap, Tap parameter, float plainValue) { set (DelayParameterIDs::forTap (tap, parameter), plainValue); }
    float get (const juce::String& id) { return lumo::test::getParameter (processor, id); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Runs the whole buffer through in blocks of the prepared size.
    void processInBlocks (juce::AudioBuffer<float>& buffer)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            process (block);
        }
    }

    // A few silent blocks, e.g. to let a new setting reach the audio side.
    void processSilence (int blocks = 2)
    {
        juce::AudioBuffer<float> block (4, blockSize);
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            process (block);
        }
    }

    // Feeds an impulse of 1 on channel 0 and returns the position of the first
    // later sample of that channel above 0.1 (an echo at about -6 dB), or -1
    // when none comes within maxSamples.
    int firstEcho (int maxSamples)
    {
        juce::AudioBuffer<float> block (4, blockSize);
        for (int done = 0; done < maxSamples; done += blockSize)
        {
            block.clear();
            if (done == 0)
                block.setSample (0, 0, 1.0f);
            process (block);
            for (int s = done == 0 ? 1 : 0; s < blockSize; ++s)
                if (block.getSample (0, s) > 0.1f)
                    return done + s;
        }
        return -1;
    }

    const double sampleRate;
    const int blockSize;
    lumo::test::TestPlayHead playHead;
    HolletAudioProcessor processor;
};

using lumo::test::allFinite;

// 10^(dB / 20) in single precision, as the processor computes a level.
inline float gainOf (float dB) { return std::pow (10.0f, 0.05f * dB); }
