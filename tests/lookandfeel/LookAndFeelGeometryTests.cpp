/*
 * Pins the pure layout arithmetic behind the look-and-feel, covering linear slider track and thumb
 * sizes, the lines on either side of the thumb, the rotary frame and ring arcs, button text
 * insets, text editor corners, tab widths and the logo strip split. Each test passes fixed boxes
 * and positions to free functions and checks the returned lines, angles and rectangles, so no
 * component is created. Linear positions are pixel coordinates along the slider within its own
 * bounds. Rotary values come in as a proportion, which rotaryFrame turns into toAngle before
 * layoutRingRotary reads that frame.
 */
#include <LookAndFeelGeometry.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lumo::laf;
using P = juce::Point<float>;

// ASSERT_TRUE inside a helper returns only from this helper, not from the calling test. It still
// keeps the two dereferences below from touching an empty optional, and the what text names the
// failing line.
void expectLine (const std::optional<juce::Line<float>>& line, P from, P to, const char* what)
{
    ASSERT_TRUE (line.has_value()) << what;
    EXPECT_EQ (line->getStart(), from) << what;
    EXPECT_EQ (line->getEnd(), to) << what;
}

TEST (LinearSliderGeometry, TrackAndThumbSizes)
{
    // The rows show the track width rising with the cross size (4 gives 1, 8 gives 2) and holding
    // at 4 from 16 upward, while the thumb diameter is 10 in every row.
    const struct { float cross, trackWidth, thumb; } table[] = {
        { 8.0f, 2.0f, 10.0f }, { 40.0f, 4.0f, 10.0f }, { 16.0f, 4.0f, 10.0f }, { 4.0f, 1.0f, 10.0f },
    };
    for (const auto& row : table)
    {
        EXPECT_FLOAT_EQ (linearTrackWidth (row.cross), row.trackWidth) << row.cross;
        EXPECT_FLOAT_EQ (linearThumbDiameter (linearTrackWidth (row.cross)), row.thumb) << row.cross;
    }
}

TEST (LinearSliderGeometry, DefaultLookStopsTheTracksShortOfTheRing)
{
    // 200 x 20 horizontal: tw 4, d 10, gap 9.
    auto l = layoutLinearSlider (0, 0, 200, 20, 100, true, false, 0);
    EXPECT_FLOAT_EQ (l.gap, 9.0f);
    EXPECT_EQ (l.thumbCentre, P (100, 10));
    // With the thumb at x 100, the background starts the gap after it (109) and the value track
    // stops the gap before it (91), leaving 9 pixels clear on each side of the thumb centre.
    expectLine (l.backgroundAfterThumb, { 109, 10 }, { 200, 10 }, "background");
    EXPECT_FALSE (l.backgroundBeforeThumb.has_value());
    expectLine (l.valueTrack, { 0, 10 }, { 91, 10 }, "value");

    // Near the start the value track shrinks to nothing rather than reversing.
    l = layoutLinearSlider (0, 0, 200, 20, 5, true, false, 0);
    // Position 5 minus the gap of 9 would be -4, so the end is held at the start, 0. The result is
    // a line of zero length that is still present.
    expectLine (l.valueTrack, { 0, 10 }, { 0, 10 }, "value at the start");

    // Vertical: the start is at the bottom.
    l = layoutLinearSlider (0, 0, 20, 200, 50, false, false, 0);
    // Vertical positions are y coordinates. At 50, the background runs from 50 - 9 = 41 up to the
    // top, and the value track runs from the bottom up to 50 + 9 = 59.
    EXPECT_EQ (l.start, P (10, 200));
    EXPECT_EQ (l.end, P (10, 0));
    expectLine (l.backgroundAfterThumb, { 10, 41 }, { 10, 0 }, "vertical background");
    expectLine (l.valueTrack, { 10, 200 }, { 10, 59 }, "vertical value");
}

