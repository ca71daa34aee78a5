/*
 * Tests for the equaliser's editor, built headless around a real processor and driven by direct
 * calls to its timers and mouse handlers rather than by a window. EditorRig owns the processor and
 * the editor, feeds audio through the processor in 512-sample blocks, and closes the editor the
 * way a plug-in window does, so the processor hears of it first. The tests check the layout, the
 * control-to-parameter indices, the graph's mappings and paths, handle drags and clicks, and the
 * analysers' life cycle. They also check that the handles follow parameter changes and state
 * restores made on another thread, and they write gallery snapshots.
 */
#include "EqualiserTestSupport.h"
#include "LookKeys.h"
#include "RenderHelpers.h"
#include "equaliser/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace eqtest;

namespace
{
using Bounds = juce::Rectangle<int>;

// A plain left-button drag moves a handle in frequency and gain; the Ctrl variant makes the same
// drag change Q instead.
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto leftCtrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

// An equaliser with its editor, built headless.
struct EditorRig
{
    // Unprepared rigs leave the processor without a sample rate, which the spectrum test needs.
    explicit EditorRig (bool prepared = true)
    {
        if (prepared)
        {
            processor.setRateAndBufferSizeDetails (48000.0, 512);
            processor.prepareToPlay (48000.0, 512);
        }
        openEditor();
    }

    ~EditorRig() { closeEditor(); }

    void openEditor() { editor.reset (dynamic_cast<GandryAudioProcessorEditor*> (processor.createEditorIfNeeded())); }

    // As the plug-in window does: the processor hears of it first.
    void closeEditor()
    {
        // The processor is told before the editor is destroyed; this is what turns the analysers
        // off, as the closing test checks.
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void run (juce::AudioBuffer<float> signal)
    {
        for (int start = 0; start < signal.getNumSamples(); start += 512)
        {
            // The block refers to the signal's own channel data from the given start, so the
            // signal must have 4 channels. The last block may be short, e.g. 8192 samples give 16
            // full blocks, never more than the 512 given to prepareToPlay.
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 4, start, juce::jmin (512, signal.getNumSamples() - start));
            process (processor, block);
        }
    }

    // The editor's and the graph's timers, once.
    void tick()
    {
        // Calling both callbacks by hand makes a test's redraws deterministic, with no message
        // loop needed.
        editor->timerCallback();
        editor->graph->timerCallback();
    }

    DragHandle& handle (int band) { return *editor->graph->handles[band]; }

    void drag (int band, juce::Point<float> by, juce::ModifierKeys mods = left)
    {
        auto& h = handle (band);
        // The press lands at the centre of the 10x10 handle, and the drag reports that point as
        // its mouse-down position.
        const juce::Point<float> centre (5.0f, 5.0f);
        h.mouseDown (lumo::test::mouseEvent (h, centre, mods));
        h.mouseDrag (lumo::test::mouseEvent (h, centre + by, mods, centre));
    }

    float parameter (const juce::String& id) { return lumo::test::getParameter (processor, id); }

    GandryAudioProcessor processor;
    std::unique_ptr<GandryAudioProcessorEditor> editor;
};

// Takes the log of 20 and of 1000, so 20 Hz maps to 0 and 20 kHz to 430, and subtracts half the
// 10-px handle. E.g. 250 Hz gives (5.5215 - 2.9957) / 6.9078 * 430 - 5 ≈ 152.2.
float expectedHandleX (float frequency) { return (std::log (frequency) - 2.9957323f) / 6.907755f * 430.0f - 5.0f; }
} // namespace

