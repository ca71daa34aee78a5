/*
 * Drives the panner's editor the way a user would: mouse presses, drags and double-clicks on the
 * panner and overlay handles, clicks on the overlay button, the marker colour menu and the overlay
 * window's title-bar buttons. Each action is checked against the processor's parameters, its state
 * properties and the source records shared over the link, often between two instances. Changes
 * that travel through the link or the message loop are awaited with pumpUntil. Every editor test
 * owns a real always-on-top window, so the fixture skips these tests when there is no X display.
 */
#include "LookKeys.h"
#include "PannerTestSupport.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"
#include "panner/PluginEditor.h"

#include <gtest/gtest.h>

using namespace panner_test;
using lumo::test::hasDisplay;
using lumo::test::mouseEvent;

namespace
{
#define SKIP_WITHOUT_DISPLAY()                                                            \
    if (! hasDisplay())                                                                   \
        GTEST_SKIP() << "the editor owns a real always-on-top window: run under xvfb-run"

// Button and modifier sets for the synthetic mouse events: with ctrl a drag sets the width, with
// shift it sets only the elevation, and a right button opens menus.
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto leftCtrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
const auto leftShift = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

// A click in place: down then up at the same point, with no drag between, so only the handle's
// press logic runs.
void press (PannerHandle& h, juce::Point<float> at, juce::ModifierKeys mods = left)
{
    h.mouseDown (mouseEvent (h, at, mods));
    h.mouseUp (mouseEvent (h, at, mods));
}

// A one-step drag: the drag and up events carry the press point as their origin, so the handle can
// measure the distance moved from it.
void drag (PannerHandle& h, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods)
{
    h.mouseDown (mouseEvent (h, from, mods));
    h.mouseDrag (mouseEvent (h, to, mods, from));
    h.mouseUp (mouseEvent (h, to, mods, from));
}

struct EditorFixture : public ::testing::Test
{
    // Skipping in SetUp ends the test before its body, so no test on this fixture ever creates an
    // editor without a display.
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "the editor owns a real always-on-top window: run under xvfb-run";
    }

    // Takes ownership of the editor returned by createEditor and assumes it is of the panner's
    // editor type. Each test resets it before its panner goes, because it is declared after the
    // panner.
    std::unique_ptr<SelkarAudioProcessorEditor> openEditor (SelkarAudioProcessor& p)
    {
        return std::unique_ptr<SelkarAudioProcessorEditor> (static_cast<SelkarAudioProcessorEditor*> (p.createEditor()));
    }

    // Members are destroyed after the test body's locals, so every panner and editor a test makes
    // is gone while this port object still exists.
    ScopedLinkPort linkPort;
};

using PannerEditor = EditorFixture;
} // namespace