TEST (LinearSliderGeometry, FromCentreDrawsFromTheZeroPoint)
{
    const struct
    {
        bool horizontal;
        float pos;
        bool hasValue;
        P valueEnd;
    } table[] = {
        { true, 60, true, { 69, 10 } },    // left of zero: towards the thumb, stopping gap after it
        { true, 105, false, {} },          // within gap right of zero: nothing
        { true, 150, true, { 141, 10 } },  // right of zero
        { true, 95, true, { 100, 10 } },   // within gap left of zero: never past the origin
        { false, 150, true, { 10, 141 } }, // below zero
        { false, 50, true, { 10, 59 } },   // above zero
        { false, 105, false, {} },
    };

    for (const auto& row : table)
    {
        // The last argument, 0.5, puts the zero point halfway, at (100, 10) horizontally and (10,
        // 100) vertically. The value track starts there and ends the gap of 9 short of the thumb:
        // a thumb at 60 gives 69, and one at 150 gives 141.
        const auto l = row.horizontal ? layoutLinearSlider (0, 0, 200, 20, row.pos, true, true, 0.5f)
                                      : layoutLinearSlider (0, 0, 20, 200, row.pos, false, true, 0.5f);
        const P origin = row.horizontal ? P (100, 10) : P (10, 100);
        EXPECT_EQ (l.origin, origin);
        ASSERT_EQ (l.valueTrack.has_value(), row.hasValue) << row.pos;
        if (row.hasValue)
            expectLine (l.valueTrack, origin, row.valueEnd, "value");
        // In the from-centre mode, every row has a background segment before the thumb as well as
        // after it.
        ASSERT_TRUE (l.backgroundBeforeThumb.has_value());
    }

    const auto l = layoutLinearSlider (0, 0, 200, 20, 60, true, true, 0.5f);
    // With the thumb at 60, the two background pieces leave 9 pixels clear on each side of it:
    // from 60 - 9 = 51 down to 0, and from 60 + 9 = 69 up to 200.
    expectLine (l.backgroundBeforeThumb, { 51, 10 }, { 0, 10 }, "background towards the start");
    expectLine (l.backgroundAfterThumb, { 69, 10 }, { 200, 10 }, "background towards the end");
}

TEST (RotarySliderGeometry, FrameAndStandardLineWidth)
{
    // The proportion 0.5 between angles 0 and 2 gives toAngle 1. The 100 x 100 box gives centre
    // (50, 50) and radius 40.
    auto f = rotaryFrame (0, 0, 100, 100, 0.5f, 0.0f, 2.0f);
    EXPECT_FLOAT_EQ (f.radius, 40.0f);
    EXPECT_EQ (f.centre, P (50, 50));
    EXPECT_FLOAT_EQ (f.toAngle, 1.0f);
    EXPECT_FLOAT_EQ (standardRotaryLineWidth (f.radius), 8.0f);
    EXPECT_FLOAT_EQ (standardRotaryLineWidth (10.0f), 5.0f);

    // A box 15 wide yields radius 0, and the ring layout must still return a finite half gap angle
    // for it.
    f = rotaryFrame (0, 0, 15, 60, 0.5f, 0.0f, 2.0f);
    EXPECT_FLOAT_EQ (f.radius, 0.0f);
    const auto ring = layoutRingRotary (f, 15, 0.5f, 0.0f, 2.0f, false, false);
    EXPECT_TRUE (std::isfinite (ring.halfGapAngle));

    // Angle 0 lands straight above the centre, at y 50 - 40 = 10, because screen y grows downward.
    const auto p = pointOnCircle ({ 50, 50 }, 40, 0.0f);
    EXPECT_NEAR (p.x, 50.0f, 1e-4f);
    EXPECT_NEAR (p.y, 10.0f, 1e-4f);
}

