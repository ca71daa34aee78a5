#pragma once

#include "Hollet.h"
#include "Trivel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// The delay's audio work: five taps on a first-order scene, each a delay line
// with feedback and a level, turned by its own rotation, summed into a wet
// signal that is mixed with the dry input. The rotation acts on a line's
// output, outside its feedback loop, so every repeat of a tap comes from the
// same direction. Host-free: the processor reads the parameters and the
// tempo and hands them down as Settings once per block.
class DelayEngine
{
public:
    static constexpr int numTaps = 5;
    static constexpr int maxOrder = 1;
    static constexpr int numChannels = (maxOrder + 1) * (maxOrder + 1);
    static constexpr float maxDelayMs = 10000.0f;

    // One tap, in plain units.
    struct Tap
    {
        bool active = false;       // a bypassed tap's line is neither read nor written
        float timeMs = 0.0f;       // held inside the line
        float gainDb = -6.0f;      // at or below -100 dB: no output
        float feedbackDb = -60.0f; // at or below -100 dB: no feedback
        float yaw = 0.0f, pitch = 0.0f, roll = 0.0f; // degrees; a non-finite angle keeps the tap's last
    };

    struct Settings
    {
        std::array<Tap, numTaps> taps;
        float dryGain = 1.0f, wetGain = 1.0f; // linear
        int order = maxOrder;                  // of the input, -1 to maxOrder: the channels the taps work on
    };

    DelayEngine() = default;

    // Not while processing: every line sized for blocks of up to
    // spec.maximumBlockSize and the longest delay at spec.sampleRate, and
    // emptied; the rotations and buffers sized for those blocks. The taps
    // always hold numChannels channels, whatever spec.numChannels says.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Not while processing, or on the audio thread before process: the tap's
    // time, levels, angles and the order into its line and rotation. A change
    // of angles ramps in over the tap's next block.
    void applyTap (int tap, const Tap& settings, int order);

    // Not while processing: every line emptied, every rotation rebuilt from
    // the angles it holds with no ramp pending; sizes stay.
    void reset();

    // Audio thread: the active taps of the settings run over the buffer in
    // place; channels from the order's up are only scaled by the dry gain.
    // Any length (longer blocks go in pieces of the prepared size); before
    // prepare only the dry gain is applied.
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings);

    // Not while processing: every buffer prepare sized (the lines, then the
    // tap and wet buffers), read only, for tests that look at their memory.
    template <typename Visit>
    void forEachBuffer (Visit&& visit) const
    {
        for (const auto& line : delayLines)
            visit (line.getStorage());
        visit (tapBuffer);
        visit (wetBuffer);
    }

private:
    void processChunk (juce::AudioBuffer<float>& chunk, const Settings& settings);

    std::array<Hollet<float>, numTaps> delayLines;
    std::array<Trivel<float>, numTaps> rotators;
    juce::AudioBuffer<float> tapBuffer; // one tap's output while it is worked on
    juce::AudioBuffer<float> wetBuffer; // the sum of the active taps' outputs
    int preparedBlockSize = 0;          // 0 until prepared

    JUCE_DECLARE_NON_COPYABLE (DelayEngine)
};
