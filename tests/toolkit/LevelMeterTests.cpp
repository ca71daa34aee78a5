/*
 * Tests LevelMeter's static helpers and its drawing. The static helpers are normalise,
 * gradientStops and ticks. The drawing is checked by sampling snapshot pixels. A level is
 * normalised on the floor's scale as 1 - dB / floor, so the pixel row a level lands on can be
 * worked out by hand. The tests then sample that row against the bar, peak, gradient and
 * background colours. Some inputs are broken: infinities, NaN, zero or tiny steps, and floors at
 * or above 0 dB. For these the tests check that the values are rejected or the ticks come back
 * empty, and that drawing still finishes.
 */
#include "RenderHelpers.h"

#include <LevelMeter.h>
#include <Palette.h>

#include <gtest/gtest.h>

#include <limits>

namespace
{
using lumo::test::near;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Meant to match the meter's empty background, and used wherever no bar, peak or label should be
// drawn.
const juce::Colour meterBackground = juce::Colours::black.brighter (0.1f);

TEST (LevelMeter, NormalisesLevelsOnTheFloorsScale)
{
    // -12 over -60 is 1 - 12/60 = 0.8, and -10 over -20 is 0.5. +6 dB gives 1.1, so the top end is
    // not clamped, while -70 below the floor is held at 0.
    const struct { float db, floor, expected; } table[] = {
        { -12, -60, 0.8f }, { -70, -60, 0.0f }, { 0, -60, 1.0f }, { 6, -60, 1.1f }, { -10, -20, 0.5f },
    };
    for (const auto& row : table)
        EXPECT_FLOAT_EQ (LevelMeter::normalise (row.db, row.floor), row.expected) << row.db << " over " << row.floor;

    LevelMeter meter;
    // The peak of -100 lies below the -60 default floor, so it normalises to 0.
    meter.setLevel (-12.0f, -100.0f);
    EXPECT_FLOAT_EQ (meter.getNormalisedLevel(), 0.8f);
    EXPECT_FLOAT_EQ (meter.getNormalisedPeak(), 0.0f);

    // A new floor applies from the next level on.
    meter.setMinLevel (-20.0f);
    EXPECT_FLOAT_EQ (meter.getNormalisedLevel(), 0.8f);
    meter.setLevel (-10.0f, -100.0f);
    EXPECT_FLOAT_EQ (meter.getNormalisedLevel(), 0.5f);
}

TEST (LevelMeter, FloorsThatBreakTheScaleAreIgnored)
{
    // A floor of zero or above, infinite or NaN keeps the default of -60. With that floor, -30
    // still normalises to 0.5.
    for (float floor : { 0.0f, 5.0f, inf, -inf, nan })
    {
        LevelMeter meter;
        meter.setMinLevel (floor);
        EXPECT_FLOAT_EQ (meter.getMinLevel(), -60.0f) << floor;
        meter.setLevel (-30.0f, -100.0f);
        EXPECT_FLOAT_EQ (meter.getNormalisedLevel(), 0.5f) << floor;
    }
}

TEST (LevelMeter, GradientStopsFollowTheScale)
{
    // On a -60 floor, -24 dB sits at 1 - 24/60 = 0.6 and -3 dB at 0.95, and both positions appear
    // among the six stops.
    const auto stops = LevelMeter::gradientStops (-60.0f, -24.0f, -3.0f);
    ASSERT_EQ (stops.size(), 6u);
    const double positions[] = { 0.0, 1.0, 0.5, 0.95, 0.6, 0.9 };
    const int colours[] = { 0, 2, 0, 2, 1, 1 };
    for (size_t i = 0; i < stops.size(); ++i)
    {
        EXPECT_NEAR (stops[i].position, positions[i], 1e-12) << i;
        EXPECT_EQ (stops[i].colour, colours[i]) << i;
    }

    // Levels beyond the scale are held at its ends.
    for (const auto& s : LevelMeter::gradientStops (-10.0f, -24.0f, 5.0f))
        EXPECT_TRUE (s.position >= 0.0 && s.position <= 1.0);

    LevelMeter meter;
    EXPECT_EQ (meter.getGradient().getNumColours(), 6);
}

TEST (LevelMeter, TicksAreBoundedForEveryStepAndFloor)
{
    // The 60 dB range over 120 pixels is 2 pixels per dB, so each 6 dB step is 12 pixels. The
    // ticks at 6 through 54 dB make nine, and the ends at 0 and 60 get none.
    auto ticks = LevelMeter::ticks (120.0f, -60.0f, 6.0f);
    ASSERT_EQ (ticks.size(), 9u);
    for (size_t i = 0; i < ticks.size(); ++i)
    {
        EXPECT_FLOAT_EQ (ticks[i].y, 12.0f * (float) (i + 1));
        EXPECT_FLOAT_EQ (ticks[i].value, 6.0f * (float) (i + 1));
    }

    // 20 dB in steps of 2.5 makes 8 intervals, which leaves 7 inner ticks.
    EXPECT_EQ (LevelMeter::ticks (100.0f, -20.0f, 2.5f).size(), 7u);

    const struct { float height, floor, step; } none[] = {
        { 120, -60, 0 }, { 120, -60, -6 }, { 120, -60, inf }, { 120, -60, nan },
        { 120, 0, 6 }, { 120, 10, 6 }, { 120, -inf, 6 }, { 120, nan, 6 },
        { 120, -60, 1e-6f }, // a tick per microdecibel: not drawn rather than millions of lines
        { 0, -60, 6 }, { inf, -60, 6 },
    };
    for (const auto& row : none)
        EXPECT_TRUE (LevelMeter::ticks (row.height, row.floor, row.step).empty())
            << row.height << ", " << row.floor << ", " << row.step;
}

TEST (LevelMeter, DrawsBarPeakAndGainReduction)
{
    LevelMeter meter;
    meter.setSize (20, 120);
    // Tick lines are off so that sampled pixels show only the bar and the peak.
    meter.tickLines = false;

    // Below the floor: no bar; 0 dB: filled.
    meter.setLevel (-80.0f, -100.0f);
    auto image = lumo::test::snapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (10, 115), meterBackground));
    meter.setLevel (0.0f, -100.0f);
    image = lumo::test::snapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (10, 2), customBlue));
    EXPECT_TRUE (near (image.getPixelAt (10, 117), customBlue));

    // Peak line: red above -3 dB, white at and below it.
    meter.setLevel (-60.0f, -2.0f);
    // A -2 dB peak normalises to about 0.967, which puts it near row 120 × 0.033 ≈ 4. A -3 dB peak
    // gives 0.95, which is row 6.
    EXPECT_TRUE (near (lumo::test::snapshot (meter).getPixelAt (10, 4), juce::Colours::red));
    meter.setLevel (-60.0f, -3.0f);
    EXPECT_TRUE (near (lumo::test::snapshot (meter).getPixelAt (10, 6), juce::Colours::white));
    meter.setMode (2);
    EXPECT_TRUE (near (lumo::test::snapshot (meter).getPixelAt (10, 6), meterBackground));

    // Gain reduction hangs from the top: -10 dB on a 20 dB scale is the top half.
    LevelMeter reduction;
    reduction.setSize (20, 120);
    reduction.fromTop = true;
    reduction.tickLines = false;
    reduction.setMinLevel (-20.0f);
    reduction.barColour = juce::Colours::red.darker (0.4f);
    // Drawn from the top, the bar's height is one minus the normalised level. So -10 on a -20
    // floor covers rows 0 to 60, and 0 dB draws nothing.
    reduction.setLevel (-10.0f, -100.0f);
    image = lumo::test::snapshot (reduction);
    EXPECT_TRUE (near (image.getPixelAt (10, 30), juce::Colours::red.darker (0.4f)));
    EXPECT_TRUE (near (image.getPixelAt (10, 90), meterBackground));
    reduction.setLevel (0.0f, -100.0f);
    EXPECT_TRUE (near (lumo::test::snapshot (reduction).getPixelAt (10, 30), meterBackground));

    // Infinite levels and broken tick steps still draw, in bounded time.
    meter.setLevel (inf, inf);
    meter.tickStep = 0.0f;
    meter.tickLines = true;
    EXPECT_TRUE (lumo::test::snapshot (meter).isValid());
    meter.tickStep = -6.0f;
    meter.showLabels = true;
    EXPECT_TRUE (lumo::test::snapshot (meter).isValid());
}