TEST_F (PannerEditor, LaysOutItsControls)
{
    auto p = makePanner();
    auto editor = openEditor (*p);

    struct Case
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    // Expected pixel bounds in a 490 by 375 editor: the panner view and the elevation slider sit
    // in the top panel, the azimuth and width sliders in the bottom panel, and the logo is inset 4
    // px within the overlay button.
    const Case cases[] = {
        { &editor->pannerView, { 15, 20, 380, 190 } },      { &editor->elevationSlider, { 405, 15, 70, 180 } },
        { &editor->elevationLabel, { 405, 195, 70, 20 } },  { &editor->azimuthSlider, { 15, 230, 380, 30 } },
        { &editor->azimuthLabel, { 15, 260, 380, 20 } },    { &editor->widthSlider, { 15, 280, 380, 30 } },
        { &editor->widthLabel, { 15, 310, 380, 20 } },      { &editor->overlayButton, { 10, 340, 40, 30 } },
        { &editor->overlayLogo, { 14, 344, 32, 22 } },
    };

    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (490, 375));
    EXPECT_EQ (editor->topPanel, juce::Rectangle<int> (10, 10, 470, 210));
    EXPECT_EQ (editor->bottomPanel, juce::Rectangle<int> (10, 225, 390, 110));

    for (const auto& c : cases)
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.component->getName();

    // Only the three sliders map to parameters, in the order azimuth, elevation, width. Labels,
    // the view and the button report -1.
    EXPECT_EQ (editor->getControlParameterIndex (editor->azimuthSlider), 0);
    EXPECT_EQ (editor->getControlParameterIndex (editor->elevationSlider), 1);
    EXPECT_EQ (editor->getControlParameterIndex (editor->widthSlider), 2);
    for (juce::Component* other : { (juce::Component*) &editor->azimuthLabel, (juce::Component*) &editor->pannerView,
                                    (juce::Component*) &editor->overlayButton })
        EXPECT_EQ (editor->getControlParameterIndex (*other), -1);

    EXPECT_EQ (editor->azimuthSlider.getTextValueSuffix(), juce::String::fromUTF8 ("\xc2\xb0"));
    EXPECT_TRUE (editor->azimuthSlider.getProperties().contains (LookKeys::fromCentre));
    EXPECT_TRUE (editor->widthSlider.getProperties().contains (LookKeys::forWidth));
    EXPECT_EQ (editor->overlayWindow.getName(), "PexaPanner Overlay");
    EXPECT_TRUE (editor->overlayWindow.isAlwaysOnTop());

    // The snapshot of a fresh editor (a human look at the panels and the logo strip).
    auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 490);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*editor, "LumoPanner_editor.png"));
}

TEST_F (PannerEditor, KeepsTheViewModeInTheState)
{
    auto p = makePanner();
    p->setStateProperty (PannerStateKeys::topDownView, true);
    auto editor = openEditor (*p);

    // With topDownView set in the state, the editor opens in mode 0, and its handle follows it.
    // The overlay view keeps mode 1 whatever the state says.
    EXPECT_EQ (editor->pannerView.viewMode, 0);
    EXPECT_EQ (editor->pannerView.handle.viewMode, 0);
    EXPECT_EQ (editor->overlayView.viewMode, 1); // the overlay is always rectangular

    editor->pannerView.setViewMode (1);
    // Switching the view back to rectangular clears the state flag, which may only show once the
    // message loop has run.
    EXPECT_TRUE (pumpUntil ([&] { return ! (bool) p->getStateProperty (PannerStateKeys::topDownView); }, 1000));
}

