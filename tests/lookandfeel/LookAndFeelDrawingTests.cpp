/*
 * Renders PexaLookAndFeel's drawing calls into images and checks them by the colour at chosen
 * pixels, by counts of pixels near a colour in an area, or by comparing whole images. The Drawing
 * fixture gives each test one look, attaches it to a component only for one draw and detaches it
 * before returning, so no component keeps a pointer to it. Tests cover the linear and rotary
 * sliders, button bodies, tick box, text editor outline, corner resizer, round tabs and the logo
 * strip, each in its enabled and disabled or keyed variants.
 */
#include "RenderHelpers.h"

#include <LookKeys.h>
#include <PexaLookAndFeel.h>

#include <gtest/gtest.h>

namespace
{
using lumo::test::countNear;
using lumo::test::drawInto;
using lumo::test::near;

// The fill behind every drawing, and so the expected colour wherever the look draws nothing.
const juce::Colour page { 0xff101010 };

struct Drawing : ::testing::Test
{
    PexaLookAndFeel laf;

    // pos is the thumb's x in pixels, e.g. 100 puts it in the middle of the default 200 px width.
    juce::Image linear (juce::Slider& s, float pos, int w = 200, int h = 20)
    {
        s.setLookAndFeel (&laf);
        auto image = drawInto (w, h, page, [&] (juce::Graphics& g) {
            laf.drawLinearSlider (g, 0, 0, w, h, pos, 0, 0, s.getSliderStyle(), s);
        });
        s.setLookAndFeel (nullptr);
        return image;
    }

