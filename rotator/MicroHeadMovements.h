#pragma once

#include <juce_dsp/juce_dsp.h>

// Small random turns of the head in yaw: a piecewise-linear walk between
// random targets in [-m, m), one straight segment every microPeriodSeconds,
// advanced one sub-block at a time. Host-free; the rotator's engine owns it.
class MicroHeadMovements
{
public:
    // Seeded at random; setSeed() makes a walk repeatable.
    MicroHeadMovements() = default;

    // Not while processing: the segment length for the sample rate. The walk
    // keeps its segment: only start() begins a new one.
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    // Not while processing: the walk at rest, offset 0 and no segment under way.
    void reset() noexcept;

    // Not while processing: a new walk from offset 0 towards a first random
    // target within maxDegrees.
    void start (float maxDegrees) noexcept;

    // Audio thread: the yaw offset in degrees of a sub-block of numSamples
    // samples; then the walk moves on by them, and a segment that is over
    // gives way to one towards a new random target within maxDegrees.
    float process (int numSamples, float maxDegrees) noexcept;

    int getPeriodSamples() const noexcept { return microPeriodSamples; }
    void setSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

private:
    float nextTarget (float maxDegrees) noexcept;

    int microCounter = 0;             // samples into the current segment
    float microPeriodSeconds = 0.4f;  // segment length
    int microPeriodSamples = 0;
    float microSlope = 0.0f;          // degrees per sample of the current segment
    float microTarget = 0.0f;         // offset at the end of the current segment
    float microStart = 0.0f;          // offset at its start
    juce::Random random;
};