TEST_F (PannerEditor, PressesAndDragsSetTheAngles)
{
    auto p = makePanner();
    auto editor = openEditor (*p);
    auto& handle = editor->pannerView.handle; // 380 x 190
    const auto az = [&] { return getParameter (*p, PannerParameterIDs::azimuth); };
    const auto el = [&] { return getParameter (*p, PannerParameterIDs::elevation); };
    const auto width = [&] { return getParameter (*p, PannerParameterIDs::width); };

    // Rectangular view.
    press (handle, { 0.0f, 95.0f });
    // In the rectangular view x runs from azimuth 180 at the left edge to 0 at the centre (x 190),
    // and y runs from elevation 90 at the top to 0 at mid-height (y 95).
    EXPECT_EQ (az(), 180.0f);
    EXPECT_EQ (el(), 0.0f);
    press (handle, { 380.0f, 95.0f }); // wraps to the left edge
    EXPECT_EQ (az(), 180.0f);
    press (handle, { 95.0f, 0.0f });
    // x 95 is a quarter of 380, so azimuth 180 - 90 = 90, and y 0 is the top, so elevation 90.
    EXPECT_EQ (az(), 90.0f);
    EXPECT_EQ (el(), 90.0f);

    // Starting at the centre sets azimuth 0. The 45 px move down then lowers the elevation to the
    // -42.5 this test expects.
    drag (handle, { 190.0f, 95.0f }, { 190.0f, 140.0f }, leftShift); // shift: a plain drag here
    EXPECT_EQ (az(), 0.0f);
    EXPECT_NEAR (el(), -42.5f, 0.01f);

    handle.mouseDoubleClick (mouseEvent (handle, { 10.0f, 10.0f }, left, {}, 2));
    // A double-click in the rectangular view resets both angles to 0.
    EXPECT_EQ (az(), 0.0f);
    EXPECT_EQ (el(), 0.0f);

    // Width: ctrl-drag, half the height up is 90 degrees.
    setParameter (*p, PannerParameterIDs::width, 20.0f);
    drag (handle, { 100.0f, 100.0f }, { 100.0f, 5.0f }, leftCtrl);
    // Moving up 95 px, half of 190, adds 90 to the width: 20 + 90 = 110.
    EXPECT_EQ (width(), 110.0f);
    drag (handle, { 100.0f, 190.0f }, { 100.0f, 0.0f }, leftCtrl);
    // A full 190 px up would add 180 to 110; the width stops at 180.
    EXPECT_EQ (width(), 180.0f);
    drag (handle, { 100.0f, 0.0f }, { 100.0f, 190.0f }, leftCtrl);
    // A full height down takes 180 from 180, which gives the lower limit of 0.
    EXPECT_EQ (width(), 0.0f);

    // Top-down view: the press sets only the azimuth.
    editor->pannerView.setViewMode (0);
    setParameter (*p, PannerParameterIDs::elevation, 10.0f);
    struct Case
    {
        juce::Point<float> at;
        float azimuth;
    };
    // In the top-down view angles are taken around the centre (190, 95): up is 0, left is 90 and
    // right is -90. The elevation of 10 is left untouched.
    for (const auto& c : { Case { { 190.0f, 5.0f }, 0.0f }, Case { { 5.0f, 95.0f }, 90.0f }, Case { { 375.0f, 95.0f }, -90.0f } })
    {
        press (handle, c.at);
        EXPECT_EQ (az(), c.azimuth);
        EXPECT_EQ (el(), 10.0f);
    }
    press (handle, { 190.0f, 185.0f });
    // Straight below the centre is the back, reported as either 180 or -180.
    EXPECT_EQ (std::abs (az()), 180.0f);

    // In this view a shift drag of the full height would add 180 to an elevation of 10; it stops
    // at 90.
    drag (handle, { 190.0f, 190.0f }, { 190.0f, 0.0f }, leftShift); // a full height up: +90, limited
    EXPECT_EQ (el(), 90.0f);

    // A double-click in the top-down view resets only the azimuth, so the elevation of 90 set
    // above stays.
    handle.mouseDoubleClick (mouseEvent (handle, { 10.0f, 10.0f }, left, {}, 2));
    EXPECT_EQ (az(), 0.0f);
    EXPECT_EQ (el(), 90.0f);
}

