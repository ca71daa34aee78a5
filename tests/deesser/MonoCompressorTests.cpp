#include "deesser/MonoCompressor.h"

#include "DeesserSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 480;

// Runs the compressor over a signal in blocks and returns the last block's gains.
std::vector<float> run (MonoCompressor& compressor, const std::function<float (int)>& signal, int samples, int firstSample = 0)
{
    std::vector<float> input (blockSize), gains (blockSize);
    for (int start = 0; start < samples; start += blockSize)
    {
        const auto n = std::min (blockSize, samples - start);
        for (int k = 0; k < n; ++k)
            input[(size_t) k] = signal (firstSample + start + k);
        compressor.computeGains (input.data(), gains.data(), n);
    }
    return gains;
}

float decibels (float gain) { return 20.0f * std::log10 (gain); }

std::function<float (int)> constant (float value)
{
    return [value] (int) { return value; };
}

MonoCompressor prepared (float threshold, float ratio, float attack = 40.0f, float release = 40.0f)
{
    MonoCompressor compressor;
    compressor.prepare (fs, blockSize);
    compressor.setThreshold (threshold);
    compressor.setRatio (ratio);
    compressor.setAttackTime (attack);
    compressor.setReleaseTime (release);
    return compressor;
}
} // namespace

TEST (MonoCompressor, SettlesOnTheStaticCurveOfItsRmsLevel)
{
    const struct
    {
        float threshold, ratio, rmsDb, reductionDb;
    } cases[] = {
        { -25.0f, 4.0f, -13.0f, -9.0f },  // 12 dB over at 4 : 1
        { -25.0f, 1.0f, -3.0f, 0.0f },    // ratio 1 never reduces
        { -25.0f, 4.0f, -31.0f, 0.0f },   // below the threshold
        { -40.0f, 2.0f, -10.0f, -15.0f },
        { -90.0f, 20.0f, -10.0f, -76.0f },
    };

    for (const auto& c : cases)
    {
        auto compressor = prepared (c.threshold, c.ratio);
        const auto amplitude = std::sqrt (2.0) * std::pow (10.0, c.rmsDb / 20.0);
        const auto gains = run (compressor, deesser::test::sine (1000.0, fs, amplitude), (int) (3 * fs));

        EXPECT_NEAR (compressor.getGainReductionDb(), c.reductionDb, 0.05f) << c.rmsDb << " dB at " << c.threshold;
        EXPECT_NEAR (decibels (gains.back()), c.reductionDb, 0.05f) << c.rmsDb << " dB at " << c.threshold;
    }

    // -9 dB is a gain of about 0.355.
    auto compressor = prepared (-25.0f, 4.0f);
    const auto gains = run (compressor, deesser::test::sine (1000.0, fs, std::sqrt (2.0) * std::pow (10.0, -13.0 / 20.0)), (int) (3 * fs));
    EXPECT_NEAR (gains.back(), 0.355f, 0.002f);
}

TEST (MonoCompressor, SilenceGivesUnityGainsAndTheCopyMatches)
{
    auto compressor = prepared (-25.0f, 4.0f);
    std::vector<float> input (blockSize, 0.0f), copy (blockSize, -1.0f);
    compressor.computeGains (input.data(), copy.data(), blockSize / 2);

    for (int k = 0; k < blockSize; ++k)
    {
        const auto expected = k < blockSize / 2 ? 1.0f : 0.0f;
        EXPECT_EQ (compressor.getGains()[k], expected) << k;
        EXPECT_EQ (copy[(size_t) k], k < blockSize / 2 ? 1.0f : -1.0f) << k;
    }

    // More samples than prepared are not written past the gains.
    std::vector<float> longInput (blockSize * 2, 0.5f);
    compressor.computeGains (longInput.data(), nullptr, (int) longInput.size());
    EXPECT_LT (compressor.getGains()[blockSize - 1], 1.0f);
}

