#pragma once

#include "FastDecibels.h"
#include "GainComputer.h"
#include "GainReductionHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>
#include <type_traits>

// The two gain computers of the dynamics plug-ins, as policies of one engine.
// They differ in their curve, in the direction that counts as attack and in
// the precision of the detector and the smoothing.

// Downward expander and gate: reduces the gain below the threshold. A ratio
// above 19.9 acts as 200, so the top of the range gates.
struct ExpanderCurve
{
    using Sample = float;

    static Sample effectiveRatio (float ratio) noexcept { return ratio > 19.9f ? 200.0f : ratio; }
    static Sample gain (Sample level, Sample threshold, Sample ratio, Sample kneeWidth) noexcept
    {
        return GainComputer::expand<float> (level, threshold, ratio, kneeWidth);
    }
    // The gate opening (the gain change rising) is the attack.
    static constexpr bool attackWhenFalling = false;

    static float timeCoefficient (float milliseconds, double sampleRate) noexcept
    {
        return std::exp (-2.1972246f / (milliseconds / 1000.0f * (float) sampleRate));
    }
    static Sample followerCoefficient (double sampleRate, double milliseconds) noexcept
    {
        return std::exp (-1000.0f / ((float) sampleRate * (float) milliseconds));
    }
};

// Compressor: reduces the gain above the threshold; works in double precision.
struct CompressorCurve
{
    using Sample = double;

    // Levels below the knee pass unchanged.
    static constexpr bool flatBelowKnee = true;

    static Sample effectiveRatio (float ratio) noexcept { return ratio; }
    static Sample gain (Sample level, Sample threshold, Sample ratio, Sample kneeWidth) noexcept
    {
        return GainComputer::compress<double> (level, threshold, ratio, kneeWidth);
    }
    // The reduction deepening (the gain change falling) is the attack.
    static constexpr bool attackWhenFalling = true;

    // Computed in double precision (the time in seconds divided in single
    // precision) and used in single precision.
    static float timeCoefficient (float milliseconds, double sampleRate) noexcept
    {
        return (float) std::exp (-2.1972245773362196 / ((double) (milliseconds / 1000.0f) * sampleRate));
    }
    static Sample followerCoefficient (double sampleRate, double milliseconds) noexcept
    {
        return std::exp (-1000.0 / (sampleRate * milliseconds));
    }
};

// What the processor hands the engine once per block, in plain units.
struct DynamicsSettings
{
    float inputGainDb = 0.0f;
    float thresholdDb = -30.0f;
    float ratio = 2.0f;
    float kneeWidthDb = 0.0f;
    float attackMs = 10.0f;
    float releaseMs = 50.0f;
    float makeUpGainDb = 0.0f;
    bool rmsDetection = true; // else the peak follower
};

// Detects the level of channel 0 sample by sample, turns it into a gain change
// through the curve, smooths that with attack and release times and applies
// one common gain to the active channels. Host-free: the processor reads the
// parameters and hands them down as DynamicsSettings.
template <typename Curve>
class DynamicsEngine
{
public:
    using Sample = typename Curve::Sample;

    using Settings = DynamicsSettings;

    // Follower time constants: a 10 ms RMS follower and a 0.025 ms peak follower.
    static constexpr double rmsMilliseconds = 10.0;
    static constexpr double peakMilliseconds = 0.025;

    // Not while processing: the follower coefficients for the given sample rate,
    // and the state reset. Any block length and channel count work later.
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept
    {
        sampleRate = spec.sampleRate;
        rmsCoefficient = Curve::followerCoefficient (sampleRate, rmsMilliseconds);
        peakCoefficient = Curve::followerCoefficient (sampleRate, peakMilliseconds);
        reset();
    }

    // Not while processing: the detector and the smoothed gain back to zero.
    void reset() noexcept
    {
        detectorState = 0;
        smoothedGainDb = 0;
    }

