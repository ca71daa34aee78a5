/*
 * Checks the dynamics engine through both gain curves: the static curves region by region, the
 * settled gain in RMS and peak detection, the gate that ratio 20 becomes, the detector and time
 * coefficients, which of attack and release each direction uses, recovery from non-finite input,
 * and the FastDecibels kernels. The helpers run a freshly prepared 48 kHz, four-channel engine
 * over a whole buffer. They read its gain back, sample by sample, as the output divided by the
 * input in dB. A step response measured from 10 % to 90 % of its travel is what the attack and
 * release times are checked against.
 */
#include "dynamics/DynamicsEngine.h"
#include "dynamics/FastDecibels.h"
#include "DynamicsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The gain change each curve asks for at a level, with the ratio as the
// parameter holds it.
template <typename Curve>
double changeAt (double level, double threshold, float ratio, double knee)
{
    using S = typename Curve::Sample;
    // Works in the curve's own sample type and passes the ratio through effectiveRatio first,
    // which is where 20 turns into a gate. The result is the output level minus the input level.
    return (double) (Curve::gain ((S) level, (S) threshold, Curve::effectiveRatio (ratio), (S) knee) - (S) level);
}

// A fresh engine at 48 kHz run over the whole buffer, every channel active.
template <typename Curve>
void runFreshEngine (juce::AudioBuffer<float>& buffer, const DynamicsSettings& settings)
{
    DynamicsEngine<Curve> engine;
    // The engine is prepared for 48 kHz and four channels, and the whole buffer goes through it in
    // one process call.
    engine.prepare ({ 48000.0, 512, 4 });
    GainReductionHistory history;
    // The history only gives the engine a writer to push into; nothing here reads it back.
    auto writer = history.startWriting();
    engine.process (buffer, buffer.getNumChannels(), settings, writer);
}

// An engine fed a constant level on channel 0 that steps at stepAt; returns
// the smoothed gain change in dB at every sample, read back from the output.
template <typename Curve>
std::vector<double> stepResponse (float fromDb, float toDb, const DynamicsSettings& settings, int stepAt, int length)
{
    auto buffer = lumo::test::makeBuffer (1, length, [&] (int, int s) {
        return juce::Decibels::decibelsToGain (s < stepAt ? fromDb : toDb);
    });
    // A copy of the input is kept so that each output sample can be divided by it.
    const auto input = buffer;
    runFreshEngine<Curve> (buffer, settings);

    std::vector<double> change;
    for (int s = 0; s < length; ++s)
        change.push_back (dynamics_test::decibelsOf (buffer.getSample (0, s) / input.getSample (0, s)));
    return change;
}

// Samples from the step until the change has covered 10 % and then 90 % of
// its way from its value before the step to its final value.
double tenToNinetyMilliseconds (const std::vector<double>& change, int stepAt)
{
    // The value one sample before the step is the start and the last sample is the end, so the
    // buffer must be long enough for the change to settle. Dividing by end - start makes progress
    // rise from 0 to 1 whether the change grows or shrinks.
    const auto start = change[(size_t) stepAt - 1], end = change.back();
    int at10 = -1, at90 = -1;
    for (int s = stepAt; s < (int) change.size(); ++s)
    {
        const auto progress = (change[(size_t) s] - start) / (end - start);
        if (at10 < 0 && progress >= 0.1)
            at10 = s;
        if (at90 < 0 && progress >= 0.9)
            at90 = s;
    }
    // Converts samples to milliseconds at 48 kHz: 96 samples are 2 ms.
    return (at90 - at10) * 1000.0 / 48000.0;
}
} // namespace