// With the RMS level settled on a constant input, a ratio change moves only
// the static target: the reduction then covers 1 - 1/e of the step in the
// attack time when it deepens and in the release time when it eases.
TEST (MonoCompressor, BallisticsCoverOneMinusOneOverEOfAStepInTheirTime)
{
    const struct
    {
        float attack, release, fromRatio, toRatio, fromDb, toDb, timeMs;
    } cases[] = {
        { 20.0f, 100.0f, 2.0f, 4.0f, -6.0f, -9.0f, 20.0f },  // deepens: attack
        { 20.0f, 100.0f, 4.0f, 2.0f, -9.0f, -6.0f, 100.0f }, // eases: release
        { 150.0f, 5.0f, 2.0f, 4.0f, -6.0f, -9.0f, 150.0f },
        { 150.0f, 5.0f, 4.0f, 2.0f, -9.0f, -6.0f, 5.0f },
    };

    const auto level = constant ((float) std::pow (10.0, -13.0 / 20.0)); // 12 dB over -25 dB

    for (const auto& c : cases)
    {
        auto compressor = prepared (-25.0f, c.fromRatio, c.attack, c.release);
        run (compressor, level, (int) (5 * fs));
        // The float RMS settles within a few thousandths of a dB.
        ASSERT_NEAR (compressor.getGainReductionDb(), c.fromDb, 0.01f);

        compressor.setRatio (c.toRatio);
        const auto samples = (int) std::lround (c.timeMs * fs / 1000.0);
        run (compressor, level, samples);

        const auto expected = c.toDb + (c.fromDb - c.toDb) * std::exp (-1.0f);
        EXPECT_NEAR (compressor.getGainReductionDb(), expected, 0.01f) << c.fromRatio << " -> " << c.toRatio;
    }
}

TEST (MonoCompressor, ARisingLevelIsCaughtFasterWithAShortAttackAndAFallingOneLetGoFasterWithAShortRelease)
{
    const auto loud = deesser::test::sine (1000.0, fs, 0.5);
    const auto quietAfter = [loud] (int s) { return s < (int) fs ? loud (s) : 0.0f; };

    auto fastAttack = prepared (-25.0f, 4.0f, 5.0f, 40.0f);
    auto slowAttack = prepared (-25.0f, 4.0f, 250.0f, 40.0f);
    run (fastAttack, loud, (int) (0.1 * fs));
    run (slowAttack, loud, (int) (0.1 * fs));
    EXPECT_LT (fastAttack.getGainReductionDb(), slowAttack.getGainReductionDb() - 1.0f);

    auto fastRelease = prepared (-25.0f, 4.0f, 40.0f, 5.0f);
    auto slowRelease = prepared (-25.0f, 4.0f, 40.0f, 250.0f);
    run (fastRelease, quietAfter, (int) (1.3 * fs));
    run (slowRelease, quietAfter, (int) (1.3 * fs));
    EXPECT_GT (fastRelease.getGainReductionDb(), slowRelease.getGainReductionDb() + 1.0f);
    EXPECT_LT (fastRelease.getGainReductionDb(), 0.0f);

    // Long after the level fell below the threshold the reduction is gone.
    run (slowRelease, quietAfter, (int) (3 * fs), (int) (1.3 * fs));
    EXPECT_NEAR (slowRelease.getGainReductionDb(), 0.0f, 0.01f);
}

// A compressor prepared before its owner set any times works with the
// de-esser's defaults (40 ms attack and release, -25 dB, 4 : 1) instead of
// whatever the memory held.
TEST (MonoCompressor, WorksWithTheParameterDefaultsBeforeAnythingIsSet)
{
    MonoCompressor fresh;
    fresh.prepare (fs, blockSize);
    auto configured = prepared (-25.0f, 4.0f, 40.0f, 40.0f);

    const auto signal = deesser::test::sine (3000.0, fs, 0.7);
    const auto a = run (fresh, signal, (int) (0.5 * fs));
    const auto b = run (configured, signal, (int) (0.5 * fs));
    for (int k = 0; k < blockSize; ++k)
        ASSERT_EQ (a[(size_t) k], b[(size_t) k]) << k;
    EXPECT_LT (a.back(), 0.9f);
}

