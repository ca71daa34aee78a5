#include "GainComputer.h"

#include <gtest/gtest.h>

TEST (GainComputer, CurvesThroughTheirRegions)
{
    const struct
    {
        float level, threshold, ratio, knee, compressed, expanded;
    } cases[] = {
        { -20.0f, -30.0f, 2.0f, 0.0f, -25.0f, -20.0f },    // above the threshold
        { -40.0f, -30.0f, 2.0f, 0.0f, -40.0f, -50.0f },    // below it
        { -30.0f, -30.0f, 2.0f, 0.0f, -30.0f, -30.0f },    // exactly at it, hard knee
        { -30.0f, -30.0f, 2.0f, 10.0f, -30.625f, -31.25f }, // in the middle of the knee
        { -25.0f, -30.0f, 2.0f, 10.0f, -27.5f, -25.0f },   // upper knee edge
        { -35.0f, -30.0f, 2.0f, 10.0f, -35.0f, -40.0f },   // lower knee edge
        { 0.0f, -30.0f, 1.0f, 6.0f, 0.0f, 0.0f },          // ratio 1 does nothing
        { -31.0f, -30.0f, 200.0f, 0.0f, -31.0f, -230.0f }, // a gate
        { -100.0f, -25.0f, 4.0f, 0.0f, -100.0f, -325.0f }, // silence
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (GainComputer::compress (c.level, c.threshold, c.ratio, c.knee), c.compressed, 1.0e-4f) << c.level << " " << c.knee;
        EXPECT_NEAR (GainComputer::expand (c.level, c.threshold, c.ratio, c.knee), c.expanded, 1.0e-4f) << c.level << " " << c.knee;

        // The same curves in double precision: exact on these binary-exact values.
        const auto compressed = GainComputer::compress<double> (c.level, c.threshold, c.ratio, c.knee);
        const auto expanded = GainComputer::expand<double> (c.level, c.threshold, c.ratio, c.knee);
        EXPECT_NEAR (compressed, c.compressed, 1.0e-12) << c.level << " " << c.knee;
        EXPECT_NEAR (expanded, c.expanded, 1.0e-12) << c.level << " " << c.knee;
    }
}

TEST (GainComputer, DoubleCurvesKeepDoublePrecision)
{
    // -20.1 dB is not a binary fraction: a float evaluation is off by about 1e-6.
    EXPECT_NEAR (GainComputer::compress (-20.1, -30.0, 3.0, 0.0), -26.7, 1.0e-12);
    EXPECT_NEAR (GainComputer::compress (-30.1, -30.0, 2.0, 10.0), -30.1 - 0.5 * 4.9 * 4.9 / 20.0, 1.0e-12);
    EXPECT_NEAR (GainComputer::expand (-40.1, -30.0, 3.0, 0.0), -60.3, 1.0e-12);

    // Mixed argument types still reach the float curve.
    const float level = -20.0f;
    EXPECT_FLOAT_EQ (GainComputer::compress (level, -30.0f, 2.0f, 0), -25.0f);
}

TEST (GainComputer, KneeJoinsTheOuterLinesWithoutAStep)
{
    for (const auto knee : { 0.5f, 4.0f, 10.0f })
        for (const auto edge : { -30.0f - knee / 2.0f, -30.0f + knee / 2.0f })
            for (const auto side : { -1.0e-3f, 1.0e-3f })
            {
                const auto a = edge + side, b = edge - side;
                EXPECT_NEAR (GainComputer::compress (a, -30.0f, 4.0f, knee), GainComputer::compress (b, -30.0f, 4.0f, knee), 5.0e-3f);
                EXPECT_NEAR (GainComputer::expand (a, -30.0f, 4.0f, knee), GainComputer::expand (b, -30.0f, 4.0f, knee), 1.0e-2f);
            }
}