    // Audio thread: input gain on every channel of the buffer; the dynamic
    // gain on channels 0 to numActiveChannels - 1; the block's columns into
    // the history when the writer holds it. Any block length.
    void process (juce::AudioBuffer<float>& buffer, int numActiveChannels, const Settings& settings,
                  GainReductionHistory::Writer& history) noexcept
    {
        const auto inputGain = juce::Decibels::decibelsToGain (settings.inputGainDb);
        if (! juce::approximatelyEqual (inputGain, 1.0f))
            buffer.applyGain (inputGain);

        numActiveChannels = juce::jmin (numActiveChannels, buffer.getNumChannels());
        if (numActiveChannels <= 0)
            return;

        const Block block { Curve::timeCoefficient (settings.attackMs, sampleRate),
                            Curve::timeCoefficient (settings.releaseMs, sampleRate),
                            (Sample) settings.thresholdDb,
                            Curve::effectiveRatio (settings.ratio),
                            (Sample) settings.kneeWidthDb,
                            (Sample) settings.makeUpGainDb,
                            settings.rmsDetection };

        for (int start = 0; start < buffer.getNumSamples(); start += tileSize)
            processTile (buffer, start, juce::jmin (tileSize, buffer.getNumSamples() - start), numActiveChannels, block, history);

        // Whatever slipped through (a parameter a host set to NaN), the next
        // block starts from a usable state.
        if (! std::isfinite (detectorState))
            detectorState = 0;
        if (! std::isfinite (smoothedGainDb))
            smoothedGainDb = 0;
    }

    Sample getDetectorState() const noexcept { return detectorState; }
    Sample getSmoothedGainDb() const noexcept { return smoothedGainDb; }
    Sample getRmsCoefficient() const noexcept { return rmsCoefficient; }
    Sample getPeakCoefficient() const noexcept { return peakCoefficient; }

private:
    static constexpr double ln10 = 2.302585092994045684;

    // Largest sample the detector takes: its square is still a finite float.
    static constexpr float detectorLimit = 1.0e18f;

    struct Block
    {
        float attack, release;
        Sample threshold, ratio, knee, makeUp;
        bool rms;
    };

    // The work is done in passes over tiles of this many samples, so that the
    // logarithms and exponentials of one pass do not wait on each other.
    static constexpr int tileSize = 256;

    void processTile (juce::AudioBuffer<float>& buffer, int start, int n, int numActiveChannels, const Block& block,
                      GainReductionHistory::Writer& history) noexcept
    {
        float magnitude[tileSize], gainDb[tileSize], gain[tileSize];
        Sample follower[tileSize], change[tileSize], smoothedDb[tileSize];

        // Detector input. A non-finite sample counts as silence and a huge one
        // as the largest the detector takes, so that neither can poison it.
        const auto* x = buffer.getReadPointer (0, start);
        for (int i = 0; i < n; ++i)
        {
            const auto a = std::abs (x[i]);
            magnitude[i] = a <= detectorLimit ? a : (a < std::numeric_limits<float>::infinity() ? detectorLimit : 0.0f);
        }

        // The follower, then the gain change of every sample.
        if (block.rms)
        {
            // The mean square follows a linear recursion; its root is the RMS
            // level, and 10 log10 of it the level in dB.
            for (int i = 0; i < n; ++i)
                follower[i] = (Sample) magnitude[i] * (Sample) magnitude[i];
            detectorState = std::sqrt (follow (detectorState * detectorState, rmsCoefficient, follower, n));
            gainChanges (follower, change, n, block, (Sample) 10);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                follower[i] = (Sample) magnitude[i];
            detectorState = follow (detectorState, peakCoefficient, follower, n);
            gainChanges (follower, change, n, block, (Sample) 20);
        }

        // Smoothing: the attack or the release time, by the direction of the
        // change. Of the two candidates the one the direction asks for is the
        // smaller or the larger for the whole block (the faster time moves
        // further), which spares the loop a branch on every sample.
        const Sample attack = block.attack, release = block.release;
        const Sample attackRest = (Sample) 1 - attack, releaseRest = (Sample) 1 - release;
        const auto attackIsSmaller = Curve::attackWhenFalling == (attack <= release);
        const Sample coefficients[] = { attack, attackRest, release, releaseRest };
        smoothedGainDb = attackIsSmaller ? smooth<true> (smoothedGainDb, change, smoothedDb, n, coefficients)
                                         : smooth<false> (smoothedGainDb, change, smoothedDb, n, coefficients);

        // Linear gains: exactly 1 within a float's rounding of it (so that no
        // gain change leaves the samples as they are), exactly 0 at or below
        // -100 dB.
        float outputDb[tileSize];
        for (int i = 0; i < n; ++i)
        {
            gainDb[i] = (float) smoothedDb[i];
            outputDb[i] = (float) (smoothedDb[i] + block.makeUp);
        }
        FastDecibels::toGains (outputDb, gain, n);

        for (int c = 0; c < numActiveChannels; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c, start), gain, n);

