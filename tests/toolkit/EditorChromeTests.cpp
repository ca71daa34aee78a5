#include "EditorChrome.h"

#include <gtest/gtest.h>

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

    void paint (juce::Graphics& g) override { chrome.paint (g, { { 10, 10, 100, 100 } }); }
    void resized() override { chrome.resized(); }

    EditorChrome chrome;
    juce::Slider child;
};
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

TEST (EditorChrome, AnswersTheSnapshotKeyOnly)
{
    ChromedEditor editor (EditorChrome::Installation::onEditor);
    EXPECT_FALSE (editor.chrome.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FALSE (editor.chrome.keyPressed (juce::KeyPress ('x', juce::ModifierKeys::altModifier, 0)));
}