TEST (EqualiserEditor, LaysOutEveryPartAsSpecified)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getWidth(), 450);
    EXPECT_EQ (e.getHeight(), 500);

    // The editor is 450x500: a 430x220 graph, a 195-px tab area below it, then the master gain row
    // and the order display, with a 10-px margin.
    const std::pair<juce::Component*, Bounds> bounds[] {
        { e.graph.get(), { 10, 10, 430, 220 } }, { &e.tabs, { 10, 235, 430, 195 } },
        { &e.gainSlider, { 60, 435, 380, 25 } }, { &e.gainLabel, { 10, 435, 50, 25 } },
        { &e.chrome.orderDisplay, { 10, 465, 30, 30 } },
    };
    for (const auto& [component, expected] : bounds)
        EXPECT_EQ (component->getBounds(), expected) << component->getBounds().toString();
    EXPECT_EQ (e.graphArea, Bounds (10, 10, 430, 220));
    EXPECT_EQ (e.tabArea, Bounds (10, 235, 430, 195));

    EXPECT_EQ (e.tabs.getOrientation(), juce::TabbedButtonBar::TabsAtBottom);
    EXPECT_EQ (e.tabs.getTabBarDepth(), 30);
    ASSERT_EQ (e.tabs.getNumTabs(), 8);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (e.tabs.getTabNames()[k], juce::String (k + 1));
        // Tab backgrounds are fully transparent so the look-and-feel draws them.
        EXPECT_EQ (e.tabs.getTabBackgroundColour (k), customGrey.withAlpha (0.0f));
        EXPECT_EQ (e.tabs.getTabContentComponent (k), e.tabPages[k]);
    }

    // Every page, laid out from its place in the tab component.
    for (const int k : { 0, 7 })
    {
        // Selecting the tab makes the page current, so its bounds are set. Only the first and the
        // last page are checked.
        e.tabs.setCurrentTabIndex (k);
        const auto& page = *e.tabPages[k];
        EXPECT_EQ (page.getBounds(), Bounds (1, 1, 428, 164));
        // Three 41-px rows of label and slider, then a 31-px row shared by bypass and type. Every
        // row spans 11..419, e.g. 11 + 288 = 299 and 299 + 120 = 419.
        const std::pair<const juce::Component*, Bounds> controls[] {
            { &page.gainLabel, { 11, 1, 90, 41 } },       { &page.gainSlider, { 101, 1, 318, 41 } },
            { &page.frequencyLabel, { 11, 42, 90, 41 } }, { &page.frequencySlider, { 101, 42, 318, 41 } },
            { &page.qLabel, { 11, 83, 90, 41 } },         { &page.qSlider, { 101, 83, 318, 41 } },
            { &page.bypassToggle, { 11, 124, 288, 31 } }, { &page.typeBox, { 299, 124, 120, 31 } },
        };
        for (const auto& [control, expected] : controls)
            EXPECT_EQ (control->getBounds(), expected) << "page " << k << ": " << control->getBounds().toString();

        EXPECT_EQ (page.typeBox.getNumItems(), 7);
        EXPECT_EQ (page.typeBox.getItemText (2), "Peak/cut");
        // Item ids are one above their index, so id 3 is the third item, "Peak/cut".
        EXPECT_EQ (page.typeBox.getSelectedId(), 3);
        EXPECT_EQ (page.gainSlider.getTextValueSuffix(), " dB");
        EXPECT_EQ (page.frequencySlider.getTextValueSuffix(), " Hz");
        EXPECT_EQ (page.bypassToggle.getButtonText(), "Bypass");
        EXPECT_EQ (page.gainLabel.getText(), "Gain");
        EXPECT_EQ (&page.getLookAndFeel(), &page.lookAndFeel);
        EXPECT_EQ (&page.typeBox.getLookAndFeel(), &page.lookAndFeel);
    }

    EXPECT_EQ (&e.getLookAndFeel(), &e.chrome.lookAndFeel);
    EXPECT_EQ (&e.gainSlider.getLookAndFeel(), &e.chrome.lookAndFeel);

    // Each handle's centre on its band's frequency at 0 dB, in the middle of the graph.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (rig.handle (k).getBounds(), Bounds ((int) expectedHandleX (rig.parameter (ids::frequency (k))), 105, 10, 10)) << k;

    EXPECT_TRUE (e.gainSlider.getProperties().contains (LookKeys::fromCentre));
    EXPECT_TRUE (e.tabPages[3]->gainSlider.getProperties().contains (LookKeys::fromCentre));
    EXPECT_EQ (e.gainLabel.getText(), "Gain");
}

