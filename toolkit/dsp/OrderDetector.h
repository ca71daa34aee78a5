#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Finds which ambisonic order of the input carries signal, once per detection
// period, and publishes it for the editor's order badge. The estimate is the
// highest order whose channels are not silent, bounded by what the buffer's
// channel count holds (never below 0); silence never changes it.
class OrderDetector
{
public:
    // The detection period, 100 ms unless given.
    OrderDetector() = default;
    explicit OrderDetector (float periodMilliseconds) : period (periodMilliseconds) {}

    // Not while processing: the period in blocks of the ProcessSpec's largest
    // block, max(1, floor(period / block duration)) in float (one block for a
    // block size or rate of 0); then reset. The estimate stays.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Not while processing: the same for this rate, block size and period,
    // which is kept for later preparations.
    void prepare (double sampleRate, int blockSize, float periodMilliseconds);

    // Audio thread or not while processing: the next block runs a detection.
    // The estimate stays: silence never changes it, nor does a restart.
    void reset() noexcept { blockCounter = 0; }

    // Audio thread: updates the estimate (see detectOrder) and stores it into
    // order. Returns true when the published value changed.
    bool process (const juce::AudioBuffer<float>& buffer, std::atomic<int>& order);

    // Audio thread: updates the estimate from this block and returns it,
    // without publishing.
    int detectOrder (const juce::AudioBuffer<float>& buffer);

    static constexpr float silenceThreshold = 1.1920929e-7f; // 2^-23

    int blockCounter = 0;
    int periodBlocks = 10;
    int estimatedOrder = 1;

private:
    float period = 100.0f;

    static float channelLevel (const juce::AudioBuffer<float>& buffer, int channel);
    void detect (const juce::AudioBuffer<float>& buffer, int cap);
};
