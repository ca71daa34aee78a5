#pragma once

#include "MicroHeadMovements.h"
#include "Trivel.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// What the processor hands the engine once per block, in plain units.
struct RotatorSettings
{
    // Degrees as the parameters hold them; a NaN or infinity leaves the
    // rotation at the angle it has.
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    // Each negates its angle (yaw after the micro movements' offset is added).
    bool yawFlip = false, pitchFlip = false, rollFlip = false;
    // The largest micro head movement in degrees; 0 turns them off.
    float microMovements = 0.0f;
    // While the tracker or the micro movements drive the angles, each block
    // is cut into 2^updateRate sub-blocks, each with angles of its own.
    int updateRate = 0;
    // The head tracker's readings take the place of yaw, pitch and roll.
    bool trackerActive = false;
    // The scene's order: channels from (order + 1)^2 up are silent; -1
    // silences every channel.
    int order = 1;

    // The tracker, when active, replaces them.
    bool microMovementsRun() const noexcept { return ! trackerActive && microMovements > 0.0f; }
};

// The rotator's audio work: cuts each block into sub-blocks, gives each the
// angles of its time (the parameters', or the head tracker's, plus the micro
// head movements' yaw offset, flipped as asked) and rotates it, every change
// of angle ramped across one sub-block. Host-free: the processor reads the
// parameters and the tracker and hands them down.
class RotatorEngine
{
public:
    static constexpr int maxUpdateRate = 9;

    // Not while processing: sizes the rotation for the order that
    // spec.numChannels holds (first at least) and for the block size, and the
    // micro movements for the sample rate; then reset().
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Not while processing: nothing to ramp from: the next block starts at
    // its own angles. The micro movements keep their walk.
    void reset() noexcept;

    // Not while processing: the micro movements begin a new walk from offset 0.
    void startMicroMovements (float maxDegrees) noexcept;

    // Audio thread: rotates the buffer in place. takeTracker, called once per
    // sub-block while settings.trackerActive, writes the tracker's angles
    // (degrees) and returns true, or returns false while it has none and the
    // settings' angles count.
    template <typename TakeTracker>
    void process (juce::AudioBuffer<float>& buffer, const RotatorSettings& settings, TakeTracker&& takeTracker) noexcept
    {
        const int numSamples = buffer.getNumSamples();
        const int divisor = subBlocksPerBlock (settings);
        const int subLength = numSamples / divisor;

        for (int i = 0; i < divisor; ++i)
        {
            std::array<float, 3> tracked {};
            const bool fromTracker = settings.trackerActive && takeTracker (tracked);

            // The last sub-block takes what integer division left over.
            const int start = i * subLength;
            const int length = i == divisor - 1 ? numSamples - start : juce::jmin (subLength, numSamples - start);
            processSubBlock (buffer, start, length, settings, fromTracker ? &tracked : nullptr);
        }
    }

    // Audio thread: without a tracker.
    void process (juce::AudioBuffer<float>& buffer, const RotatorSettings& settings) noexcept
    {
        process (buffer, settings, [] (std::array<float, 3>&) { return false; });
    }

    // Sub-blocks in a block of these settings.
    static int subBlocksPerBlock (const RotatorSettings& settings) noexcept;

    // Not while processing: for tests.
    const Trivel<float>& getRotator() const noexcept { return rotator; }
    const MicroHeadMovements& getMicroHeadMovements() const noexcept { return microMovements; }
    void setMicroMovementsSeed (juce::int64 seed) noexcept { microMovements.setSeed (seed); }

private:
    void processSubBlock (juce::AudioBuffer<float>& buffer, int start, int length, const RotatorSettings& settings,
                          const std::array<float, 3>* tracked) noexcept;

    Trivel<float> rotator;
    MicroHeadMovements microMovements;
    bool startWithoutRamp = true;
};