    juce::Image rotary (juce::Slider& s, float pos)
    {
        s.setLookAndFeel (&laf);
        auto image = drawInto (100, 100, page, [&] (juce::Graphics& g) {
            // The arc runs from 0 to 1.5π radians, and pos is the proportion of it that the value
            // covers.
            laf.drawRotarySlider (g, 0, 0, 100, 100, pos, 0.0f, 1.5f * juce::MathConstants<float>::pi, s);
        });
        s.setLookAndFeel (nullptr);
        return image;
    }
};

TEST_F (Drawing, LinearSliderDefaultLook)
{
    juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    const auto image = linear (s, 100);

    // With the thumb at x 100, the value colour fills to its left and the background to its right.
    EXPECT_TRUE (near (image.getPixelAt (40, 10), customBlue));       // value track
    EXPECT_TRUE (near (image.getPixelAt (150, 10), customLightGrey)); // background
    EXPECT_TRUE (near (image.getPixelAt (93, 10), page));             // the gap before the ring
    EXPECT_TRUE (near (image.getPixelAt (107, 10), page));            // and after it
    EXPECT_TRUE (near (image.getPixelAt (100, 10), page));            // the ring is hollow
    // The ring's own pixels lie in the 12 × 12 square round the thumb.
    EXPECT_GT (countNear (image, { 94, 4, 12, 12 }, customBlue, 40), 4);

    // Keys that the look does not read change nothing.
    juce::Slider other (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    other.getProperties().set ("NewLinearSlider", true);
    EXPECT_TRUE (lumo::test::sameImages (image, linear (other, 100)));

    s.setEnabled (false);
    const auto disabled = linear (s, 100);
    // A disabled slider's track is the value colour darkened by 0.4.
    EXPECT_TRUE (near (disabled.getPixelAt (40, 10), customBlue.darker (0.4f)));
}

TEST_F (Drawing, LinearSliderFromCentreUsesTheSlidersOwnZero)
{
    juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    s.setRange (-1.0, 1.0);
    s.getProperties().set (LookKeys::fromCentre, false); // only the key's presence counts

    // At x 60 the fill runs from the slider's zero towards the thumb, so x 85 is filled and x 30
    // is not.
    const auto left = linear (s, 60);
    EXPECT_TRUE (near (left.getPixelAt (85, 10), customBlue));        // zero towards the thumb
    EXPECT_TRUE (near (left.getPixelAt (30, 10), customLightGrey));   // start side is background
    EXPECT_TRUE (near (left.getPixelAt (150, 10), customLightGrey));

    const auto justRight = linear (s, 105);
    // With the thumb just right of zero, every filled pixel lies in the 30 px band round the
    // centre.
    EXPECT_EQ (countNear (justRight, { 0, 0, 200, 20 }, customBlue, 3), countNear (justRight, { 90, 0, 30, 20 }, customBlue, 3));
}

TEST_F (Drawing, RotarySliderLooks)
{
    juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    const juce::Colour fill (0xff8ed6f3);

    // Ring look: value arc up to the thumb's gap, background after it.
    auto ring = rotary (s, 0.5f);
    // Samples the ring at radius 40 round (50, 50); taking π/2 off puts angle 0 straight up, since
    // y grows downward.
    const auto pixelAt = [] (const juce::Image& img, float angle) {
        const float a = angle - juce::MathConstants<float>::halfPi;
        return img.getPixelAt (juce::roundToInt (50 + 40 * std::cos (a)), juce::roundToInt (50 + 40 * std::sin (a)));
    };
    constexpr float pi = juce::MathConstants<float>::pi;
    // Half of 1.5π is 0.75π: 0.2π lies before the thumb, 1.2π after it.
    EXPECT_TRUE (near (pixelAt (ring, 0.2f * pi), customBlue, 40));
    EXPECT_TRUE (near (pixelAt (ring, 1.2f * pi), customLightGrey, 40));
    EXPECT_EQ (countNear (ring, { 0, 0, 100, 100 }, fill, 10), 0);

    // Standard look: the light-blue fill, and none of it when disabled.
    s.getProperties().set (LookKeys::standardRotary, true);
    // More than 50 pixels of the fill colour appear with the key set, and none once disabled.
    EXPECT_GT (countNear (rotary (s, 0.5f), { 0, 0, 100, 100 }, fill, 10), 50);
    s.setEnabled (false);
    EXPECT_EQ (countNear (rotary (s, 0.5f), { 0, 0, 100, 100 }, fill, 10), 0);
}

TEST_F (Drawing, ButtonBodiesFollowConnectedEdgesAndEnablement)
{
    auto body = [&] (juce::TextButton& b) {
        b.setBounds (0, 0, 100, 30);
        b.setLookAndFeel (&laf);
        auto image = lumo::test::snapshot (b);
        b.setLookAndFeel (nullptr);
        return image;
    };

    juce::TextButton plain;
    auto image = body (plain);
    EXPECT_TRUE (near (image.getPixelAt (8, 15), customGrey));
    // The corner pixel stays transparent because the body's corners are rounded.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0); // rounded corner

    juce::TextButton left;
    left.setConnectedEdges (juce::Button::ConnectedOnLeft);
    image = body (left);
    // A left connection squares only the left corners.
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 200);  // square on the connected side
    EXPECT_EQ (image.getPixelAt (98, 1).getAlpha(), 0);   // still round on the other

    juce::TextButton top; // top and bottom connections are not considered
    top.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    EXPECT_TRUE (lumo::test::sameImages (body (top), body (plain)));

    juce::TextButton disabled;
    disabled.setEnabled (false);
    // A disabled body is drawn at about half opacity.
    EXPECT_NEAR (body (disabled).getPixelAt (8, 15).getAlpha(), 128, 2);

    // A 1 x 1 button draws without failing.
    juce::TextButton tiny ("x");
    tiny.setBounds (0, 0, 1, 1);
    tiny.setLookAndFeel (&laf);
    EXPECT_TRUE (lumo::test::snapshot (tiny).isValid());
    tiny.setLookAndFeel (nullptr);
}

TEST_F (Drawing, TickBoxTextEditorOutlineAndResizer)
{
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&laf);
    const auto tick = [&] (bool ticked) {
        return drawInto (30, 30, page, [&] (juce::Graphics& g) {
            laf.drawTickBox (g, toggle, 5, 5, 20, 20, ticked, true, false, false);
        });
    };
    // Unticked, the box is hollow with a light edge; ticked, it fills with a brightened blue.
    EXPECT_TRUE (near (tick (false).getPixelAt (15, 15), page));
    EXPECT_TRUE (near (tick (false).getPixelAt (15, 5), juce::Colours::white, 140));
    EXPECT_TRUE (near (tick (true).getPixelAt (15, 15), customBlue.brighter (0.9f), 10));
    EXPECT_TRUE (near (tick (true).getPixelAt (7, 23), customBlue, 30));
    toggle.setLookAndFeel (nullptr);

    const auto blank = drawInto (100, 30, page, [] (juce::Graphics&) {});
    juce::TextEditor editor;
    editor.setLookAndFeel (&laf);
    const auto outline = [&] {
        return drawInto (100, 30, page, [&] (juce::Graphics& g) { laf.drawTextEditorOutline (g, 100, 30, editor); });
    };
    // The outline draws only while the editor is enabled.
    EXPECT_FALSE (lumo::test::sameImages (outline(), blank));
    editor.setEnabled (false);
    EXPECT_TRUE (lumo::test::sameImages (outline(), blank));
    editor.setLookAndFeel (nullptr);