TEST (LevelMeter, GradientRunsFromItsOwnBottomToItsOwnTop)
{
    juce::Component parent;
    parent.setSize (200, 300);
    LevelMeter meter;
    meter.useGradient = true;
    meter.tickLines = false;
    parent.addAndMakeVisible (meter);
    // The meter sits at an offset inside its parent. The gradient must follow the meter's own
    // bounds, so -18 dB on the -60 floor is 0.7, which lands on row 120 × 0.3 = 36.
    meter.setBounds (50, 120, 20, 120);
    meter.setMode (2);
    meter.setLevel (0.0f, -100.0f);

    const auto image = lumo::test::snapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (10, 119), juce::Colours::green, 6));
    EXPECT_TRUE (near (image.getPixelAt (10, 0), juce::Colours::red, 6));
    EXPECT_TRUE (near (image.getPixelAt (10, 36), juce::Colours::yellow, 6)); // -18 dB
    EXPECT_TRUE (lumo::test::sameImages (image, lumo::test::snapshot (meter)));
}

TEST (LevelMeter, LabelsAppearWithoutTickLines)
{
    LevelMeter labelled, lined;
    for (auto* m : { &labelled, &lined })
    {
        m->setSize (40, 120);
        // A level of -100 is below the floor, so no bar covers the ticks or labels being sampled.
        m->setLevel (-100.0f, -100.0f);
        m->setMode (2);
        m->setTickColour (customLightGrey);
    }
    labelled.showLabels = true;

    const auto withLabels = lumo::test::snapshot (labelled);
    const auto withLines = lumo::test::snapshot (lined);
    // A tick line spans the whole width; a label does not reach the edges.
    EXPECT_GT (lumo::test::countNear (withLines, { 0, 11, 40, 2 }, customLightGrey, 50), 70);
    // Rows 11 and 12 hold a line across the width. In the labelled meter, the three leftmost
    // columns of those rows stay background.
    EXPECT_EQ (lumo::test::countOther (withLabels, { 0, 11, 3, 2 }, meterBackground), 0);
    EXPECT_GT (lumo::test::countOther (withLabels, { 0, 5, 40, 15 }, meterBackground), 5);
    EXPECT_EQ (lumo::test::countOther (withLabels, { 0, 117, 40, 3 }, meterBackground), 0); // no label at the bottom
}
} // namespace
