/*
 * Checks GainComputer's static compress and expand curves against a table of input levels,
 * thresholds, ratios and knee widths, then checks that the soft knee meets the straight lines on
 * either side of it without a jump. Above the threshold with a ratio of 2, -20 dB is 10 dB over
 * -30, so compress gives -30 + 10 / 2 = -25 and expand leaves it alone. Below the threshold, -40
 * expands to -30 - 10 × 2 = -50. The gate row gives -30 - 1 × 200 = -230.
 */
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
    }
}

TEST (GainComputer, KneeJoinsTheOuterLinesWithoutAStep)
{
    for (const auto knee : { 0.5f, 4.0f, 10.0f })
        for (const auto edge : { -30.0f - knee / 2.0f, -30.0f + knee / 2.0f })
            for (const auto side : { -1.0e-3f, 1.0e-3f })
            {
                // a and b lie 2e-3 dB apart across each knee edge. With a ratio of 4, the
                // expander's slope below the threshold is 4, so even a smooth curve moves 8e-3
                // over that gap. That is why expand gets the looser 1e-2 tolerance.
                const auto a = edge + side, b = edge - side;
                EXPECT_NEAR (GainComputer::compress (a, -30.0f, 4.0f, knee), GainComputer::compress (b, -30.0f, 4.0f, knee), 5.0e-3f);
                EXPECT_NEAR (GainComputer::expand (a, -30.0f, 4.0f, knee), GainComputer::expand (b, -30.0f, 4.0f, knee), 1.0e-2f);
            }
}