TEST (MonoCompressor, RecoversFromALevelBeyondFloatRange)
{
    auto compressor = prepared (-25.0f, 4.0f);
    run (compressor, constant (1.0e30f), blockSize);
    const auto gains = run (compressor, constant (0.01f), blockSize);
    for (auto g : gains)
        ASSERT_TRUE (std::isfinite (g));
    EXPECT_TRUE (std::isfinite (compressor.getGainReductionDb()));
}

// The gains are those of the curve taken sample by sample with the library's
// logarithm and exponential, within a float's last place: bursts, silence, a
// level beyond float range, block lengths that are not multiples of four.
TEST (MonoCompressor, GivesTheGainsOfTheCurveSampleBySample)
{
    struct Reference
    {
        float meanSquare = 0.0f, reductionDb = 0.0f;
        float c, threshold, ratio, attack, release;

        float next (float x)
        {
            meanSquare = c * meanSquare + (1.0f - c) * x * x;
            const auto level = meanSquare > 0.0f ? std::max (-100.0f, 4.3429448f * std::log (meanSquare)) : -100.0f;
            const auto target = GainComputer::compress (level, threshold, ratio, 0.0f) - level;
            const auto a = target <= reductionDb ? attack : release;
            reductionDb = a * reductionDb + (1.0f - a) * target;
            return reductionDb > -100.0f ? std::exp (reductionDb * 0.11512925f) : 0.0f;
        }

        // As the compressor keeps it between calls: the RMS level, and no state beyond float range.
        void endBlock()
        {
            const auto rms = std::sqrt (meanSquare);
            meanSquare = rms * rms;
            if (! (std::isfinite (rms) && std::isfinite (reductionDb)))
                meanSquare = reductionDb = 0.0f;
        }
    };

    const auto coefficient = [] (float milliseconds) { return std::exp (-1000.0f / ((float) fs * milliseconds)); };

    const struct
    {
        float threshold, ratio, attack, release;
        int block;
    } cases[] = { { -25.0f, 4.0f, 40.0f, 40.0f, 480 }, { -60.0f, 20.0f, 5.0f, 250.0f, 37 }, { -10.0f, 1.5f, 250.0f, 5.0f, 479 } };

    juce::Random random (9);
    std::vector<float> signal ((size_t) (2 * fs));
    for (size_t k = 0; k < signal.size(); ++k)
    {
        const auto burst = (k / 4000) % 3;
        signal[k] = burst == 0 ? 0.0f : (burst == 1 ? 0.8f : 0.02f) * (2.0f * random.nextFloat() - 1.0f);
    }
    signal[30000] = 1.0e30f;

    for (const auto& c : cases)
    {
        auto compressor = prepared (c.threshold, c.ratio, c.attack, c.release);
        Reference reference { 0.0f, 0.0f, coefficient (200.0f), c.threshold, c.ratio, coefficient (c.attack), coefficient (c.release) };

        size_t exact = 0, total = 0;
        for (size_t start = 0; start < signal.size(); start += (size_t) c.block)
        {
            const auto n = (int) std::min ((size_t) c.block, signal.size() - start);
            compressor.computeGains (signal.data() + start, nullptr, n);
            for (int k = 0; k < n; ++k)
            {
                const auto expected = reference.next (signal[start + (size_t) k]);
                const auto gain = compressor.getGains()[k];
                ASSERT_NEAR (gain, expected, 2.5e-7f * expected) << "sample " << start + (size_t) k << " at " << c.threshold << " dB";
                exact += gain == expected ? 1 : 0;
                ++total;
            }
            reference.endBlock();
        }
        EXPECT_GT (exact, total - total / 100) << c.threshold << " dB";
    }
}
