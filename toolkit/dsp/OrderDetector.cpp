/*
 * Estimates an order n from the RMS levels of a float buffer's channels, where order n spans
 * channels n*n up to (n+1)^2 - 1. prepare turns the period in milliseconds into a count of blocks,
 * and detectOrder runs a full scan only once per such count of calls, returning the stored
 * estimate otherwise. process writes that estimate into a shared atomic.
 */
#include "OrderDetector.h"

#include <cmath>

void OrderDetector::prepare (const juce::dsp::ProcessSpec& spec)
{
    reset();

    if (spec.maximumBlockSize == 0 || ! (spec.sampleRate > 0.0))
    {
        periodBlocks = 1;
        return;
    }

    const auto blockMilliseconds = (float) spec.maximumBlockSize * 1000.0f / (float) spec.sampleRate;
    const auto blocks = std::floor (period / blockMilliseconds);
    // For example, 48000 Hz with 512-sample blocks gives about 10.67 ms per block, so a 100 ms
    // period gives 9 blocks; the 2^30 limit keeps the int cast in range.
    periodBlocks = blocks >= 1.0f ? (int) juce::jmin (blocks, (float) (1 << 30)) : 1;
}

void OrderDetector::prepare (double sampleRate, int blockSize, float periodMilliseconds)
{
    period = periodMilliseconds;
    // A negative block size becomes 0, which makes the other prepare set periodBlocks to 1.
    prepare ({ sampleRate, (juce::uint32) juce::jmax (0, blockSize), 1 });
}

bool OrderDetector::process (const juce::AudioBuffer<float>& buffer, std::atomic<int>& order)
{
    const auto estimate = detectOrder (buffer);
    // exchange returns the previous value, so this is true only when the estimate changed.
    return order.exchange (estimate) != estimate;
}

int OrderDetector::detectOrder (const juce::AudioBuffer<float>& buffer)
{
    // A buffer without channels holds order 0 at most, not -1.
    const auto cap = juce::jmax (0, (int) std::floor (std::sqrt ((double) buffer.getNumChannels()) - 1.0));
    // For example, 10 channels give a cap of 2, and 16 give 3.
    if (estimatedOrder > cap)
        estimatedOrder = cap;

    const auto count = blockCounter++;

    if (count != 0)
    {
        if (count + 1 >= periodBlocks)
            blockCounter = 0;
        return estimatedOrder;
    }

    detect (buffer, cap);
    return estimatedOrder;
}

void OrderDetector::detect (const juce::AudioBuffer<float>& buffer, int cap)
{
    if (buffer.hasBeenCleared() || buffer.getNumSamples() == 0)
        return;

    const auto r0 = channelLevel (buffer, 0);
    const auto firstOrder = channelLevel (buffer, 1) + channelLevel (buffer, 2) + channelLevel (buffer, 3);

    // Near silence leaves the earlier estimate untouched.
    if ((firstOrder + r0) * 0.5f <= silenceThreshold)
        return;

    // Orders above 1 are judged from every n-th channel of degree n; two silent
    // orders in a row end the scan.
    int silentRun = 0;
    for (int n = 2; n <= cap; ++n)
    {
        float sum = 0.0f;
        // For n = 2 this reads channels 4, 6 and 8.
        for (int channel = n * n; channel < (n + 1) * (n + 1); channel += n)
            sum += channelLevel (buffer, channel);

        if (sum > silenceThreshold)
        {
            estimatedOrder = n;
            silentRun = 0;
        }
        else if (++silentRun == 2)
        {
            // Loud order 2 followed by silent orders 3 and 4 gives 4 - 2 = 2.
            estimatedOrder = n - 2;
            break;
        }
    }
}

float OrderDetector::channelLevel (const juce::AudioBuffer<float>& buffer, int channel)
{
    const auto n = buffer.getNumSamples();
    if (channel >= buffer.getNumChannels() || n == 0 || buffer.hasBeenCleared())
        return 0.0f;

    const auto* data = buffer.getReadPointer (channel);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) (data[i] * data[i]);

    // Sums squares in double, then returns the RMS.
    return (float) std::sqrt (sum / (double) n);
}
