/*
 * Checks an order badge that draws its number in white over a stretched, faded logo image.
 * imageTransform must give a pure scale from image size to badge size. Snapshots of the component
 * at 30 and 60 pixels are then probed pixel by pixel for the clear corner, the faded disc and the
 * white digits.
 */
#include "RenderHelpers.h"

#include <OrderDisplay.h>
#include <PexaLookAndFeel.h>

#include <gtest/gtest.h>

namespace
{
TEST (OrderDisplay, ImageStretchesOverTheBadge)
{
    // Each scale is badge size over image size per axis, so a 40 by 20 image in 40 by 40 gives 1
    // and 2 without keeping the aspect. A zero image side gives 1 on both axes.
    const struct { int iw, ih, w, h; float sx, sy; } table[] = {
        { 40, 40, 60, 60, 1.5f, 1.5f }, { 40, 40, 30, 30, 0.75f, 0.75f }, { 40, 20, 40, 40, 1.0f, 2.0f },
        { 0, 40, 30, 30, 1.0f, 1.0f }, { 40, 0, 30, 30, 1.0f, 1.0f },
    };
    for (const auto& row : table)
    {
        const auto t = OrderDisplay::imageTransform (row.iw, row.ih, row.w, row.h);
        EXPECT_FLOAT_EQ (t.mat00, row.sx);
        EXPECT_FLOAT_EQ (t.mat11, row.sy);
        EXPECT_FLOAT_EQ (t.mat02, 0.0f);
        EXPECT_FLOAT_EQ (t.mat12, 0.0f);
    }
}

TEST (OrderDisplay, ShowsTheOrderOverTheFadedLogo)
{
    PexaLookAndFeel laf;
    OrderDisplay badge;
    EXPECT_EQ (badge.getOrder(), 1);
    EXPECT_FALSE (badge.image.isValid());
    EXPECT_FLOAT_EQ (badge.font.getHeight(), 14.0f);
    badge.setSize (30, 30);

    // Without an image only the number is drawn: white, in the middle.
    auto image = lumo::test::snapshot (badge);
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_GT (lumo::test::countNear (image, { 10, 8, 10, 14 }, juce::Colours::white, 10), 3);

    badge.image = PexaLookAndFeel::orderBadgeImage();
    badge.font = laf.orderBadgeFont();
    badge.setOrder (3);
    EXPECT_EQ (badge.getOrder(), 3);
    image = lumo::test::snapshot (badge);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);                  // the logo's clear corner
    EXPECT_NEAR (image.getPixelAt (15, 3).getAlpha(), 204, 30);         // its faded disc
    EXPECT_GT (lumo::test::countNear (image, { 8, 6, 14, 18 }, juce::Colours::white, 10), 5);

    // 60 px: the same picture, scaled by 1.5.
    badge.setSize (60, 60);
    image = lumo::test::snapshot (badge);
    const auto logo = PexaLookAndFeel::orderBadgeImage();
    // Dividing (30, 3) by the 1.5 scale gives (20, 2) in the logo, so the two pixels should match.
    EXPECT_TRUE (lumo::test::near (image.getPixelAt (30, 3), logo.getPixelAt (20, 2), 40));
    EXPECT_TRUE (lumo::test::sameImages (image, lumo::test::snapshot (badge)));
}
} // namespace