TEST_F (PannerEditor, APressInTheOverlayPicksTheLaterSourceAndADragMovesItsOwner)
{
    auto a = makePanner();
    // The first instance has to list its own record before the second is made, so that a's own
    // source takes index 0 and b's takes index 1.
    ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 1; })); // a's own record comes first
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 2 && records (*b).sources.size() == 2; }));

    // On a 500 px overlay, 5 degrees is about 6.9 px, so a's marker sits near x 257 and b's, at
    // azimuth 0, at x 250.
    setParameter (*a, PannerParameterIDs::azimuth, -5.0f); // a's own source, 7 px right of the middle
    auto editor = openEditor (*a);
    editor->overlayView.setSize (500, 250);
    auto& handle = editor->overlayView.handle;

    // Both markers lie within reach of x 253; the test expects the later record, index 1, to be
    // picked.
    handle.mouseDown (mouseEvent (handle, { 253.0f, 125.0f }, left)); // within 13 px of both
    EXPECT_EQ (handle.selectedSource, 1);
    EXPECT_EQ (records (*a).sources[1]->uuid.toString(), b->getCommunication().uuid);

    handle.mouseDrag (mouseEvent (handle, { 303.0f, 125.0f }, left, juce::Point<float> { 253.0f, 125.0f }));
    handle.mouseUp (mouseEvent (handle, { 303.0f, 125.0f }, left, juce::Point<float> { 253.0f, 125.0f }));

    // The drag moves 50 px right, which is 50 * 360 / 500 = 36 degrees. The new azimuth reaches b
    // over the link, and a's own azimuth stays as it was.
    EXPECT_TRUE (pumpUntil ([&] { return getParameter (*b, PannerParameterIDs::azimuth) == -36.0f; }));
    EXPECT_EQ (getParameter (*a, PannerParameterIDs::azimuth), -5.0f);

    // Presses with other buttons or modifiers change nothing in the overlay.
    for (auto mods : { right, leftCtrl, leftShift })
        press (handle, { 250.0f, 40.0f }, mods);
    EXPECT_EQ (getParameter (*a, PannerParameterIDs::elevation), 0.0f);

    // A record that left the list between press and drag is not read.
    handle.mouseDown (mouseEvent (handle, { 303.0f, 125.0f }, left));
    EXPECT_EQ (handle.selectedSource, 1);
    b.reset();
    ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 1; }));
    handle.mouseDrag (mouseEvent (handle, { 100.0f, 125.0f }, left, juce::Point<float> { 303.0f, 125.0f }));
    handle.mouseUp (mouseEvent (handle, { 100.0f, 125.0f }, left, juce::Point<float> { 303.0f, 125.0f }));
    // With index 1 gone from the list, the drag changes nothing, a's own source included.
    EXPECT_EQ (getParameter (*a, PannerParameterIDs::azimuth), -5.0f);
}

TEST_F (PannerEditor, ShowsTheOverlayOnlyToItsOwner)
{
    {
        auto p = makePanner();
        p->updateOverlayVisibility (true, false);
        // An owner id other than this instance's keeps the window hidden even with the overlay
        // marked open.
        records (*p).overlayProperties.owner = "0123456789abcdef0123456789abcdef";
        auto editor = openEditor (*p);
        EXPECT_FALSE (editor->overlayWindow.isVisible());
    }
    {
        auto p = makePanner();
        p->updateOverlayVisibility (true, false);
        auto editor = openEditor (*p);
        EXPECT_TRUE (editor->overlayWindow.isVisible());
        // With no owner yet, opening the editor shows the window and claims ownership under this
        // instance's own id.
        EXPECT_TRUE (pumpUntil ([&] { return records (*p).overlayProperties.owner.toString() == p->getCommunication().uuid; }));
        EXPECT_TRUE (editor->overlayWindow.isVisible());
    }
}

TEST_F (PannerEditor, TheOwnersButtonOpensAndClosesTheOverlayEverywhere)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 2 && records (*b).sources.size() == 2; }));

    auto editorA = openEditor (*a);
    // Opening a's editor makes a the overlay owner, and b learns this over the link.
    ASSERT_TRUE (pumpUntil ([&] { return records (*b).overlayProperties.owner.toString() == a->getCommunication().uuid; }));
    // Two known sources with five mirrored values each.
    EXPECT_EQ (editorA->sourceValues.size(), 10u); // five mirrored values per known source

    editorA->buttonClicked (&editorA->overlayButton);
    EXPECT_TRUE (editorA->overlayWindow.isVisible());
    ASSERT_TRUE (pumpUntil ([&] { return (bool) b->getStateProperty (PannerStateKeys::overlayOpen); }));

    // Another instance's editor changes only its own instance and keeps its window hidden.
    auto editorB = openEditor (*b);
    EXPECT_FALSE (editorB->overlayWindow.isVisible());
    editorB->buttonClicked (&editorB->overlayButton);
    // b's click is ignored because b does not own the overlay, so its state stays closed and its
    // window hidden.
    EXPECT_FALSE ((bool) b->getStateProperty (PannerStateKeys::overlayOpen));
    EXPECT_FALSE (editorB->overlayWindow.isVisible());

    editorA->buttonClicked (&editorA->overlayButton);
    EXPECT_FALSE (editorA->overlayWindow.isVisible());
    // The width update goes out after the close message on the same route, so once b sees width 3
    // the close has already arrived.
    setParameter (*a, PannerParameterIDs::width, 3.0f); // sent after the overlay change on the same route
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, a->getCommunication().uuid)->width.getValue() == juce::var (3.0); }));
    EXPECT_FALSE ((bool) b->getStateProperty (PannerStateKeys::overlayOpen));

    // Closing a non-owner's editor sends nothing; closing the owner's frees the overlay everywhere.
    editorB.reset();
    // Used in the same way as an ordering marker: once a sees b's width 4, any message sent when
    // b's editor closed would already have arrived, and ownership is still a's.
    setParameter (*b, PannerParameterIDs::width, 4.0f);
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*a, b->getCommunication().uuid)->width.getValue() == juce::var (4.0); }));
    EXPECT_EQ (records (*a).overlayProperties.owner.toString(), a->getCommunication().uuid);

    editorA.reset();
    // Closing the owner's editor sets the owner to "none" in both instances.
    EXPECT_TRUE (pumpUntil ([&] { return records (*a).overlayProperties.owner.toString() == "none" && records (*b).overlayProperties.owner.toString() == "none"; }));
}

