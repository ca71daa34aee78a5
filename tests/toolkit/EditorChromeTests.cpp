#include "EditorChrome.h"

#include "Palette.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const PluginIdentity testIdentity { "LumoTest", "9.8.7" };

struct ChromedEditor : juce::Component
{
    explicit ChromedEditor (EditorChrome::Installation how, EditorChrome::OrderBadge badge = EditorChrome::OrderBadge::shown)
        : chrome (*this, testIdentity, how, badge)
    {
        addAndMakeVisible (child);
        setSize (300, 200);
    }

    void paint (juce::Graphics& g) override { chrome.paint (g, { panel, { 130, 110, 150, 40 } }); }
    void resized() override { chrome.resized(); }

    EditorChrome chrome;
    juce::Slider child;
    juce::Rectangle<int> panel { 10, 10, 100, 100 };
};

// The device pixels the editor's bounds touch at a display scale: the last
// row or column lies partly outside when its size times the scale is no
// whole number.
int deviceWidth (const juce::Component& editor, float scale) { return (int) std::ceil ((float) editor.getWidth() * scale); }
int deviceHeight (const juce::Component& editor, float scale) { return (int) std::ceil ((float) editor.getHeight() * scale); }

// The editor's paint at a display scale, into an image of its device pixels
// that holds magenta wherever the clip (in the editor's coordinates) leaves out.
juce::Image paintAt (ChromedEditor& editor, float scale, juce::Rectangle<int> clip)
{
    juce::Image image (juce::Image::ARGB, deviceWidth (editor, scale), deviceHeight (editor, scale), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::magenta);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.reduceClipRegion (clip);
    editor.paint (g);
    return image;
}

// The chrome as drawn straight into the device pixels, with nothing kept.
juce::Image drawnStraight (ChromedEditor& editor, float scale)
{
    juce::Image image (juce::Image::ARGB, deviceWidth (editor, scale), deviceHeight (editor, scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (customGrey.darker (0.3f));
    editor.chrome.lookAndFeel.drawLogoArea (g, editor.getLocalBounds(), testIdentity.productName, false);
    editor.chrome.paintPanels (g, { editor.panel, { 130, 110, 150, 40 } });
    return image;
}

// The largest difference of a channel between the images, inside the area of
// device pixels given.
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int largest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const auto d : { p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue(), p.getAlpha() - q.getAlpha() })
                largest = juce::jmax (largest, std::abs (d));
        }
    return largest;
}
} // namespace

TEST (EditorChrome, InstallsTheLookAndFeelEitherWayAndTakesItOffAgain)
{
    {
        ChromedEditor editor (EditorChrome::Installation::onEditor);
        EXPECT_EQ (&editor.getLookAndFeel(), &editor.chrome.lookAndFeel);
        EXPECT_EQ (&editor.child.getLookAndFeel(), &editor.chrome.lookAndFeel);
        EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor.chrome.lookAndFeel);
        EXPECT_EQ (editor.chrome.lookAndFeel.getVersionText(), "9.8.7");
    }
    {
        auto editor = std::make_unique<ChromedEditor> (EditorChrome::Installation::asDefault);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor->chrome.lookAndFeel);
        EXPECT_EQ (&editor->child.getLookAndFeel(), &editor->chrome.lookAndFeel);
        editor.reset();
        EXPECT_EQ (dynamic_cast<PexaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    }
}

TEST (EditorChrome, EditorsInstallingTheDefaultKeepTheirLookWhenAnotherCloses)
{
    using Installation = EditorChrome::Installation;
    for (const int closed : { 0, 1 })
    {
        std::unique_ptr<ChromedEditor> editors[] { std::make_unique<ChromedEditor> (Installation::asDefault),
                                                   std::make_unique<ChromedEditor> (Installation::asDefault) };
        editors[closed].reset();

        auto& survivor = *editors[1 - closed];
        EXPECT_EQ (&survivor.child.getLookAndFeel(), &survivor.chrome.lookAndFeel) << closed;
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &survivor.chrome.lookAndFeel) << closed;

        editors[1 - closed].reset();
        EXPECT_EQ (dynamic_cast<PexaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    }
}