TEST (EqualiserEditor, NamesTheParameterBehindEachControl)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Index 0 is the master gain; band k's frequency, gain, Q, type and bypass follow at 1+5k to
    // 5+5k, e.g. band 2's Q is 13 and band 7's bypass is 40. The graph and the handles map to no
    // parameter and give -1.
    const std::pair<juce::Component*, int> cases[] {
        { &e.gainSlider, 0 },                    { &e.tabPages[0]->frequencySlider, 1 }, { &e.tabPages[0]->gainSlider, 2 },
        { &e.tabPages[2]->qSlider, 13 },         { &e.tabPages[3]->typeBox, 19 },        { &e.tabPages[7]->typeBox, 39 },
        { &e.tabPages[7]->bypassToggle, 40 },    { e.graph.get(), -1 },                  { &rig.handle (0), -1 },
    };
    for (const auto& [component, index] : cases)
        EXPECT_EQ (e.getControlParameterIndex (*component), index);

    // The index is the host's: it names the parameter behind the control.
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (rig.processor.getParameters()[19])->getParameterID(), ids::type (3));
}

TEST (EqualiserEditor, TheResponseShowsTheActiveBandsOnly)
{
    EditorRig rig;
    auto& p = rig.processor;
    // Band 4's coefficients are kept from prepareToPlay so the end of the test can show that the
    // editor's timer never redesigns them.
    const auto designedAtPrepare = p.getFilter (4).coefficients->coefficients;
    for (int k = 0; k < 8; ++k)
    {
        set (p, ids::gain (k), 12.0f);
        set (p, ids::bypass (k), 1.0f);
    }
    rig.tick();
    // With every band bypassed, their 12 dB gain is ignored and all 200 graph points read unity.
    EXPECT_EQ (p.getGraphMagnitudes(), std::vector<double> (200, 1.0));

    // A flat response is the middle line, and nothing else: no stray line from the corner.
    const auto& response = rig.editor->graph->responsePath;
    EXPECT_FALSE (response.isEmpty());
    // A zero-height box at y 110 from x 0 to 430 is a single level line. The start point rules out
    // a segment drawn from the origin.
    EXPECT_EQ (response.getBounds(), juce::Rectangle<float> (0.0f, 110.0f, 430.0f, 0.0f));
    EXPECT_EQ (response.getPointAlongPath (0.0f), juce::Point<float> (0.0f, 110.0f));

    set (p, ids::bypass (4), 0.0f);
    rig.tick();
    // Picks the graph frequency nearest 1 kHz, where band 4's boost peaks.
    const auto at1k = std::min_element (p.getGraphFrequencies().begin(), p.getGraphFrequencies().end(),
                                        [] (double a, double b) { return std::abs (a - 1000) < std::abs (b - 1000); })
                      - p.getGraphFrequencies().begin();
    // A 12 dB boost is 10^(12/20) ≈ 3.98 in linear gain.
    EXPECT_NEAR (p.getGraphMagnitudes()[(size_t) at1k], 3.98, 0.1);
    EXPECT_NEAR (p.getGraphMagnitudes().front(), 1.0, 0.01);
    // The path's top sits on the 12 dB level: 110 - 12 * 110 / 24 = 55.
    EXPECT_NEAR (rig.editor->graph->responsePath.getBounds().getY(), 110.0f - 12.0f * 110.0f / 24.0f, 0.5f);

    // The editor designs its own copy: the audio thread's filters are untouched by its timer.
    EXPECT_EQ (p.getFilter (4).coefficients->coefficients, designedAtPrepare);
}