TEST_F (PannerEditor, TheMarkerColourMenuSetsAndResetsTheColour)
{
    auto a = makePanner();
    auto b = makePanner();
    ASSERT_TRUE (pumpUntil ([&] { return records (*a).sources.size() == 2 && records (*b).sources.size() == 2; }));
    auto editor = openEditor (*a);

    // Menu result 1 opens the colour selector. Result 2 drops the custom colour.
    editor->handleMarkerColourMenuResult (1);
    ASSERT_NE (editor->getMarkerColourSelector(), nullptr);
    EXPECT_EQ (editor->getMarkerColourSelector()->getCurrentColour(), juce::Colours::black); // no host colour yet, made opaque
    EXPECT_EQ (editor->getMarkerColourSelector()->getName(), "Marker Colour");

    editor->getMarkerColourSelector()->setCurrentColour (juce::Colour (0xff00ff00));
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, a->getCommunication().uuid)->trackColour.toString() == "ff00ff00"; }));
    EXPECT_TRUE ((bool) a->getStateProperty (PannerStateKeys::hasCustomColour));

    juce::AudioProcessor::TrackProperties track;
    track.colour = juce::Colours::red;
    a->updateTrackProperties (track);
    // While a custom colour is set, a host track colour does not replace the marker colour.
    EXPECT_EQ (records (*a).ownSource.trackColour.toString(), "ff00ff00");

    editor->handleMarkerColourMenuResult (2);
    EXPECT_FALSE ((bool) a->getStateProperty (PannerStateKeys::hasCustomColour));
    // Resetting keeps the last custom colour in customOverlayColour, and the marker takes the
    // host's red, which then reaches b.
    EXPECT_EQ (a->getStateProperty (PannerStateKeys::customOverlayColour).toString(), "ff00ff00");
    EXPECT_EQ (records (*a).ownSource.trackColour.toString(), "ffff0000");
    ASSERT_TRUE (pumpUntil ([&] { return findRecord (*b, a->getCommunication().uuid)->trackColour.toString() == "ffff0000"; }));

    // The selector outlives the editor in its box, but no longer reaches it.
    editor->handleMarkerColourMenuResult (1);
    juce::Component::SafePointer<juce::ColourSelector> selector (editor->getMarkerColourSelector());
    EXPECT_EQ (selector->getCurrentColour(), juce::Colours::red);
    editor.reset();
    // The SafePointer checks whether the selector still exists. A change made after the editor is
    // gone must not set a custom colour.
    if (selector != nullptr)
        selector->setCurrentColour (juce::Colours::blue);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE ((bool) a->getStateProperty (PannerStateKeys::hasCustomColour));

    auto& modal = *juce::ModalComponentManager::getInstance();
    EXPECT_TRUE (pumpUntil ([&] { return modal.getNumModalComponents() == 0; }, 2000)) << "the colour box outlived its editor";

    // Menus still open when the editor goes are closed with it and their answers dropped.
    editor = openEditor (*a);
    editor->showMarkerColourMenu();
    editor->pannerView.mouseDown (mouseEvent (editor->pannerView, { 20.0f, 20.0f }, right));
    // The colour menu and the panner view's right-click menu are both modal at once.
    EXPECT_EQ (modal.getNumModalComponents(), 2);
    editor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return modal.getNumModalComponents() == 0; }, 2000));
}