        if (history)
        {
            // |x g| = |x| g for the output peaks, from the sanitised magnitudes.
            juce::FloatVectorOperations::multiply (gain, magnitude, n);
            history.pushSamples (magnitude, gain, gainDb, n);
        }
    }

    // y[i] = c y[i - 1] + (1 - c) u[i], in place over u; returns the last y.
    // Two samples a step, so that the loop waits on one multiply-add a pair.
    static Sample follow (Sample y, Sample c, Sample* u, int n) noexcept
    {
        const auto rest = (Sample) 1 - c, cc = c * c;
        int i = 0;
        for (; i + 1 < n; i += 2)
        {
            const auto u0 = rest * u[i], u1 = rest * u[i + 1];
            u[i] = c * y + u0;
            y = cc * y + (c * u0 + u1);
            u[i + 1] = y;
        }
        if (i < n)
        {
            y = c * y + rest * u[i];
            u[i] = y;
        }
        return y;
    }

    // The smoothed gain change of every sample: of the attack and the release
    // candidate, the smaller (or the larger) one. Returns the last.
    template <bool pickSmaller>
    static Sample smooth (Sample smoothed, const Sample* change, Sample* out, int n, const Sample (&c)[4]) noexcept
    {
        const auto attack = c[0], attackRest = c[1], release = c[2], releaseRest = c[3];
        for (int i = 0; i < n; ++i)
        {
            const auto viaAttack = attack * smoothed + attackRest * change[i];
            const auto viaRelease = release * smoothed + releaseRest * change[i];
            if constexpr (pickSmaller)
                smoothed = viaRelease < viaAttack ? viaRelease : viaAttack;
            else
                smoothed = viaRelease > viaAttack ? viaRelease : viaAttack;
            out[i] = smoothed;
        }
        return smoothed;
    }

    // The gain change for each detector value: a linear level (decibel
    // factor 20) or a mean square (factor 10).
    static void gainChanges (const Sample* value, Sample* change, int n, const Block& block, Sample decibelFactor) noexcept
    {
        if constexpr (std::is_same_v<Sample, float>)
        {
            FastDecibels::toDecibels (value, change, n, decibelFactor);
            for (int i = 0; i < n; ++i)
                change[i] = Curve::gain (change[i], block.threshold, block.ratio, block.knee) - change[i];
        }
        else
        {
            // Double precision (the compressor's): the library's logarithm,
            // skipped where the curve leaves the level as it is.
            static_assert (Curve::flatBelowKnee);
            const auto flatEdge = std::pow ((Sample) 10, (block.threshold - block.knee / 2) / decibelFactor);
            const auto factor = decibelFactor / (Sample) ln10;

            for (int i = 0; i < n; ++i)
            {
                if (value[i] < flatEdge)
                {
                    change[i] = 0;
                    continue;
                }

                // Not below -100 dB.
                const auto level = value[i] > 0 ? juce::jmax ((Sample) -100, factor * std::log (value[i])) : (Sample) -100;
                change[i] = Curve::gain (level, block.threshold, block.ratio, block.knee) - level;
            }
        }
    }

    double sampleRate = 0.0;
    Sample rmsCoefficient = 0;
    Sample peakCoefficient = 0;
    Sample detectorState = 0;
    Sample smoothedGainDb = 0;
};
