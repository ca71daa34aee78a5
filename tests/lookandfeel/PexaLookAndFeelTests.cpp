/*
 * Checks the suite's look-and-feel as a whole object: its colour table against the framework's,
 * its typefaces, fonts, shadow and strip height, the embedded logo images, and the two ways an
 * editor can install it. A small Editor owns the look-and-feel, a slider and an order badge, and
 * its snapshot is searched for the accent colour in the slider thumb and in the logo strip. The
 * install tests also compare the process-wide default before and after the editor's lifetime,
 * because a default look-and-feel must not stay installed after its owner is gone.
 */
#include "RenderHelpers.h"

#include <FixtureProcessor.h>
#include <OrderDisplay.h>
#include <PexaLookAndFeel.h>
#include <SnapshotKey.h>

#include <gtest/gtest.h>

namespace
{
using lumo::test::near;

TEST (PexaLookAndFeel, ColourTableOverridesTheFrameworkColours)
{
    PexaLookAndFeel laf;
    // Entries with alpha 00, such as the text box and tab outlines, are fully transparent, so
    // those parts leave no visible colour.
    const struct
    {
        int id;
        juce::uint32 argb;
    } table[] = {
        { juce::Slider::thumbColourId, 0xffcbcbcb },
        { juce::Slider::trackColourId, 0xffcbcbcb },
        { juce::Slider::backgroundColourId, 0xff787878 },
        { juce::Slider::rotarySliderFillColourId, 0xff8ed6f3 },
        { juce::Slider::rotarySliderOutlineColourId, 0xff787878 },
        { juce::Slider::textBoxBackgroundColourId, 0x00424242 },
        { juce::Slider::textBoxHighlightColourId, 0x00424242 },
        { juce::Slider::textBoxOutlineColourId, 0x00424242 },
        { juce::Slider::textBoxTextColourId, 0xffe4e4e4 },
        { juce::ComboBox::outlineColourId, 0xff787878 },
        { juce::ComboBox::backgroundColourId, 0x00000000 },
        { juce::ComboBox::buttonColourId, 0xff000000 },
        { juce::ComboBox::textColourId, 0xffe4e4e4 },
        { juce::TextButton::buttonOnColourId, 0xff373737 },
        { juce::TextButton::buttonColourId, 0xff424242 },
        { juce::TextButton::textColourOnId, 0xffe4e4e4 },
        { juce::TextButton::textColourOffId, 0xffe4e4e4 },
        { juce::TabbedComponent::outlineColourId, 0x00424242 },
        { juce::TabbedButtonBar::tabOutlineColourId, 0x00424242 },
        { juce::TabbedButtonBar::frontOutlineColourId, 0xffcbcbcb },
        { juce::ResizableWindow::backgroundColourId, 0xff424242 },
        { juce::TextEditor::backgroundColourId, 0xff424242 },
        { juce::TextEditor::focusedOutlineColourId, 0xff9e9e9e },
        { juce::TextEditor::outlineColourId, 0xff787878 },
        { juce::TextEditor::highlightColourId, 0xffcbcbcb },
        { juce::ToggleButton::tickColourId, 0xffcbcbcb },
        { juce::PopupMenu::backgroundColourId, 0xff424242 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff787878 },
        { juce::PopupMenu::textColourId, 0xffe4e4e4 },
        { juce::ToggleButton::tickDisabledColourId, 0xff000000 },
        { juce::ToggleButton::textColourId, 0xffe4e4e4 },
        { juce::Label::textColourId, 0xffe4e4e4 },
        { juce::ListBox::backgroundColourId, 0xff2f2f2f },
    };

    // std::hex prints the id in hexadecimal in the failure message, matching the 0x prefix.
    for (const auto& row : table)
        EXPECT_EQ (laf.findColour (row.id).getARGB(), row.argb) << "colour id 0x" << std::hex << row.id;

    // Ids the table leaves out must fall through to plain LookAndFeel_V4, checked here with the
    // alert window background.
    juce::LookAndFeel_V4 framework;
    EXPECT_EQ (laf.findColour (juce::AlertWindow::backgroundColourId), framework.findColour (juce::AlertWindow::backgroundColourId));
    // The scheme's widget background is white at alpha 0x99.
    EXPECT_EQ (laf.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground).getARGB(),
               0x99ffffffu);
}

TEST (PexaLookAndFeel, FontsShadowAndStripHeight)
{
    PexaLookAndFeel laf;
    ASSERT_NE (laf.regularTypeface, nullptr);
    ASSERT_NE (laf.boldTypeface, nullptr);
    // Text uses the regular typeface object itself, compared by pointer, not just a typeface with
    // the same name.
    EXPECT_EQ (laf.textTypeface.get(), laf.regularTypeface.get());
    EXPECT_EQ (laf.regularTypeface->getName(), "Manrope");
    EXPECT_EQ (laf.boldTypeface->getName(), "Manrope");
    EXPECT_EQ (laf.regularTypeface->getStyle(), "Regular");
    EXPECT_EQ (laf.boldTypeface->getStyle(), "Bold");

    EXPECT_FLOAT_EQ (laf.logoFont.getHeight(), 36.0f);
    EXPECT_EQ (laf.logoFont.getTypefacePtr().get(), laf.regularTypeface.get());
    EXPECT_FLOAT_EQ (laf.boldFont.getHeight(), 15.0f);
    EXPECT_TRUE (laf.boldFont.isBold());
    EXPECT_EQ (laf.logoAreaHeight, 40);

    // The shadow is black at alpha 0x4c, blurred over a radius of 15 and moved 5 pixels down.
    EXPECT_EQ (laf.panelShadow.colour.getARGB(), 0x4c000000u);
    EXPECT_EQ (laf.panelShadow.radius, 15);
    EXPECT_EQ (laf.panelShadow.offset, juce::Point<int> (0, 5));

    // The badge font is the bold typeface at height 25, larger than the bold font of 15.
    EXPECT_EQ (laf.orderBadgeFont().getTypefacePtr().get(), laf.boldTypeface.get());
    EXPECT_FLOAT_EQ (laf.orderBadgeFont().getHeight(), 25.0f);
}