TEST (EqualiserEditor, GraphMappingsAndLevels)
{
    EditorRig rig;
    const auto& g = *rig.editor->graph;

    struct Case
    {
        float value, expected;
    };
    // xForFrequency is logarithmic: the geometric middle, sqrt(20 * 20000) ≈ 632.46 Hz, falls at
    // 215, and 1 Hz falls left of the graph at about -186.5.
    for (const auto& c : { Case { 20, 0 }, Case { 20000, 430 }, Case { 632.455532f, 215 }, Case { 1, -186.485f } })
        EXPECT_NEAR (g.xForFrequency (c.value), c.expected, 0.01f) << c.value;
    // Gain runs linearly from +24 dB at the top to -24 dB at the bottom, 110/24 px per dB; e.g. 6
    // dB gives 110 - 27.5 = 82.5.
    for (const auto& c : { Case { 24, 0 }, Case { -24, 220 }, Case { 0, 110 }, Case { 6, 82.5f } })
        EXPECT_NEAR (g.yForGain (c.value), c.expected, 1e-4f) << c.value;
    // Spectrum level is 2.75 px per dB below 0, and it is not clamped: -160.2 dB gives 440.55,
    // beyond the graph's 220.
    for (const auto& c : { Case { 0, 0 }, Case { -80, 220 }, Case { -10, 27.5f }, Case { -160.2f, 440.55f } })
        EXPECT_NEAR (g.yForSpectrumLevel (c.value), c.expected, 1e-3f) << c.value;
    // levelDb is 20·log10 with a floor of -100. A zero, a negative, NaN or 1e-9 (which would be
    // -180) all give -100.
    for (const auto& c : { Case { 1, 0 }, Case { 10, 20 }, Case { 0, -100 }, Case { 1e-9f, -100 }, Case { -1, -100 },
                           Case { std::numeric_limits<float>::quiet_NaN(), -100 } })
        EXPECT_NEAR (EqGraph::levelDb (c.value), c.expected, 1e-4f) << c.value;
}

TEST (EqualiserEditor, SpectraAreDrawnOnlyOnceTheRateIsKnown)
{
    EditorRig unprepared (false);
    // The audio runs but no spectrum is drawn, since there is no rate to place the bins; the
    // response still draws.
    unprepared.run (noise (4, 8192));
    unprepared.tick();
    EXPECT_TRUE (unprepared.editor->graph->inputSpectrumPath.isEmpty());
    EXPECT_TRUE (unprepared.editor->graph->outputSpectrumPath.isEmpty());
    EXPECT_FALSE (unprepared.editor->graph->responsePath.isEmpty());

    EditorRig rig;
    auto& p = rig.processor;
    rig.run (sines (8192, 3000.0f, 48000.0));
    rig.tick();
    // Bin 64 lies at 64 * 48000 / 1024 = 3000 Hz, the tone's frequency, so both analysers read
    // above their floor there.
    EXPECT_GT (p.getInputSpectrum()[64], -100.0f);
    EXPECT_GT (p.getOutputSpectrum()[64], -100.0f);

    // Bin 0 lies left of the graph, at the place of 1 Hz; bin 1023 far right of it.
    const auto spectrum = rig.editor->graph->inputSpectrumPath.getBounds();
    EXPECT_NEAR (spectrum.getX(), rig.editor->graph->xForFrequency (1.0f), 0.01f);
    // Bin k is drawn at k * rate / 1024, so bin 1023 sits near 47953 Hz, far right of the graph's
    // 430.
    EXPECT_NEAR (spectrum.getRight(), rig.editor->graph->xForFrequency (1023.0f * 48000.0f / 1024.0f), 0.01f);
}