TEST (RotarySliderGeometry, RingLookArcs)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // The range covers 1.6 pi, so proportion 0.5 gives toAngle 1.2 pi + 0.8 pi = 2 pi, which is
    // twelve o'clock.
    const float start = 1.2f * pi, end = 2.8f * pi;

    auto frame = rotaryFrame (0, 0, 100, 100, 0.5f, start, end);
    auto l = layoutRingRotary (frame, 100, 0.5f, start, end, false, false);
    EXPECT_FLOAT_EQ (l.ringWidth, 4.0f);
    EXPECT_FLOAT_EQ (l.thumbDiameter, 10.0f);
    // The half gap angle is the angle that 9 pixels subtend at radius 40. Both the value arc and
    // the background arc stop that far from the thumb.
    EXPECT_FLOAT_EQ (l.halfGapAngle, std::atan2 (9.0f, 40.0f));
    ASSERT_TRUE (l.value && l.startTick && l.endTick);
    EXPECT_FLOAT_EQ (l.value->from, start);
    EXPECT_FLOAT_EQ (l.value->to, frame.toAngle - l.halfGapAngle);
    EXPECT_FLOAT_EQ (l.background.from, frame.toAngle + l.halfGapAngle);
    EXPECT_FLOAT_EQ (l.background.to, end);

    // At the start, nothing of the value is left.
    frame = rotaryFrame (0, 0, 100, 100, 0.0f, start, end);
    // Proportion 0 puts toAngle at start, so an arc from start to toAngle - halfGapAngle would run
    // backwards, and no value arc is returned.
    EXPECT_FALSE (layoutRingRotary (frame, 100, 0.0f, start, end, false, false).value.has_value());

    // From the centre: a thumb within the gap of twelve o'clock leaves no value arc.
    frame = rotaryFrame (0, 0, 100, 100, 0.5f, start, end);
    l = layoutRingRotary (frame, 100, 0.5f, start, end, true, false);
    EXPECT_FALSE (l.value.has_value());
    EXPECT_FALSE (l.startTick.has_value());
    // With the thumb at the zero point, the background wraps the whole circle except the gap
    // around the thumb, not just the range from start to end.
    EXPECT_FLOAT_EQ (l.background.to - l.background.from, 2.0f * pi - 2.0f * l.halfGapAngle);

    frame = rotaryFrame (0, 0, 100, 100, 0.8f, start, end);
    // Proportion 0.8 gives toAngle 1.2 pi + 1.28 pi = 2.48 pi, so the value arc runs from twelve
    // o'clock (2 pi) to the thumb less the gap.
    l = layoutRingRotary (frame, 100, 0.8f, start, end, true, false);
    ASSERT_TRUE (l.value.has_value());
    EXPECT_FLOAT_EQ (l.value->from, 2.0f * pi);
    EXPECT_FLOAT_EQ (l.value->to, frame.toAngle - l.halfGapAngle);

    // For a width: empty at 0, half a turn about the middle at 1.
    frame = rotaryFrame (0, 0, 100, 100, 0.0f, start, end);
    EXPECT_FALSE (layoutRingRotary (frame, 100, 0.0f, start, end, false, true).value.has_value());
    frame = rotaryFrame (0, 0, 100, 100, 1.0f, start, end);
    // At proportion 1, the width arc does not follow the thumb. It spans 1.5 pi to 2.5 pi, half a
    // turn centred on 2 pi, the middle of the range.
    l = layoutRingRotary (frame, 100, 1.0f, start, end, false, true);
    ASSERT_TRUE (l.value.has_value());
    EXPECT_FLOAT_EQ (l.value->from, 1.5f * pi);
    EXPECT_FLOAT_EQ (l.value->to, 2.5f * pi);
}

TEST (WidgetGeometry, ButtonInsetsCornersTabsAndLogoStrip)
{
    // Each row gives width, height, font height, the fullTextWidth flag, and connected left and
    // right, followed by the expected left, right and top insets. Fractional results such as 2 +
    // 15/2 = 9.5 come back as the int 9.
    const struct
    {
        int w, h;
        float font;
        bool full, left, right;
        int l, r, top;
    } insets[] = {
        { 100, 30, 18.0f, true, false, false, 2, 2, 4 },
        { 100, 30, 18.0f, false, false, false, 9, 9, 4 },  // corner 15: 2 + 15/2, under 0.6 x font
        { 100, 30, 18.0f, false, true, false, 5, 9, 4 },   // connected sides use a quarter
        { 100, 30, 10.0f, false, false, false, 6, 6, 4 },  // the font caps it
        { 40, 10, 10.0f, false, false, false, 4, 4, 3 },
    };
    for (const auto& row : insets)
    {
        const auto i = buttonTextInsets (row.w, row.h, row.font, row.full, row.left, row.right);
        EXPECT_EQ (i.left, row.l) << row.w << "x" << row.h;
        EXPECT_EQ (i.right, row.r) << row.w << "x" << row.h;
        EXPECT_EQ (i.top, row.top) << row.w << "x" << row.h;
    }

    EXPECT_FLOAT_EQ (textEditorCornerSize (10, 30), 5.0f);
    EXPECT_FLOAT_EQ (textEditorCornerSize (100, 40), 8.0f);

    // Four tabs share 300 as 75 each, and zero tabs still yields a width of 50.
    EXPECT_EQ (tabBestWidth (300, 4), 75);
    EXPECT_EQ (tabBestWidth (300, 0), 50);

    auto logo = layoutLogoArea ({ 0, 0, 375, 40 });
    // The inner area is the strip less 10 on each side and 5 at top and bottom. The maker
    // rectangle takes the left half of that width (355 / 2 = 177) plus 2 more pixels above and
    // below, and the product takes the remaining 178.
    EXPECT_EQ (logo.inner, juce::Rectangle<int> (10, 5, 355, 30));
    EXPECT_EQ (logo.maker, juce::Rectangle<int> (10, 3, 177, 34));
    EXPECT_EQ (logo.product, juce::Rectangle<int> (187, 5, 178, 30));

    logo = layoutLogoArea ({ 5, 7, 15, 8 });
    // A strip smaller than its margins gives an empty inner area and a product of width 0.
    EXPECT_TRUE (logo.inner.isEmpty());
    EXPECT_EQ (logo.product.getWidth(), 0);

    // The flag puts "beta " in front of the version text.
    EXPECT_EQ (logoVersionText ("1.5.3", true), "beta 1.5.3");
    EXPECT_EQ (logoVersionText ("1.5.3", false), "1.5.3");
}
} // namespace