    auto resizer = [&] (bool over) {
        return drawInto (30, 30, page, [&] (juce::Graphics& g) { laf.drawCornerResizer (g, 30, 30, over, false); });
    };
    // The resizer draws only while the mouse is over it.
    EXPECT_TRUE (lumo::test::sameImages (resizer (false), drawInto (30, 30, page, [] (juce::Graphics&) {})));
    EXPECT_GT (countNear (resizer (true), { 0, 0, 30, 30 }, juce::Colours::lightgrey, 30), 10);
}

TEST_F (Drawing, RoundTabsShareTheBarsWidth)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtBottom);
    bar.setLookAndFeel (&laf);
    for (auto name : { "1", "2", "3", "4" })
        bar.addTab (name, customGrey.withAlpha ((juce::uint8) 0), -1);
    bar.setBounds (0, 0, 300, 30);
    bar.setCurrentTabIndex (1);

    // Four tabs across a 300 px bar ask for 75 px each.
    EXPECT_EQ (laf.getTabButtonBestWidth (*bar.getTabButton (0), 30), 75);

    // Only the front tab shows its outline.
    const auto image = lumo::test::snapshot (bar);
    // Tab 1 is current, so only it has the blue outline.
    EXPECT_GT (countNear (image, bar.getTabButton (1)->getBounds(), customBlue, 12), 5);
    EXPECT_EQ (countNear (image, bar.getTabButton (2)->getBounds(), customBlue, 12), 0);

    // The shape is a circle in the active area.
    auto& button = *bar.getTabButton (0);
    button.setBounds (0, 0, 60, 20);
    juce::Path circle;
    laf.createTabButtonShape (button, circle, false, false);
    const auto b = circle.getBounds();
    EXPECT_NEAR (b.getCentreX(), 30.0f, 0.05f);
    EXPECT_NEAR (b.getCentreY(), 10.0f, 0.05f);
    // The circle sits at the button's centre with a width of 19.6, just under its 20 px height.
    EXPECT_NEAR (b.getWidth(), 19.6f, 0.05f);

    bar.setLookAndFeel (nullptr);

    // A tab outside any bar asks for 50 px.
    juce::TabbedButtonBar other (juce::TabbedButtonBar::TabsAtTop);
    other.addTab ("x", juce::Colours::transparentBlack, -1);
    auto* lone = other.getTabButton (0);
    // A tab taken out of its bar asks for 50 px; it is put back afterwards so the bar's children
    // are as before.
    other.removeChildComponent (lone);
    EXPECT_EQ (laf.getTabButtonBestWidth (*lone, 30), 50);
    other.addChildComponent (lone);
}

TEST_F (Drawing, LogoStripTextsLandInTheirHalves)
{
    laf.setVersionText ("1.5.3");
    const auto strip = [&] (juce::Rectangle<int> area) {
        return drawInto (375, 40, page, [&] (juce::Graphics& g) { laf.drawLogoArea (g, area, "LumoMonitor", false); });
    };

    const auto image = strip ({ 0, 0, 375, 40 });
    // The maker's text sits in the left half in blue, the product's in the right half in light
    // grey, and the version only in the bottom-right corner.
    EXPECT_GT (countNear (image, { 10, 0, 177, 40 }, customBlue, 6), 20);     // the maker, left half
    EXPECT_EQ (countNear (image, { 187, 0, 188, 40 }, customBlue, 6), 0);
    EXPECT_GT (countNear (image, { 187, 0, 120, 40 }, customLightGrey, 6), 20); // the product, right half
    EXPECT_GT (lumo::test::countOther (image, { 345, 20, 30, 20 }, page), 5);    // the version, bottom right
    EXPECT_EQ (lumo::test::countOther (image, { 345, 0, 30, 15 }, page), 0);

    // Two renders in one run are the same; a tiny area draws nothing, without failing.
    EXPECT_TRUE (lumo::test::sameImages (image, strip ({ 0, 0, 375, 40 })));
    // A 15 × 8 area leaves the image as blank as drawing nothing at all.
    EXPECT_TRUE (lumo::test::sameImages (strip ({ 0, 0, 15, 8 }), drawInto (375, 40, page, [] (juce::Graphics&) {})));
}
} // namespace