TEST (PexaLookAndFeel, EmbeddedLogosDecode)
{
    const auto small = PexaLookAndFeel::logoImage();
    const auto large = PexaLookAndFeel::largeLogoImage();
    ASSERT_TRUE (small.isValid());
    ASSERT_TRUE (large.isValid());
    EXPECT_EQ (small.getBounds(), juce::Rectangle<int> (0, 0, 40, 40));
    EXPECT_EQ (large.getBounds(), juce::Rectangle<int> (0, 0, 512, 512));

    // The corners are clear, the centre is opaque; the badge image fades it to 80 %.
    EXPECT_EQ (small.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (small.getPixelAt (20, 12).getAlpha(), 255);
    // 80 % of 255 is 204, and the tolerance of 1 allows for rounding when the alpha is scaled.
    EXPECT_NEAR (PexaLookAndFeel::orderBadgeImage().getPixelAt (20, 12).getAlpha(), 204, 1);
}

// An editor wired the way the suite's editors are: it owns its look-and-feel
// (first member, so it outlives the widgets), installs it in one of the two
// configurations, draws the logo strip, shows an order badge and answers the
// snapshot key.
struct Editor : juce::AudioProcessorEditor
{
    // onItself sets the look only on this editor and the children that inherit from it.
    // processDefault makes it the default for every component in the process.
    enum class Configuration { onItself, processDefault };

    Editor (juce::AudioProcessor& p, Configuration c) : juce::AudioProcessorEditor (p)
    {
        lookAndFeel.setVersionText ("0.1.0");
        if (c == Configuration::onItself)
            setLookAndFeel (&lookAndFeel);
        else
            juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.5);
        addAndMakeVisible (slider);

        badge.image = PexaLookAndFeel::orderBadgeImage();
        badge.font = lookAndFeel.orderBadgeFont();
        addAndMakeVisible (badge);
        setSize (300, 100);
    }

    // Clears the editor's pointer before the lookAndFeel member is destroyed. In the
    // processDefault configuration, nothing here resets the process default.
    ~Editor() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        slider.setBounds (50, 10, 200, 40);
        // Placing the 30-pixel badge 35 from the bottom leaves a 5-pixel margin. In the 100-high
        // editor it covers y 65 to 95, inside the bottom 40-pixel strip.
        badge.setBounds (10, getHeight() - 35, 30, 30);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (customGrey.darker (0.3f));
        // The strip is painted after the fill so it sits on top of the background.
        lookAndFeel.drawLogoArea (g, getLocalBounds(), "LumoFixture", false);
    }

    // Every key goes to the snapshot handler, so the editor consumes a key only when the handler
    // does.
    bool keyPressed (const juce::KeyPress& key) override { return handleSnapshotKey (*this, key, "LumoFixture"); }

    PexaLookAndFeel lookAndFeel;
    juce::Slider slider;
    OrderDisplay badge;
};

// The ring thumb in the slider's middle and the maker's name in the strip.
void expectSuiteLook (Editor& editor)
{
    const auto image = lumo::test::snapshot (editor);
    // The slider sits at (50, 10, 200, 40) with value 0.5, so its thumb centre is at (150, 30),
    // inside the first 20 x 20 rectangle. The second rectangle covers the lower 40 pixels of the
    // 100-high editor, where the logo strip is drawn, and needs more than 10 matching pixels.
    EXPECT_GT (lumo::test::countNear (image, { 140, 20, 20, 20 }, customBlue, 8), 0);
    EXPECT_GT (lumo::test::countNear (image, { 10, 60, 140, 40 }, customBlue, 8), 10);
}

TEST (PexaLookAndFeel, InstalledOnTheEditorItself)
{
    FixtureProcessor processor;
    auto& before = juce::LookAndFeel::getDefaultLookAndFeel();
    {
        Editor editor (processor, Editor::Configuration::onItself);
        // The slider has no look of its own, so it takes the editor's through the parent chain,
        // while the process default stays as it was.
        EXPECT_EQ (&editor.slider.getLookAndFeel(), &editor.lookAndFeel);
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &before);
        expectSuiteLook (editor);
        // Alt with x is not the snapshot key, so the editor leaves it unhandled.
        EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('x', juce::ModifierKeys::altModifier, 0)));
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &before);
}

TEST (PexaLookAndFeel, InstalledAsTheProcessDefault)
{
    FixtureProcessor processor;
    const juce::LookAndFeel* installed = nullptr;
    {
        Editor editor (processor, Editor::Configuration::processDefault);
        installed = &editor.lookAndFeel;
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), installed);

        juce::Label elsewhere; // a component the editor never saw
        // A label with no parent resolves to the process default, which is now the editor's
        // look-and-feel.
        EXPECT_EQ (&elsewhere.getLookAndFeel(), installed);
        expectSuiteLook (editor);
    }

    // The framework held it weakly: its own default is back, nothing dangles.
    auto& after = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE (&after, installed);
    // The restored default matches a fresh LookAndFeel_V4 in thumb colour, not the suite's colour.
    EXPECT_EQ (after.findColour (juce::Slider::thumbColourId), juce::LookAndFeel_V4().findColour (juce::Slider::thumbColourId));
}
} // namespace