// The graph strokes its spectra less the segments wholly beyond one side:
// jagged paths that leave the graph on every side and come back draw the
// same pixels on it either way, at every scale, in both stroke widths.
TEST (EqualiserEditor, SpectraLessTheirSegmentsOffTheGraphDrawTheSamePixels)
{
    const juce::Rectangle<int> graph (0, 0, 200, 100);
    // The fixed seed makes the path, and so the result, the same on each run.
    juce::Random random (7);
    juce::Path jagged;
    jagged.startNewSubPath (-60.0f, 50.0f);
    for (int k = 1; k < 1500; ++k)
    {
        // Sweeps right to far beyond the edge, its level wandering past the top and the bottom.
        const auto x = -60.0f + 0.2f * (float) k;
        // x runs from -60 to about 240, past the right edge at 200, while y swings about ±100
        // around 50, past both 0 and 100.
        const auto y = 50.0f + 90.0f * std::sin (0.013f * (float) k) + 20.0f * (random.nextFloat() - 0.5f);
        jagged.lineTo (x, y);
    }
    jagged.lineTo (100.0f, 130.0f); // back across the bottom edge, from far right
    jagged.lineTo (-30.0f, -30.0f); // from below, beyond the corner

    juce::Path kept;
    // The rectangle is widened by 4 px, more than half of the wider 2-px stroke, so segments that
    // touch the graph keep their whole stroke.
    EqGraph::keepSegmentsNear (jagged, graph.toFloat().expanded (4.0f), kept);
    EXPECT_LT (kept.getLength(), 0.5f * jagged.getLength()); // most of it lies off the graph

    const auto draw = [&graph] (const juce::Path& path, float scale, float width)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) graph.getWidth() * scale),
                           juce::roundToInt ((float) graph.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::red);
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved));
        return image;
    };
    for (const auto scale : { 1.0f, 1.5f, 2.0f })
        for (const auto width : { 1.25f, 2.0f })
            EXPECT_TRUE (lumo::test::sameImages (draw (kept, scale, width), draw (jagged, scale, width))) << scale << ", " << width;
}

TEST (EqualiserEditor, ClosingStopsTheAnalysersAndTheNextEditorStartsFromTheFloor)
{
    EditorRig rig;
    auto& p = rig.processor;
    EXPECT_TRUE (p.readings().analysersEnabled);
    EXPECT_NEAR (p.readings().inputAnalyser.getTimeConstant(), 0.2f, 1e-6f);

    const auto tone = sines (2048, 3000.0f, 48000.0);
    // 80 rounds of 2048 samples give the analyser many frames to settle on the steady tone.
    for (int i = 0; i < 80; ++i)
    {
        rig.run (tone);
        rig.tick();
    }
    const auto settled = p.getInputSpectrum()[64];
    EXPECT_NEAR (settled, 0.0f, 0.5f);

    rig.closeEditor();
    EXPECT_FALSE (p.readings().analysersEnabled);
    rig.run (tone);
    // Once the editor is closed, audio no longer fills a frame, even with a full tone.
    EXPECT_FALSE (p.readings().inputAnalyser.isFrameReady()) << "nothing is captured without an editor";

    // With no audio the spectra keep their last frame; the first new frame is smoothed against -100.
    rig.openEditor();
    rig.tick();
    // Reopening and ticking with no new audio leaves the old value in place.
    EXPECT_EQ (p.getInputSpectrum()[64], settled);
    rig.run (sines (4096, 3000.0f, 48000.0));
    rig.tick();
    const auto a = p.readings().inputAnalyser.getSmoothing();
    // The new frame reads about 0 dB at the tone, so smoothing against -100 leaves a*0 +
    // (1-a)*(-100).
    EXPECT_NEAR (p.getInputSpectrum()[64], (1.0f - a) * -100.0f, 0.1f);
}