TEST (EditorChrome, PlacesTheBadgeAndLeavesTheLogoStripFree)
{
    ChromedEditor editor (EditorChrome::Installation::onEditor);
    const struct
    {
        int width, height;
    } sizes[] = { { 300, 200 }, { 600, 440 }, { 120, 80 } };

    for (const auto& s : sizes)
    {
        editor.setSize (s.width, s.height);
        EXPECT_EQ (editor.chrome.orderDisplay.getBounds(), juce::Rectangle<int> (10, s.height - 35, 30, 30));
        EXPECT_EQ (editor.chrome.contentBounds(), juce::Rectangle<int> (0, 0, s.width, s.height - 40));
        EXPECT_TRUE (editor.chrome.orderDisplay.isVisible());
    }

    editor.chrome.setOrder (3);
    EXPECT_EQ (editor.chrome.orderDisplay.getOrder(), 3);
}

TEST (EditorChrome, AnEditorWithoutOrderLeavesTheBadgeOut)
{
    ChromedEditor editor (EditorChrome::Installation::asDefault, EditorChrome::OrderBadge::none);
    EXPECT_EQ (editor.chrome.orderDisplay.getParentComponent(), nullptr);
    EXPECT_EQ (editor.getNumChildComponents(), 1); // the slider alone
    EXPECT_EQ (editor.chrome.contentBounds(), juce::Rectangle<int> (0, 0, 300, 160));
}

TEST (EditorChrome, PaintsBackgroundAndPanels)
{
    ChromedEditor editor (EditorChrome::Installation::onEditor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (200, 30), customGrey.darker (0.3f)); // background
    EXPECT_EQ (image.getPixelAt (60, 60), customGrey);                 // inside the panel
}

// The chrome is drawn from a picture it keeps: at every scale, in whole or in
// part (a child repainting), it must look as drawn straight, and follow the
// editor's size, its panels and the scale. At 1.25, 1.5 and 1.75 the second
// size is no whole number of device pixels, and the pixels its edges half
// cover must be painted as drawing straight paints them.
TEST (EditorChrome, KeptPictureLooksAsDrawnStraightAndFollowsSizePanelsAndScale)
{
    ChromedEditor editor (EditorChrome::Installation::onEditor, EditorChrome::OrderBadge::none);
    EXPECT_TRUE (editor.isOpaque());

    const juce::Rectangle<int> part { 40, 90, 90, 60 }; // across a panel's edge and its shadow
    // Back at 1 last: a picture kept for another scale is not shown.
    for (const auto scale : { 1.0f, 2.0f, 1.5f, 1.25f, 1.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        for (const auto size : { juce::Point<int> (300, 200), juce::Point<int> (341, 223) })
        {
            editor.setSize (size.x, size.y);
            for (const auto panel : { juce::Rectangle<int> (10, 10, 100, 100), juce::Rectangle<int> (20, 30, 110, 120) })
            {
                editor.panel = panel;
                const auto expected = drawnStraight (editor, scale);
                EXPECT_EQ (largestDifference (paintAt (editor, scale, editor.getLocalBounds()), expected, expected.getBounds()), 0);

                const auto partly = paintAt (editor, scale, part);
                const auto devicePart = (part.toFloat() * scale).getSmallestIntegerContainer();
                EXPECT_EQ (largestDifference (partly, expected, devicePart.reduced (1)), 0);
                // Nothing outside the part (give or take its edge pixels) was drawn.
                EXPECT_EQ (lumo::test::countOther (partly, partly.getBounds(), juce::Colours::magenta, 0),
                           lumo::test::countOther (partly, devicePart.expanded (1), juce::Colours::magenta, 0));
            }
        }
    }
}

TEST (EditorChrome, AnswersTheSnapshotKeyOnly)
{
    ChromedEditor editor (EditorChrome::Installation::onEditor);
    EXPECT_FALSE (editor.chrome.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (editor.chrome.keyPressed (juce::KeyPress ('x', juce::ModifierKeys::altModifier, 0)));
}