TEST (DynamicsCurves, BothGainComputersThroughTheirRegions)
{
    // Worked through for the compressor: -20 is 10 dB over -30, and ratio 2 leaves 5 of them, so
    // the output is -25 and the change -5. The expander 10 dB below at ratio 2 drops to -50, a
    // change of -10. In the middle of a 10 dB knee the numbers match (1/2 − 1) × 5² / 20 = −0.625
    // for the compressor and (1 − 2) × 5² / 20 = −1.25 for the expander.
    const struct
    {
        double level, threshold;
        float ratio;
        double knee, compressorChange, expanderChange;
    } cases[] = {
        { -20.0, -30.0, 2.0f, 0.0, -5.0, 0.0 },      // compressor above the threshold
        { -40.0, -30.0, 2.0f, 0.0, 0.0, -10.0 },     // expander below it
        { -30.0, -30.0, 2.0f, 0.0, 0.0, 0.0 },       // exactly at it, hard knee
        { -30.0, -30.0, 2.0f, 10.0, -0.625, -1.25 }, // middle of the knee
        { -10.0, -30.0, 1.0f, 0.0, 0.0, 0.0 },       // ratio 1
        { -31.0, -30.0, 19.9f, 0.0, 0.0, -18.9 },    // 19.9 acts as set...
        { -31.0, -30.0, 20.0f, 0.0, 0.0, -199.0 },   // ...20 gates
        { -100.0, -30.0, 20.0f, 0.0, 0.0, -13930.0 },
    };

    // In the ratio-20 cases, 1 dB below gives -199 and 70 dB below gives -13930, both 199 dB per
    // dB, so 20 acts as a ratio of 200. 19.9 gives -18.9, exactly as set.
    for (const auto& c : cases)
    {
        EXPECT_NEAR (changeAt<CompressorCurve> (c.level, c.threshold, c.ratio, c.knee), c.compressorChange, 1.0e-9) << c.level << " " << c.ratio;
        // The expander works in float, so its tolerance is 0.2 % of the change and at least 0.002
        // dB; the compressor's is 1e-9.
        EXPECT_NEAR (changeAt<ExpanderCurve> (c.level, c.threshold, c.ratio, c.knee), c.expanderChange, 2.0e-3 * std::max (1.0, std::abs (c.expanderChange)))
            << c.level << " " << c.ratio;
    }

    // The compressor's curve is double precision end to end.
    EXPECT_NEAR (changeAt<CompressorCurve> (-20.1, -30.0, 3.0f, 0.0), -26.7 + 20.1, 1.0e-12);
}

TEST (DynamicsEngine, SteadyStateGainChangeInRmsAndPeakModes)
{
    const struct
    {
        const char* what;
        bool compressor, rms;
        float levelDb, threshold, ratio, knee, makeUp, inputGain, expectedGainDb;
    } cases[] = {
        { "compressor above the threshold, RMS", true, true, -20, -30, 2, 0, 0, 0, -5 },
        { "compressor above the threshold, peak", true, false, -20, -30, 2, 0, 0, 0, -5 },
        { "compressor in its knee", true, true, -30, -30, 2, 10, 0, 0, -0.625f },
        { "compressor below the threshold with make-up", true, false, -40, -30, 4, 0, 6, 0, 6 },
        { "compressor ratio 1", true, true, -6, -30, 1, 0, -3, 0, -3 },
        { "compressor driven by the input gain", true, true, -30, -30, 4, 0, 0, 12, -9 },
        { "expander below the threshold, RMS", false, true, -40, -30, 2, 0, 0, 0, -10 },
        { "expander below the threshold, peak", false, false, -40, -30, 2, 0, 0, 0, -10 },
        { "expander in its knee", false, true, -30, -30, 2, 10, 0, 0, -1.25f },
        { "expander above the threshold", false, false, -10, -30, 8, 0, 0, 0, 0 },
        { "expander at ratio 19.9", false, true, -31, -30, 19.9f, 0, 0, 0, -18.9f },
    };

    for (const auto& c : cases)
    {
        DynamicsSettings settings;
        settings.rmsDetection = c.rms;
        settings.thresholdDb = c.threshold;
        settings.ratio = c.ratio;
        settings.kneeWidthDb = c.knee;
        settings.makeUpGainDb = c.makeUp;
        settings.inputGainDb = c.inputGain;

        // One second: the 10 ms follower, attack and release have long settled.
        const auto input = dynamics_test::squareWave (48000, c.levelDb);
        // gainDbAt compares the output with the unscaled input, so the input gain adds to the
        // expected change. For example, 12 dB into -30 is detected at -18, 12 over the threshold,
        // and ratio 4 leaves 3 of them: a change of -9 on top of +12.
        auto output = input;
        if (c.compressor)
            runFreshEngine<CompressorCurve> (output, settings);
        else
            runFreshEngine<ExpanderCurve> (output, settings);

        // Every channel gets the same gain, input gain included.
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR (dynamics_test::gainDbAt (output, input, channel, 47990), c.inputGain + c.expectedGainDb, 0.01f)
                << c.what << ", channel " << channel;
    }
}

