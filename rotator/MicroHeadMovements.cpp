/*
 * process returns the offset at the start of its sub-block and then advances the counter. Once the
 * counter passes a period, the next segment starts at the old target.
 */
#include "MicroHeadMovements.h"

#include <cmath>

void MicroHeadMovements::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    // For example, 0.4 s at 48000 Hz gives segments of 19200 samples.
    microPeriodSamples = (int) std::nearbyint (microPeriodSeconds * (float) spec.sampleRate);
}

void MicroHeadMovements::reset() noexcept
{
    microCounter = 0;
    microStart = 0.0f;
    microTarget = 0.0f;
    microSlope = 0.0f;
}

void MicroHeadMovements::start (float maxDegrees) noexcept
{
    reset();
    microTarget = nextTarget (maxDegrees);
    microSlope = microTarget / (float) juce::jmax (1, microPeriodSamples);
}

float MicroHeadMovements::process (int numSamples, float maxDegrees) noexcept
{
    const float offset = (float) microCounter * microSlope + microStart;

    // At least one sample, so that the counter stays bounded even unprepared.
    const int period = juce::jmax (1, microPeriodSamples);
    microCounter += numSamples;
    // The excess carries over. With a period of 100, a counter at 90 and a block of 32, the
    // counter reaches 122 and the new segment starts 22 samples in.
    if (microCounter > period)
    {
        microStart = microTarget;
        microTarget = nextTarget (maxDegrees);
        microCounter -= period;
        microSlope = (microTarget - microStart) / (float) period;
    }

    return offset;
}

float MicroHeadMovements::nextTarget (float maxDegrees) noexcept
{
    // nextFloat lies in [0, 1), which maps to [-maxDegrees, maxDegrees).
    return 2.0f * random.nextFloat() * maxDegrees - maxDegrees;
}
