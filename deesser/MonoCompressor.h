#pragma once

#include "GainComputer.h"
#include "VectorExpLog.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

// Turns one detector signal into one linear gain per sample: a running RMS
// level, the hard- or soft-knee compressor curve, attack/release smoothing of
// the gain reduction in dB and a make-up gain. The owner applies the gains.
//
// All time constants are exp(-1000 / (fs * t_ms)): the state covers 1 - 1/e of
// a step in t ms.
class MonoCompressor
{
public:
    MonoCompressor() { updateCoefficients(); }

    // Not while processing: the rate and the largest block (spec.maximumBlockSize);
    // the channel count is not used. Clears the state.
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        gains.assign ((size_t) spec.maximumBlockSize, 0.0f);
        rmsCoefficient = timeCoefficient (rmsTimeMs);
        updateCoefficients();
        reset();
    }

    // Not while processing: the same, from a rate and a largest block.
    void prepare (double newSampleRate, int maxBlockSize)
    {
        prepare ({ newSampleRate, (juce::uint32) std::max (0, maxBlockSize), 1 });
    }

    // Not while processing: no reduction, silence in the level detector.
    void reset()
    {
        gainReductionDb = 0.0f;
        rmsLevel = 0.0f;
        std::fill (gains.begin(), gains.end(), 0.0f);
    }

    // Audio thread: the settings, which the owner hands over every block.
    void setThreshold (float newThresholdDb) noexcept { thresholdDb = newThresholdDb; }
    void setRatio (float newRatio) noexcept { compressionRatio = newRatio; }

    // Audio thread: the times; the exponential only when one moved.
    void setAttackTime (float milliseconds) noexcept
    {
        if (milliseconds == attackMs)
            return;
        attackMs = milliseconds;
        attackCoefficient = timeCoefficient (attackMs);
    }

    void setReleaseTime (float milliseconds) noexcept
    {
        if (milliseconds == releaseMs)
            return;
        releaseMs = milliseconds;
        releaseCoefficient = timeCoefficient (releaseMs);
    }

    // Audio thread: the gains for the first numSamples samples of input (at
    // most the prepared block size) into getGains(); the gains past
    // numSamples read 0.
    void process (const float* input, int numSamples) noexcept
    {
        numSamples = std::clamp (numSamples, 0, (int) gains.size());
        std::fill (gains.begin() + numSamples, gains.end(), 0.0f);

        // Passes over the block, the gains holding what is in between: the
        // logarithms and the exponentials, independent of each other, then
        // run four at a time, and the two recursions wait on nothing else.
        auto* out = gains.data();
        const auto c = rmsCoefficient;
        const auto startMeanSquare = rmsLevel * rmsLevel;

        // The running RMS. The recursion runs on the mean square, without a
        // square root in the chain from one sample to the next. 0 and the
        // smallest mean squares give a level far below -100 dB, as they should.
        auto meanSquare = startMeanSquare;
        bool beyondRange = false;
        for (int k = 0; k < numSamples; ++k)
        {
            const auto x = input[k];
            meanSquare = c * meanSquare + (1.0f - c) * x * x;
            beyondRange |= ! (meanSquare <= FLT_MAX);
            out[k] = std::min (std::max (meanSquare, FLT_MIN), FLT_MAX);
        }

        forEachFour (out, numSamples, 1.0f, [] (float* values) { VectorExpLog::logarithms (values, values); });

        // A mean square beyond float range (rare: a detector beyond about
        // 1e19) makes an infinite level, NaN counts as silence; its logarithm
        // above is of no use.
        if (beyondRange)
        {
            auto again = startMeanSquare;
            for (int k = 0; k < numSamples; ++k)
            {
                const auto x = input[k];
                again = c * again + (1.0f - c) * x * x;
                if (! (again <= FLT_MAX))
                    out[k] = again;
            }
        }

        // The level in dB (not below -100), the curve and the smoothing.
        const auto threshold = thresholdDb, ratio = compressionRatio, knee = kneeWidthDb, makeUp = makeUpGainDb;
        const auto attack = attackCoefficient, release = releaseCoefficient;
        auto reductionDb = gainReductionDb;
        for (int k = 0; k < numSamples; ++k)
        {
            const auto level = std::max (-100.0f, powerToDecibels * out[k]);
            const auto target = GainComputer::compress (level, threshold, ratio, knee) - level;

            const auto a = target <= reductionDb ? attack : release;
            reductionDb = a * reductionDb + (1.0f - a) * target;
            out[k] = reductionDb + makeUp;
        }

        // Linear gains; none at or below -100 dB.
        forEachFour (out, numSamples, 0.0f, [] (float* gainsDb) {
            float linear[4];
            for (int j = 0; j < 4; ++j)
                linear[j] = gainsDb[j] * decibelsToNepers;
            VectorExpLog::exponentials (linear, linear);
            for (int j = 0; j < 4; ++j)
                gainsDb[j] = gainsDb[j] > -100.0f ? linear[j] : 0.0f;
        });

        // A level beyond float range would otherwise keep the state at NaN for good.
        rmsLevel = std::sqrt (meanSquare);
        gainReductionDb = reductionDb;
        if (! (std::isfinite (rmsLevel) && std::isfinite (gainReductionDb)))
        {
            rmsLevel = 0.0f;
            gainReductionDb = 0.0f;
        }
    }

    // Audio thread: process, and the same gains into copyOut when given.
    void computeGains (const float* input, float* copyOut, int numSamples) noexcept
    {
        process (input, numSamples);
        if (copyOut != nullptr)
            std::copy (gains.data(), gains.data() + std::clamp (numSamples, 0, (int) gains.size()), copyOut);
    }

    const float* getGains() const noexcept { return gains.data(); }
    float getGainReductionDb() const noexcept { return gainReductionDb; }

private:
    static constexpr float rmsTimeMs = 200.0f;
    static constexpr float decibelsToNepers = 0.11512925f; // ln(10) / 20
    static constexpr float powerToDecibels = 4.3429448f;   // 10 / ln(10)

    // Runs function on each four values of data in place; the last few go
    // through an array filled up with padding.
    template <typename Function>
    static void forEachFour (float* data, int numValues, float padding, Function&& function) noexcept
    {
        int k = 0;
        for (; k + 4 <= numValues; k += 4)
            function (data + k);

        if (k < numValues)
        {
            float rest[4] { padding, padding, padding, padding };
            std::copy (data + k, data + numValues, rest);
            function (rest);
            std::copy (rest, rest + (numValues - k), data + k);
        }
    }

    float timeCoefficient (float milliseconds) const noexcept
    {
        return std::exp (-1000.0f / ((float) sampleRate * milliseconds));
    }

    void updateCoefficients() noexcept
    {
        attackCoefficient = timeCoefficient (attackMs);
        releaseCoefficient = timeCoefficient (releaseMs);
    }

    // The de-esser's parameter defaults, so that prepare() has times to work
    // from before the owner sets any. Knee and make-up stay 0 dB: a hard-knee
    // compressor without make-up gain.
    float thresholdDb = -25.0f;
    float compressionRatio = 4.0f;
    float kneeWidthDb = 0.0f;
    float attackMs = 40.0f;
    float releaseMs = 40.0f;
    float makeUpGainDb = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    double sampleRate = 44100.0;
    float gainReductionDb = 0.0f;
    float rmsLevel = 0.0f;
    float rmsCoefficient = timeCoefficient (rmsTimeMs);
    std::vector<float> gains;
};