TEST (DynamicsEngine, RatioTwentyGatesToExactSilence)
{
    DynamicsSettings settings;
    settings.ratio = 20.0f;
    settings.makeUpGainDb = 24.0f; // not even the make-up opens it

    auto output = dynamics_test::squareWave (24000, -31.0f); // 1 dB below the threshold
    runFreshEngine<ExpanderCurve> (output, settings);
    // Samples 12000 to 24000, the second half, must be exactly zero on every channel: the gate
    // closes fully rather than just attenuating.
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ (output.getMagnitude (channel, 12000, 12000), 0.0f) << channel;

    // The compressor at ratio 20 leaves the same signal alone.
    settings.makeUpGainDb = 0.0f;
    // A fresh input is built because the gate overwrote the first one. At ratio 20 the compressor
    // sees a level below its threshold, so it keeps 0 dB to within 1e-4.
    const auto input = dynamics_test::squareWave (24000, -31.0f);
    auto passed = input;
    runFreshEngine<CompressorCurve> (passed, settings);
    EXPECT_NEAR (dynamics_test::gainDbAt (passed, input, 3, 23990), 0.0f, 1.0e-4f);
}

TEST (DynamicsCurves, CoefficientsAt48kHz)
{
    DynamicsEngine<ExpanderCurve> gate;
    DynamicsEngine<CompressorCurve> compressor;
    // Before prepare both coefficients are zero. The gate's are float and the compressor's double,
    // as the two kinds of equality below show.
    EXPECT_EQ (gate.getRmsCoefficient(), 0.0f); // before preparation
    EXPECT_EQ (compressor.getPeakCoefficient(), 0.0);

    gate.prepare ({ 48000.0, 512, 4 });
    compressor.prepare ({ 48000.0, 512, 4 });
    // The RMS follower's coefficient is exp(-1 / (0.010 × 48000)) = exp(-1000 / 480000), a 10 ms
    // time constant. The peak follower's exp(-1000 / 1200) is a 0.025 ms one.
    EXPECT_FLOAT_EQ (gate.getRmsCoefficient(), std::exp (-1000.0f / 480000.0f));
    EXPECT_FLOAT_EQ (gate.getPeakCoefficient(), std::exp (-1000.0f / 1200.0f));
    EXPECT_DOUBLE_EQ (compressor.getRmsCoefficient(), std::exp (-1000.0 / 480000.0));
    EXPECT_DOUBLE_EQ (compressor.getPeakCoefficient(), std::exp (-1000.0 / 1200.0));

    // Attack 0.5 ms: a 10 % to 90 % time of 24 samples.
    EXPECT_FLOAT_EQ (ExpanderCurve::timeCoefficient (0.5f, 48000.0), std::exp (-2.1972246f / 24.0f));
    // The compressor curve works this out in double and rounds once to float, which the exact
    // equality checks. 2.1972245773 is ln 9, the number of time constants between 10 % and 90 % of
    // a one-pole step.
    EXPECT_EQ (CompressorCurve::timeCoefficient (0.5f, 48000.0), (float) std::exp (-2.1972245773362196 / 24.0));
    // 200 ms at 48 kHz is 9600 samples.
    EXPECT_FLOAT_EQ (CompressorCurve::timeCoefficient (200.0f, 48000.0), std::exp (-2.1972246f / 9600.0f));
    EXPECT_EQ (ExpanderCurve::timeCoefficient (10.0f, 0.0), 0.0f); // an unprepared engine follows at once
}