TEST (EqualiserEditor, HandlesDragFrequencyGainAndQWithinTheirLimits)
{
    EditorRig rig;
    struct Case
    {
        juce::Point<float> by;
        juce::ModifierKeys mods;
        juce::String (*parameter) (int band);
        float expected;
    };
    const Case cases[] {
        { { -1000, 0 }, left, ids::frequency, 20.0f }, { { 1000, 0 }, left, ids::frequency, 20000.0f },
        { { 0, -1000 }, left, ids::gain, 24.0f },      { { 0, 1000 }, left, ids::gain, -24.0f },
        { { 0, -220 }, leftCtrl, ids::q, 24.0f },      { { 0, 220 }, leftCtrl, ids::q, 0.1f },
        { { 0, -22 }, leftCtrl, ids::q, 3.4f },
    };

    for (const auto& c : cases)
    {
        // A fresh rig for each case starts every drag from band 2's defaults.
        EditorRig fresh;
        fresh.drag (2, c.by, c.mods);
        const auto id = c.parameter (2);
        // Drags of 1000 px overshoot both ends; the parameters stop at their limits (20 Hz-20 kHz,
        // ±24 dB, Q 0.1-24).
        EXPECT_NEAR (fresh.parameter (id), c.expected, 1e-3f * std::abs (c.expected)) << id << " " << c.by.toString();
        if (c.mods.isCtrlDown())
        {
            // Band 2's default frequency is 250 Hz, and a Ctrl drag must not move it.
            EXPECT_NEAR (fresh.parameter (ids::frequency (2)), 250.0f, 1e-2f) << "a Q drag leaves the handle in place";
        }
    }

    // A drag to the middle of the graph: 632 Hz, 0 dB.
    const auto x = expectedHandleX (250.0f);
    // The handle's left edge is at (int) 152.2 = 152, its centre at 157. Moving it by 215 - 5 -
    // 152 = 58 puts the centre on the graph's middle, 632.46 Hz, with no vertical move, so the
    // gain stays 0 dB.
    rig.drag (2, { 215.0f - 5.0f - (float) (int) x, 0.0f });
    EXPECT_NEAR (rig.parameter (ids::frequency (2)), 632.46f, 0.5f);
    EXPECT_NEAR (rig.parameter (ids::gain (2)), 0.0f, 1e-3f);

    // A double click resets the gain only.
    rig.drag (2, { 0.0f, -40.0f });
    const auto q = rig.parameter (ids::q (2));
    // The last argument is the click count, 2 for a double click.
    rig.handle (2).mouseDoubleClick (lumo::test::mouseEvent (rig.handle (2), { 5, 5 }, left, {}, 2));
    EXPECT_EQ (rig.parameter (ids::gain (2)), 0.0f);
    EXPECT_NEAR (rig.parameter (ids::frequency (2)), 632.46f, 0.5f);
    EXPECT_EQ (rig.parameter (ids::q (2)), q);
}

TEST (EqualiserEditor, AClickOnAHandleBringsItsPageToTheFront)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.tabs.setCurrentTabIndex (0);

    // A press alone, with no drag, is enough to select the band.
    rig.handle (5).mouseDown (lumo::test::mouseEvent (rig.handle (5), { 5, 5 }, left));
    EXPECT_EQ (e.tabs.getCurrentTabIndex(), 5);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (rig.handle (k).isSelected(), k == 5);

    // The tab bar leads to the same page.
    e.tabs.setCurrentTabIndex (2);
    EXPECT_TRUE (rig.handle (2).isSelected());
    EXPECT_EQ (e.tabs.getCurrentContentComponent(), e.tabPages[2]);
}

TEST (EqualiserEditor, HandlesFollowTheParametersAndAStateRestore)
{
    EditorRig rig;
    auto& p = rig.processor;

    // A change from elsewhere reaches the handle through the parameter tree.
    set (p, ids::frequency (6), 20000.0f);
    // 20 kHz maps to 430, so the handle's left edge should reach 425. The change arrives
    // asynchronously, so the message loop is pumped for up to 3000 ms.
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.handle (6).getX() == 425; }, 3000)) << rig.handle (6).getX();

    // A restore on a host thread moves the handles too.
    GandryAudioProcessor other;
    set (other, ids::frequency (1), 4000.0f);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    // The restore runs on its own thread, as a host's might. Joining before the checks makes its
    // effect on the parameters certain; the handle still needs the message loop to catch up.
    std::thread host ([&] { p.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    EXPECT_NEAR (rig.parameter (ids::frequency (1)), 4000.0f, 0.1f);
    // For 4000 Hz this is about 324.8, truncated to 324.
    const auto x = (int) expectedHandleX (4000.0f);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.handle (1).getX() == x; }, 3000)) << rig.handle (1).getX() << ", not " << x;

    // Dragging still moves the restored parameters.
    rig.drag (1, { -1000.0f, 0.0f });
    EXPECT_NEAR (rig.parameter (ids::frequency (1)), 20.0f, 1e-3f);
    rig.tick();
    // 20 Hz maps to 0, so the handle's left edge is at -5.
    EXPECT_EQ (rig.handle (1).getX(), -5);
}

