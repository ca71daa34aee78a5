/*
 * Checks the dynamics editor and its gain-reduction display from outside: the fixed layout and
 * texts, which host parameter each control stands for, the display's range, ticks and menu, how
 * the chosen range travels through the processor's state, that the processor's history keeps
 * running without an editor, and two gallery snapshots. EditorRig builds a prepared processor and
 * opens its editor. Its close tells the processor before the editor is destroyed, so a test can
 * close and reopen against one processor. restoreRange edits a single attribute of the saved
 * state, handing it back as a host restoring a session would.
 */
#include "DynamicsTestSupport.h"
#include "LookKeys.h"
#include "dynamics/PluginEditor.h"

#include <gtest/gtest.h>

using namespace dynamics_test;
using Bounds = juce::Rectangle<int>;

namespace
{
// An editor built from its processor, as the plug-in window builds it.
template <typename Processor>
struct EditorRig
{
    EditorRig() { open(); }
    ~EditorRig() { close(); }

    // createEditorIfNeeded returns a plain editor pointer, and the dynamic_cast gives null for any
    // other editor type; ASSERT_NE then returns from open only, which is why open returns void.
    void open()
    {
        editor.reset (dynamic_cast<DynamicsAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
    }

    void close()
    {
        // The null check lets the destructor's close follow an explicit close with nothing but a
        // reset. Telling the processor before the reset keeps it from holding a pointer to a
        // destroyed editor.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // A missing ID records a failure naming it but hands back the editor itself instead of null,
    // so the caller's later checks fail rather than crash.
    juce::Component& child (const char* id)
    {
        auto* c = editor->findChildWithID (id);
        EXPECT_NE (c, nullptr) << id;
        return c != nullptr ? *c : *editor;
    }

    // The default member initializer runs before the constructor body, so open always finds a
    // processor; being declared before editor, it is destroyed after it.
    std::unique_ptr<Processor> processor = prepared<Processor>();
    std::unique_ptr<DynamicsAudioProcessorEditor> editor;
};

// Round-trips the processor's state through its XML form with only visualiserRange changed, so any
// value, even one the view rejects, can be restored.
void restoreRange (DynamicsAudioProcessor& processor, double range)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("visualiserRange", range);
    block.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (DynamicsEditor, LaysOutItsComponents)
{
    EditorRig<BrackelAudioProcessor> rig;
    auto& e = *rig.editor;
    // 590 wide is 10 + 80 + 410 + 80 + 10: the margins, the two gain columns and the display. The
    // bottom row's five 97-wide knobs start at x 15 and end at 15 + 5 × 97 = 500, under the
    // display's right edge.
    EXPECT_EQ (e.getWidth(), 590);
    EXPECT_EQ (e.getHeight(), 365);
    EXPECT_FALSE (e.isResizable());

    // Each gain column is a 162-tall slider with its 20-pixel label under it, 182 in all, which is
    // the display's height. The bottom-row labels sit right under their 90-tall knobs, at 207 + 90
    // = 297.
    const std::pair<const char*, Bounds> layout[] = {
        { "inputGainSlider", { 10, 10, 80, 162 } },     { "inputGainLabel", { 10, 172, 80, 20 } },
        { "displayGR", { 90, 10, 410, 182 } },          { "makeUpGainSlider", { 500, 10, 80, 162 } },
        { "makeUpGainLabel", { 500, 172, 80, 20 } },    { "thresholdSlider", { 15, 207, 97, 90 } },
        { "ratioSlider", { 112, 207, 97, 90 } },        { "kneeWidthSlider", { 209, 207, 97, 90 } },
        { "attackSlider", { 306, 207, 97, 90 } },       { "releaseSlider", { 403, 207, 97, 90 } },
        { "thresholdLabel", { 15, 297, 97, 20 } },      { "ratioLabel", { 112, 297, 97, 20 } },
        { "kneeWidthLabel", { 209, 297, 97, 20 } },     { "attackLabel", { 306, 297, 97, 20 } },
        { "releaseLabel", { 403, 297, 97, 20 } },       { "rmsLabel", { 500, 222, 80, 20 } },
        { "levelDetectSlider", { 500, 242, 80, 40 } },  { "peakLabel", { 500, 282, 80, 20 } },
        { "orderDisplay", { 10, 330, 30, 30 } },
    };
    for (const auto& [id, bounds] : layout)
        EXPECT_EQ (rig.child (id).getBounds(), bounds) << id << " " << rig.child (id).getBounds().toString();

    EXPECT_EQ (e.getTopArea(), Bounds (10, 10, 570, 182)); // 182.5 rounds to even
    // The bottom area starts 10 below the top area's end at 192 and ends at 322, above the order
    // display at 330.
    EXPECT_EQ (e.getBottomArea(), Bounds (10, 202, 570, 120));
    // The visualiser sits 25 in from each side and 10 from the top and bottom of the 410 by 182
    // display: 25 + 360 + 25 and 10 + 162 + 10.
    EXPECT_EQ (e.getDisplayGR().getVisualiser().getBounds(), Bounds (25, 10, 360, 162));
    // Once the editor is laid out, the processor's history has one bin per visualiser pixel
    // column.
    EXPECT_EQ (rig.processor->getHistory().getNumBins(), 360);

    const std::pair<const char*, const char*> texts[] = {
        { "inputGainLabel", "In Gain" }, { "makeUpGainLabel", "Out Gain" }, { "thresholdLabel", "Threshold" },
        { "ratioLabel", "Ratio" },       { "kneeWidthLabel", "Knee Width" }, { "attackLabel", "Attack" },
        { "releaseLabel", "Release" },   { "rmsLabel", "RMS" },              { "peakLabel", "Peak" },
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ (dynamic_cast<juce::Label&> (rig.child (id)).getText(), text);

    auto& ratio = dynamic_cast<juce::Slider&> (rig.child ("ratioSlider"));
    EXPECT_EQ (ratio.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    // The ratio and attack sliders format their own values, which getTextFromValue checks without
    // moving them.
    EXPECT_EQ (ratio.getTextFromValue (2.0), "2.0 : 1");
    EXPECT_EQ (dynamic_cast<juce::Slider&> (rig.child ("attackSlider")).getTextFromValue (0.5), "0.5 ms");
    // Only the presence of the fromCentre key is checked: the two gain sliders carry it and the
    // threshold knob does not.
    EXPECT_TRUE (rig.child ("inputGainSlider").getProperties().contains (LookKeys::fromCentre));
    EXPECT_TRUE (rig.child ("makeUpGainSlider").getProperties().contains (LookKeys::fromCentre));
    EXPECT_FALSE (rig.child ("thresholdSlider").getProperties().contains (LookKeys::fromCentre));

    auto& level = dynamic_cast<juce::Slider&> (rig.child ("levelDetectSlider"));
    // The level-detect switch has no text box; its RMS label sits at y 222 above it and its Peak
    // label at 282 below it.
    EXPECT_EQ (level.getTextBoxPosition(), juce::Slider::NoTextBox);
    level.setValue (0.3, juce::sendNotificationSync); // snaps to the nearer end
    // A synchronous notification runs the slider's listeners inside setValue, so the parameter can
    // be read straight after: 0.3 gives 0 and 0.8 gives 1.
    EXPECT_EQ (lumo::test::getParameter (*rig.processor, DynamicsParameterIDs::levelDetect), 0.0f);
    level.setValue (0.8, juce::sendNotificationSync);
    EXPECT_EQ (lumo::test::getParameter (*rig.processor, DynamicsParameterIDs::levelDetect), 1.0f);
}

TEST (DynamicsEditor, TellsTheHostWhichParameterEachControlEdits)
{
    EditorRig<DunmereAudioProcessor> rig;
    const char* controls[] = { "inputGainSlider", "thresholdSlider", "ratioSlider", "kneeWidthSlider",
                               "attackSlider", "releaseSlider", "makeUpGainSlider", "levelDetectSlider" };
    // The eight controls map to parameter indices 0 to 7 in exactly the order listed here.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (rig.editor->getControlParameterIndex (rig.child (controls[i])), i) << controls[i];
    // Labels, the display and the order display edit no parameter and give -1, as does the editor
    // itself below.
    for (const auto* other : { "inputGainLabel", "displayGR", "orderDisplay", "rmsLabel" })
        EXPECT_EQ (rig.editor->getControlParameterIndex (rig.child (other)), -1) << other;
    EXPECT_EQ (rig.editor->getControlParameterIndex (*rig.editor), -1);

    // Only Alt+S is the editor's own key.
    for (const auto& key : { juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0), juce::KeyPress ('x', juce::ModifierKeys::altModifier, 0),
                             juce::KeyPress ('s', juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier, 0) })
        EXPECT_FALSE (rig.editor->keyPressed (key));
}

TEST (DisplayGR, RangesTicksAndMenu)
{
    GainReductionHistory history;
    DisplayGR view (history);
    const auto& visualiser = view.getVisualiser();
    // 410 by 182 is the size the editor gives this view, so the visualiser bounds match those in
    // the editor test. The default range is 12 dB.
    view.setSize (410, 182);
    EXPECT_EQ (visualiser.getBounds(), Bounds (25, 10, 360, 162));
    EXPECT_EQ (view.getRangeDb(), 12.0f);

    // Each case pairs a range with the tick step the view picks: 6 dB for each listed range above
    // 12, 3 at 12 and 2 at 6. The tick count is the range divided by the step, rounded. At 15 dB,
    // 15 / 6 = 2.5 becomes 2, so the lowest label reads -12 rather than -15.
    const struct
    {
        float range, step;
        int ticks;
        std::vector<int> ys;
        const char* lastText;
    } cases[] = {
        { 30.0f, 6.0f, 5, { 27, 59, 91, 123, 155 }, "-30" },
        { 24.0f, 6.0f, 4, { 35, 75, 115, 155 }, "-24" },
        { 12.0f, 3.0f, 4, { 35, 75, 115, 155 }, "-12" },
        { 6.0f, 2.0f, 3, { 49, 103, 157 }, "-6" },
        { 18.0f, 6.0f, 3, { 49, 103, 157 }, "-18" },
        { 15.0f, 6.0f, 2, { 76, 157 }, "-12" }, // 2.5 ticks round to even
    };
    for (const auto& c : cases)
    {
        view.setRange (c.range);
        EXPECT_EQ (view.getRangeDb(), c.range);
        EXPECT_EQ (visualiser.getRangeDb(), c.range);
        EXPECT_EQ (view.getTickStepDb(), c.step) << c.range;
        EXPECT_EQ (view.getNumTicks(), c.ticks) << c.range;
        // ticks takes the view's full height, 182. Each tick's y is checked exactly against the
        // table, then the last label's text.
        const auto ticks = view.ticks (182);
        ASSERT_EQ (ticks.size(), c.ys.size());
        for (size_t i = 0; i < ticks.size(); ++i)
            EXPECT_EQ (ticks[i].y, c.ys[i]) << c.range << " tick " << i;
        EXPECT_EQ (ticks.back().text, c.lastText);
    }

    // Ranges the view cannot show become the default.
    for (const auto bad : { 0.0f, -6.0f, 0.5f, 1.0e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        view.setRange (30.0f);
        // Setting 30 first shows that a rejected range falls back to 12 rather than keeping the
        // previous value. Zero, negative, 0.5, 1e30, NaN and infinite ranges are all rejected.
        view.setRange (bad);
        EXPECT_EQ (view.getRangeDb(), 12.0f) << bad;
        // 12 dB in 3 dB steps gives the default's 4 ticks.
        EXPECT_EQ (view.getNumTicks(), 4);
    }

    // The menu: its items, and a dismissal or a left click leave the range.
    view.menuItemChosen (1);
    // Item 1 picks 30 dB, item 0 (the menu dismissed) keeps it, and item 4 picks 6 dB.
    EXPECT_EQ (view.getRangeDb(), 30.0f);
    view.menuItemChosen (0);
    EXPECT_EQ (view.getRangeDb(), 30.0f);
    view.menuItemChosen (4);
    EXPECT_EQ (view.getRangeDb(), 6.0f);
    // A left-button press, built from the main mouse source at the view's origin, leaves the range
    // unchanged.
    view.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys::leftButtonModifier,
                                      0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ (view.getRangeDb(), 6.0f);

    // A view too small for its margins leaves the history no room.
    view.setSize (40, 15);
    // 40 by 15 is less than the 25 + 25 horizontal and 10 + 10 vertical margins, so the visualiser
    // gets zero width and height rather than negative ones.
    EXPECT_EQ (visualiser.getWidth(), 0);
    EXPECT_EQ (visualiser.getHeight(), 0);
}

TEST (DynamicsEditor, RestoresTheSavedRangeAndWritesPickedRangesBack)
{
    // Saved ranges the view accepts come back as they are. 0 and -24 fall back to the default 12
    // dB, with its 3 dB step and 4 ticks.
    const struct
    {
        double saved;
        float shown, step;
        int ticks;
    } cases[] = {
        { 30.0, 30.0f, 6.0f, 5 }, { 24.0, 24.0f, 6.0f, 4 }, { 12.0, 12.0f, 3.0f, 4 }, { 6.0, 6.0f, 2.0f, 3 },
        { 18.0, 18.0f, 6.0f, 3 }, { 15.0, 15.0f, 6.0f, 2 }, { 0.0, 12.0f, 3.0f, 4 }, { -24.0, 12.0f, 3.0f, 4 },
    };
    for (const auto& c : cases)
    {
        EditorRig<BrackelAudioProcessor> rig;
        // The editor is closed before the state is rewritten and then reopened, so the range is
        // read when the new view is built.
        rig.close();
        restoreRange (*rig.processor, c.saved);
        rig.open();
        auto& view = rig.editor->getDisplayGR();
        EXPECT_EQ (view.getRangeDb(), c.shown) << c.saved;
        EXPECT_EQ (view.getTickStepDb(), c.step) << c.saved;
        EXPECT_EQ (view.getNumTicks(), c.ticks) << c.saved;
        EXPECT_EQ (view.getVisualiser().getRangeDb(), c.shown);
    }

    // A range picked in the menu reaches the state within a timer tick and
    // shows again when the editor is reopened.
    EditorRig<DunmereAudioProcessor> rig;
    // Item 2 is 24 dB. The view passes it to the processor on a timer, so the test pumps the
    // message loop until the processor reports it or the limit passes.
    rig.editor->getDisplayGR().menuItemChosen (2);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.processor->getSavedVisualiserRange() == 24.0f; }, 1000));
    rig.close();
    rig.open();
    EXPECT_EQ (rig.editor->getDisplayGR().getRangeDb(), 24.0f);

    // A state restored while the editor is open leaves the view as it is; the
    // restored range shows at the next opening.
    restoreRange (*rig.processor, 6.0);
    // Running the loop for 60 ms gives the view's timer its chance to fire. The view keeps showing
    // 24 and does not write it over the restored 6.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    EXPECT_EQ (rig.editor->getDisplayGR().getRangeDb(), 24.0f);
    EXPECT_EQ (rig.processor->getSavedVisualiserRange(), 6.0f);
    rig.close();
    rig.open();
    EXPECT_EQ (rig.editor->getDisplayGR().getRangeDb(), 6.0f);
}

TEST (DynamicsEditor, TheHistoryOutlivesTheEditor)
{
    EditorRig<BrackelAudioProcessor> rig;
    const auto& history = rig.processor->getHistory();

    // Each pass is four columns of 1067 samples, the column length of a 360-bin history at 48 kHz.
    // Two passes, one of them with no editor open, leave the write index at 8.
    auto buffer = squareWave (1067 * 4, -10.0f);
    processInBlocks (*rig.processor, buffer, 512);
    rig.close();
    processInBlocks (*rig.processor, buffer, 512); // no editor: the history keeps running
    EXPECT_EQ (history.getWriteIndex(), 8);

    // Reopened at the same size: not restarted, and the new view's first
    // picture shows the columns (-10 dB into the default curve: the gain line
    // at -10 dB, 135 px down in the 12 dB range, not at the top edge).
    rig.open();
    // Reopening at the same 360 width neither restarts the history nor moves its write index.
    EXPECT_EQ (history.getWriteIndex(), 8);
    EXPECT_EQ (rig.editor->getOrderDisplay().getOrder(), 1);
    auto& view = rig.editor->getDisplayGR().getVisualiser();
    // A scale of 1 makes the image's pixels the visualiser's own coordinates, so positions can be
    // read from it directly.
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    // Only near-white pixels count as the gain line, which leaves out the darker waveform fills.
    const auto lineAt = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness() > 0.9f; };
    // The newest column is drawn at the right edge, so x is taken 4 pixels inside it.
    const auto newest = view.getWidth() - 4;
    EXPECT_FALSE (lineAt (newest, 0) || lineAt (newest, 1));
    auto found = false;
    // -10 dB in a 12 dB range over 162 pixels lies 10 / 12 × 162 = 135 pixels down; the search
    // allows 10 pixels either side.
    for (int y = 125; y <= 145; ++y)
        found = found || lineAt (newest, y);
    EXPECT_TRUE (found);
}

TEST (DynamicsEditor, WritesSnapshotsOfItsMainStates)
{
    {
        EditorRig<BrackelAudioProcessor> rig;
        lumo::test::setParameter (*rig.processor, DynamicsParameterIDs::threshold, -36.0f);
        lumo::test::setParameter (*rig.processor, DynamicsParameterIDs::ratio, 4.0f);
        lumo::test::setParameter (*rig.processor, DynamicsParameterIDs::makeUpGain, 6.0f);
        // One second over 360 bins is about 133 samples a column, so the one-second buffer spans
        // the view's whole width.
        rig.processor->getHistory().prepare (48000.0, 1.0); // a short history fills the view quickly
        // The width is set again after prepare, as the geometry tests do, so the 360 bins are laid
        // out for the one-second history.
        rig.processor->getHistory().setNumBins (360);

        // Bursts and pauses, so that the gain line moves.
        auto buffer = lumo::test::makeBuffer (4, 48000, [] (int, int s) {
            // The level switches between 0.5 and 0.02 every 6000 samples, which is 125 ms at 48
            // kHz.
            const auto burst = (s / 6000) % 2 == 0 ? 0.5f : 0.02f;
            return burst * std::sin (0.05f * (float) s);
        });
        processInBlocks (*rig.processor, buffer, 512);
        // 50 ms of message loop lets timers and repaints run before the snapshot is taken.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoCompressor_editor.png"));

        // Item 1 switches the display to 30 dB for the second snapshot.
        rig.editor->getDisplayGR().menuItemChosen (1);
        EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoCompressor_editor_30dB.png"));
    }
    {
        EditorRig<DunmereAudioProcessor> rig;
        lumo::test::setParameter (*rig.processor, DynamicsParameterIDs::ratio, 20.0f);
        lumo::test::setParameter (*rig.processor, DynamicsParameterIDs::release, 100.0f);
        rig.processor->getHistory().prepare (48000.0, 1.0);
        rig.processor->getHistory().setNumBins (360);
        auto buffer = lumo::test::makeBuffer (4, 48000, [] (int, int s) {
            // Here the level switches between 0.3 and 0.01 every 9000 samples, with ratio 20 and a
            // 100 ms release.
            const auto burst = (s / 9000) % 2 == 0 ? 0.3f : 0.01f;
            return burst * std::sin (0.03f * (float) s);
        });
        processInBlocks (*rig.processor, buffer, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoGate_editor.png"));
    }
}