TEST (DynamicsCurves, AttackAndReleaseDirections)
{
    DynamicsSettings settings;
    settings.thresholdDb = -30.0f;
    settings.ratio = 2.0f;
    settings.rmsDetection = false; // the 0.025 ms follower: the change steps at once

    // The step comes 100 ms in and the run lasts 400 ms, long enough for a 20 ms change to settle
    // before its end is read.
    const int step = 4800, length = 4800 * 4;
    // Attack times the compressor's gain falling and the expander's gain rising, and release times
    // the opposite, so each case expects either the attack's 2 ms or the release's 20 ms.
    const struct
    {
        const char* what;
        bool compressor;
        float from, to, expectedMs;
    } cases[] = {
        { "compressor reduction deepens", true, -40.0f, -10.0f, 2.0f },
        { "compressor reduction recovers", true, -10.0f, -40.0f, 20.0f },
        { "expander opens", false, -50.0f, -20.0f, 2.0f },
        { "expander closes", false, -20.0f, -50.0f, 20.0f },
    };

    for (const auto slowAttack : { false, true })
        for (const auto& c : cases)
        {
            // An attack slower than the release works the same way round.
            settings.attackMs = slowAttack ? 20.0f : 2.0f;
            settings.releaseMs = slowAttack ? 2.0f : 20.0f;
            // With the times swapped, 22 − 2 = 20 and 22 − 20 = 2 give each case the other time.
            const auto expectedMs = slowAttack ? 22.0f - c.expectedMs : c.expectedMs;
            const auto change = c.compressor ? stepResponse<CompressorCurve> (c.from, c.to, settings, step, length)
                                             : stepResponse<ExpanderCurve> (c.from, c.to, settings, step, length);
            // The measured time must lie within 5 % of the expected one.
            EXPECT_NEAR (tenToNinetyMilliseconds (change, step), expectedMs, 0.05 * expectedMs) << c.what << (slowAttack ? ", slow attack" : "");
        }
}

TEST (DynamicsCurves, NonFiniteSamplesNeverPoisonTheState)
{
    DynamicsSettings settings;
    settings.thresholdDb = -40.0f;
    settings.ratio = 4.0f;

    // Each bad value is tried with both detectors on fresh engines, so no state carries over
    // between rounds.
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
        for (const auto rms : { true, false })
        {
            settings.rmsDetection = rms;
            DynamicsEngine<CompressorCurve> compressor;
            DynamicsEngine<ExpanderCurve> gate;
            compressor.prepare ({ 48000.0, 512, 4 });
            gate.prepare ({ 48000.0, 512, 4 });
            GainReductionHistory history;

            auto buffer = dynamics_test::squareWave (1024, -20.0f);
            // Bad samples land on channel 0 at sample 100 and on channel 2 at sample 200. The gate
            // gets a copy, so both engines see the same input.
            buffer.setSample (0, 100, bad);
            buffer.setSample (2, 200, bad);
            auto gated = buffer;
            {
                // Both engines push into one writer, which goes out of scope before anything is
                // checked.
                auto writer = history.startWriting();
                compressor.process (buffer, 4, settings, writer);
                gate.process (gated, 4, settings, writer);
            }

            EXPECT_TRUE (std::isfinite (compressor.getDetectorState()) && std::isfinite (compressor.getSmoothedGainDb())) << bad;
            EXPECT_TRUE (std::isfinite (gate.getDetectorState()) && std::isfinite (gate.getSmoothedGainDb())) << bad;
            // Only the bad samples themselves stay bad.
            EXPECT_TRUE (dynamics_test::allFiniteFrom (buffer, 201)) << bad;
            // Every sample after the last bad one, from 201 on, is finite. Channel 1 at sample 100
            // is finite even though channel 0 was bad there, so a bad sample does not spread
            // through the gain that all channels share.
            EXPECT_TRUE (dynamics_test::allFiniteFrom (gated, 201)) << bad;
            EXPECT_TRUE (std::isfinite (buffer.getSample (1, 100))) << bad;
        }
}