// A host saves and restores on a thread of its own while the user drags the
// handles and the editor reads them: nothing on the message thread may reach
// the tree that a restore replaces (the sanitizer build reports it).
TEST (EqualiserEditor, HandlesDragWhileAHostThreadSavesAndRestores)
{
    EditorRig rig;
    auto& p = rig.processor;
    GandryAudioProcessor other;
    set (other, ids::frequency (1), 4000.0f);
    juce::MemoryBlock states[2];
    other.getStateInformation (states[0]);
    p.getStateInformation (states[1]);

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    std::thread host ([&] {
        while (! stop)
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            // Restores alternate between the other processor's state (band 1 at 4000 Hz) and this
            // processor's starting state, each preceded by a save.
            const auto& state = states[restores % 2];
            p.setStateInformation (state.getData(), (int) state.getSize());
            ++restores;
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        // Each round drags a different band by -20..20 px and -15..15 px; every fifth round is a
        // Ctrl (Q) drag.
        rig.drag (round % 8, { (float) (round % 41) - 20.0f, (float) (round % 31) - 15.0f }, round % 5 == 0 ? leftCtrl : left);
        for (int i = 0; i < 41; ++i)
            EXPECT_TRUE (std::isfinite ((double) p.parameterValue (i).getValue())) << i;
        // Two milliseconds of message loop let the asynchronous handle updates run between drags.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    stop = true;
    host.join();
    // More than 10 restores shows that the host thread actually overlapped the drags.
    EXPECT_GT (restores.load(), 10);
}

TEST (EqualiserEditor, SlidersShowAtMostOneDecimal)
{
    EditorRig rig;
    auto& page = *rig.editor->tabPages[0];

    struct Case
    {
        juce::Slider& slider;
        double value;
        const char* text;
    };
    Slider_1dp whole;
    // With a whole-number step the text shows no decimal, as the "3" case checks.
    whole.setRange (0.0, 10.0, 1.0);
    const Case cases[] {
        { page.frequencySlider, 1000.0, "1000.0 Hz" }, { page.gainSlider, 0.05, "0 dB" },  { page.gainSlider, -0.1, "0 dB" },
        { page.gainSlider, -3.27, "-3.3 dB" },         { page.qSlider, 0.7071, "0.7" },     { page.qSlider, 0.1, "0" },
        { whole, 3.0, "3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.slider.getTextFromValue (c.value), c.text) << c.value;
}

TEST (EqualiserEditor, WritesSnapshotsOfItsMainStates)
{
    EditorRig rig;
    auto& p = rig.processor;
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoEqualizer_editor.png"));

    // Bands shaped, audio running, band 4's page in front.
    set (p, ids::type (0), BandDesigner::highPass);
    set (p, ids::frequency (0), 40.0f);
    set (p, ids::type (2), BandDesigner::lowShelf);
    set (p, ids::gain (2), 4.0f);
    set (p, ids::gain (4), -9.0f);
    set (p, ids::q (4), 3.0f);
    set (p, ids::type (6), BandDesigner::highShelf);
    set (p, ids::gain (6), 6.0f);
    set (p, ids::type (7), BandDesigner::lowPass);
    set (p, ids::frequency (7), 16000.0f);
    set (p, ids::bypass (5), 1.0f);
    juce::Random random (3);
    // A one-pole recursion over uniform noise gives a low-heavy signal. The fixed seed keeps the
    // snapshot repeatable.
    const auto pink = lumo::test::makeBuffer (4, 48000, [&, last = 0.0f] (int, int) mutable {
        last = 0.97f * last + 0.1f * (random.nextFloat() - 0.5f);
        return last;
    });
    for (int i = 0; i < 4; ++i)
    {
        rig.run (pink);
        rig.tick();
    }
    rig.handle (4).mouseDown (lumo::test::mouseEvent (rig.handle (4), { 5, 5 }, left));
    // Ticks until band 2's 4 dB shelf has lifted its handle above the 0 dB row at 105, so the
    // snapshot shows the bands in place.
    ASSERT_TRUE (lumo::test::pumpUntil ([&] { rig.tick(); return rig.handle (2).getY() < 105; }, 3000));
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoEqualizer_editor_bands.png"));

    // The type selector of a page.
    rig.editor->tabs.setCurrentTabIndex (6);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoEqualizer_editor_high_shelf.png"));
}
