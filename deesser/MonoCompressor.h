#pragma once

#include "GainComputer.h"

#include <algorithm>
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

    void prepare (double newSampleRate, int maxBlockSize)
    {
        sampleRate = newSampleRate;
        gains.assign ((size_t) std::max (0, maxBlockSize), 0.0f);
        rmsCoefficient = timeCoefficient (rmsTimeMs);
        updateCoefficients();
        reset();
    }

    void reset()
    {
        gainReductionDb = 0.0f;
        rmsLevel = 0.0f;
        std::fill (gains.begin(), gains.end(), 0.0f);
    }

    void setThreshold (float newThresholdDb) noexcept { thresholdDb = newThresholdDb; }
    void setRatio (float newRatio) noexcept { compressionRatio = newRatio; }

    void setAttackTime (float milliseconds) noexcept
    {
        attackMs = milliseconds;
        attackCoefficient = timeCoefficient (attackMs);
    }

    void setReleaseTime (float milliseconds) noexcept
    {
        releaseMs = milliseconds;
        releaseCoefficient = timeCoefficient (releaseMs);
    }

    // Gains for the first numSamples samples of input (at most the prepared
    // block size) into getGains() and, when copyOut is given, into copyOut.
    void computeGains (const float* input, float* copyOut, int numSamples) noexcept
    {
        std::fill (gains.begin(), gains.end(), 0.0f);
        numSamples = std::min (numSamples, (int) gains.size());

        // The state in locals: the stores into the gains could otherwise alias it.
        // The recursion runs on the mean square: the same running RMS, without
        // a square root in the chain from one sample to the next.
        const auto c = rmsCoefficient;
        const auto threshold = thresholdDb, ratio = compressionRatio, knee = kneeWidthDb, makeUp = makeUpGainDb;
        const auto attack = attackCoefficient, release = releaseCoefficient;
        auto meanSquare = rmsLevel * rmsLevel;
        auto reductionDb = gainReductionDb;
        auto* out = gains.data();

        for (int k = 0; k < numSamples; ++k)
        {
            const auto x = input[k];
            meanSquare = c * meanSquare + (1.0f - c) * x * x;

            // log and exp: glibc's log10f and powf are several times slower.
            const auto level = meanSquare > 0.0f ? std::max (-100.0f, powerToDecibels * std::log (meanSquare)) : -100.0f;
            const auto target = GainComputer::compress (level, threshold, ratio, knee) - level;

            const auto a = target <= reductionDb ? attack : release;
            reductionDb = a * reductionDb + (1.0f - a) * target;

            const auto gainDb = reductionDb + makeUp;
            out[k] = gainDb > -100.0f ? std::exp (gainDb * decibelsToNepers) : 0.0f;
        }

        if (copyOut != nullptr)
            std::copy (out, out + numSamples, copyOut);

        // A level beyond float range would otherwise keep the state at NaN for good.
        rmsLevel = std::sqrt (meanSquare);
        gainReductionDb = reductionDb;
        if (! (std::isfinite (rmsLevel) && std::isfinite (gainReductionDb)))
        {
            rmsLevel = 0.0f;
            gainReductionDb = 0.0f;
        }
    }

    const float* getGains() const noexcept { return gains.data(); }
    float getGainReductionDb() const noexcept { return gainReductionDb; }

private:
    float timeCoefficient (float milliseconds) const noexcept
    {
        return std::exp (-1000.0f / ((float) sampleRate * milliseconds));
    }

    void updateCoefficients() noexcept
    {
        attackCoefficient = timeCoefficient (attackMs);
        releaseCoefficient = timeCoefficient (releaseMs);
    }

    static constexpr float rmsTimeMs = 200.0f;
    static constexpr float decibelsToNepers = 0.11512925f; // ln(10) / 20
    static constexpr float powerToDecibels = 4.3429448f;   // 10 / ln(10)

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