TEST (FastDecibels, KernelsAgreeWithTheLibrary)
{
    double worstExp = 0.0, worstLog = 0.0;
    // The range -125 to 127 keeps 2^x inside normal floats, and the error is taken relative to the
    // exact double result.
    for (float x = -125.0f; x <= 127.0f; x += 0.0137f)
        worstExp = std::max (worstExp, std::abs ((double) FastDecibels::exp2 (x) / std::exp2 ((double) x) - 1.0));

    // The inputs are powers of two across the normal exponents. Through the max with 1, the log
    // error is absolute near zero and relative beyond magnitude 1.
    for (float e = -126.0f; e < 127.0f; e += 0.0123f)
    {
        const auto x = std::exp2 (e);
        const auto exact = std::log2 ((double) x);
        worstLog = std::max (worstLog, std::abs ((double) FastDecibels::log2 (x) - exact) / std::max (1.0, std::abs (exact)));
    }
    // Both kernels must stay within 3e-7, a few float steps near 1.
    EXPECT_LT (worstExp, 3.0e-7);
    EXPECT_LT (worstLog, 3.0e-7);
}

TEST (FastDecibels, ConversionsKeepTheirExactPoints)
{
    // Within 1e-8 of 0 dB the gain is exactly 1, and -100 dB and below give exactly 0, while
    // -99.99 still follows 10^(dB/20). Positive values are not clamped: 24 dB gives about 15.85.
    const float decibels[] = { 0.0f, 1.0e-8f, -1.0e-8f, -100.0f, -100.001f, -99.99f, 6.0206f, -20.0f, -1000.0f, 24.0f };
    float gains[std::size (decibels)];
    FastDecibels::toGains (decibels, gains, (int) std::size (decibels));
    EXPECT_EQ (gains[0], 1.0f);
    EXPECT_EQ (gains[1], 1.0f);
    EXPECT_EQ (gains[2], 1.0f);
    EXPECT_EQ (gains[3], 0.0f);
    EXPECT_EQ (gains[4], 0.0f);
    EXPECT_NEAR (gains[5], std::pow (10.0f, -99.99f / 20.0f), 1.0e-11f);
    EXPECT_NEAR (gains[6], 2.0f, 1.0e-5f);
    EXPECT_NEAR (gains[7], 0.1f, 1.0e-7f);
    EXPECT_EQ (gains[8], 0.0f);
    EXPECT_NEAR (gains[9], 15.848932f, 1.0e-5f);

    const float values[] = { 1.0f, 0.0f, 1.0e-30f, 0.1f, 0.5f, 1.0e18f, 1.0e-5f };
    float levels[std::size (values)];
    // With factor 20 for amplitudes, 0 and 1e-30 give the -100 dB floor exactly, and 1e-5 lands on
    // -100 by the formula itself. Large values are not capped: 1e18 gives 360.
    FastDecibels::toDecibels (values, levels, (int) std::size (values), 20.0f);
    EXPECT_EQ (levels[0], 0.0f);
    EXPECT_EQ (levels[1], -100.0f);
    EXPECT_EQ (levels[2], -100.0f);
    EXPECT_NEAR (levels[3], -20.0f, 1.0e-5f);
    EXPECT_NEAR (levels[4], -6.0206f, 1.0e-4f);
    EXPECT_NEAR (levels[5], 360.0f, 1.0e-3f);
    EXPECT_NEAR (levels[6], -100.0f, 1.0e-4f);

    // Factor 10 treats the inputs as powers, so 0.1 reads -10 dB instead of -20.
    FastDecibels::toDecibels (values, levels, (int) std::size (values), 10.0f); // powers
    EXPECT_NEAR (levels[3], -10.0f, 1.0e-5f);
}