TEST_F (PannerEditor, TheOverlayWindowReportsMovesClosingAndMaximising)
{
    auto p = makePanner();
    p->updateOverlayVisibility (true, false);
    auto editor = openEditor (*p);
    auto& window = editor->overlayWindow;

    window.setTopLeftPosition (140, 60);
    EXPECT_EQ ((int) p->getStateProperty (PannerStateKeys::overlayScreenPosX), 140);
    EXPECT_EQ ((int) p->getStateProperty (PannerStateKeys::overlayScreenPosY), 60);

    // The first press fills the display's user area, and the second restores the overlay to a size
    // 40 px narrower than that area, which the view takes up on a later message loop pass.
    window.maximiseButtonPressed();
    const auto userArea = OverlayPanner::displayFor (window.getScreenBounds())->userArea;
    EXPECT_EQ (window.getScreenBounds(), userArea);

    window.maximiseButtonPressed();
    EXPECT_EQ ((int) p->getStateProperty (PannerStateKeys::overlayWidth), userArea.getWidth() - 40);
    EXPECT_TRUE (pumpUntil ([&] { return editor->overlayView.getWidth() == userArea.getWidth() - 40; }, 1000));

    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE ((bool) p->getStateProperty (PannerStateKeys::overlayOpen));
}

TEST (PannerOverlayButton, RoutesClicksByButtonAndModifier)
{
    struct Probe : public RightClickMenuTextButton
    {
        using RightClickMenuTextButton::internalClickCallback;
    };

    struct Case
    {
        int modifiers;
        int clicks, menus;
    };

    // Left clicks, with or without ctrl, count as clicks. A right button, or ctrl alone as a
    // keyboard trigger gives it, opens the menu. No modifiers at all trigger neither.
    const Case cases[] = {
        { juce::ModifierKeys::leftButtonModifier, 1, 0 },
        { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier, 1, 0 },
        { juce::ModifierKeys::rightButtonModifier, 0, 1 },
        { juce::ModifierKeys::ctrlModifier, 0, 1 }, // a keyboard trigger with ctrl
        { 0, 0, 0 },                                // a keyboard or accessibility trigger
    };

    for (const auto& c : cases)
    {
        Probe button;
        int clicks = 0, menus = 0;
        button.onClick = [&] { ++clicks; };
        button.onRightClick = [&] { ++menus; };
        button.internalClickCallback (juce::ModifierKeys (c.modifiers));
        EXPECT_EQ (clicks, c.clicks) << c.modifiers;
        EXPECT_EQ (menus, c.menus) << c.modifiers;
    }

    // For a 32 by 22 area the frame is half the width tall, 16 px, and centred vertically at y 3.
    // The dot is a tenth of the width, 3.2 px wide, centred on x 16.
    EXPECT_EQ (OverlayLogo::frameBounds (32.0f, 22.0f), juce::Rectangle<float> (0.0f, 3.0f, 32.0f, 16.0f));
    const auto dot = OverlayLogo::dotBounds (32.0f, 22.0f);
    EXPECT_NEAR (dot.getX(), 14.4f, 1.0e-5f);
    EXPECT_NEAR (dot.getY(), 7.4f, 1.0e-5f);
    EXPECT_NEAR (dot.getWidth(), 3.2f, 1.0e-5f);
}
