#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Finds which ambisonic order of the input carries signal, once per detection
// period, and publishes it for the editor's order badge. The estimate is the
// highest order whose channels are not silent, bounded by what the buffer's
// channel count holds (never below 0); silence never changes it.
class OrderDetector
{
public:
    // The period in blocks: max(1, floor(period / block duration)), in float.
    // A block size or rate of 0 gives a period of one block.
    void prepare (double sampleRate, int blockSize, float periodMilliseconds);

    // Updates the estimate (see detectOrder) and stores it into order. Returns
    // true when the published value changed.
    bool process (const juce::AudioBuffer<float>& buffer, std::atomic<int>& order);

    // Updates the estimate from this block and returns it, without publishing.
    int detectOrder (const juce::AudioBuffer<float>& buffer);

    static constexpr float silenceThreshold = 1.1920929e-7f; // 2^-23

    int blockCounter = 0;
    int periodBlocks = 10;
    int estimatedOrder = 1;

private:
    static float channelLevel (const juce::AudioBuffer<float>& buffer, int channel);
    void detect (const juce::AudioBuffer<float>& buffer, int cap);
};
