/*
 * Tests the decoder editor and its HRTF panel without a running host. Each test builds an
 * EditorRig, which holds a processor and the editor it creates. Tests call timerCallback by hand
 * to refresh what the timers would show. Where a click, a parameter change or a worker result
 * reaches the UI through the message queue, they pump the message loop with
 * Vst3TestHost::pumpUntil under a time limit. User sets are written as filter or SOFA files
 * through the support helpers, mostly before the rig is built. Several tests also save gallery
 * snapshots of the editor.
 */
#include "DecoderTestSupport.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"
#include "decoder/PluginEditor.h"

#include <sys/stat.h>

using namespace decodertest;
using lumo::test::Vst3TestHost;

namespace
{
// Owns a processor and the editor it creates, so each test starts from fresh state and tears both
// down at the end of its scope.
struct EditorRig
{
    EditorRig()
    {
        // createEditor returns a base-class pointer; dynamic_cast yields null if the editor is of
        // another type, which the first test catches with ASSERT_NE.
        editor = std::unique_ptr<MorvaneAudioProcessorEditor> (
            dynamic_cast<MorvaneAudioProcessorEditor*> (processor.createEditor()));
    }
    // The editor goes first, while the processor it was created from still exists; declaring
    // editor after processor gives the same order on destruction.
    ~EditorRig() { editor.reset(); }

    MorvaneAudioProcessor processor;
    std::unique_ptr<MorvaneAudioProcessorEditor> editor;
};

// The leading space lets a status line read as a set name followed by this text; with an empty
// name the line starts with the space.
const juce::String missingText = " not available for order 1. Output silenced. Reload .sofa file or load another HRTF.";

// Counts the pixels of a snapshot that carry the pictogram's colour.
int bluePixels (juce::Component& c)
{
    // Snapshot at scale 1.0 of the component's own bounds, so the pixel count does not depend on
    // display scaling.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getRed() > 0xc0)
                ++count;
    return count;
}
} // namespace

TEST (DecoderEditor, LaysOutItsWidgets)
{
    EditorRig rig;
    ASSERT_NE (rig.editor, nullptr);
    auto& e = *rig.editor;
    // Editor is 375 by 200. Left panel: x 10 to 290. Right panel: x 300 to 365, leaving a 10 px
    // margin. Both panels are 150 high, from y 10 to 160.
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 375, 200));
    EXPECT_EQ (e.leftPanelArea, juce::Rectangle<int> (10, 10, 280, 150));
    EXPECT_EQ (e.rightPanelArea, juce::Rectangle<int> (300, 10, 65, 150));
    // The right panel's 150 px splits into a 130 px slider above a 20 px label.
    EXPECT_EQ (e.gainLabel.getBounds(), juce::Rectangle<int> (300, 140, 65, 20));
    EXPECT_EQ (e.gainSlider.getBounds(), juce::Rectangle<int> (300, 10, 65, 130));
    // Method box and image sit 5 px inside the left panel. The image fills the rest below the box,
    // from y 50 to 160.
    EXPECT_EQ (e.methodBox.getBounds(), juce::Rectangle<int> (15, 15, 270, 35));
    EXPECT_EQ (e.methodImage.getBounds(), juce::Rectangle<int> (15, 50, 270, 110));
    EXPECT_EQ (e.sampleRateWarning.getBounds(), juce::Rectangle<int> (15, 50, 270, 20));
    EXPECT_EQ (e.hrtfWarning.getBounds(), juce::Rectangle<int> (15, 70, 270, 50));
    EXPECT_EQ (e.hrtfButton.getBounds(), juce::Rectangle<int> (235, 130, 50, 25));
    EXPECT_EQ (e.currentHrtfLabel.getBounds(), juce::Rectangle<int> (15, 138, 270, 20));
    // Order display sits 5 px below the panels: 10 + 150 + 5 = 165.
    EXPECT_EQ (e.chrome.orderDisplay.getBounds(), juce::Rectangle<int> (10, 165, 30, 30));
    // The HRTF panel covers the whole editor but starts hidden.
    EXPECT_EQ (e.hrtfManager->getBounds(), e.getLocalBounds());
    EXPECT_FALSE (e.hrtfManager->isVisible());

    // Only the gain slider maps to a host parameter, index 1; the selector and button report -1.
    EXPECT_EQ (e.getControlParameterIndex (e.gainSlider), 1);
    EXPECT_EQ (e.getControlParameterIndex (e.methodBox), -1);
    EXPECT_EQ (e.getControlParameterIndex (e.hrtfButton), -1);

    EXPECT_EQ (e.methodBox.getNumItems(), 4);
    EXPECT_EQ (e.methodBox.getItemText (0), "Cardioid decode");
    EXPECT_EQ (e.methodBox.getItemText (3), "Binaural");
    // ComboBox ids count from 1, so id 4 is item index 3, the "Binaural" entry.
    EXPECT_EQ (e.methodBox.getSelectedId(), 4) << "the default method is binaural";
    EXPECT_EQ (e.gainSlider.getTextFromValue (-6.0), "-6.0 dB");
}

TEST (DecoderEditor, MethodSelectorAndBinauralControls)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // 48 kHz is a supported rate, so no sample-rate warning interferes here.
    rig.processor.prepareToPlay (48000.0, 256);

    // A synchronous notification runs the selector's listener before the next line, so the
    // processor already holds the new method.
    e.methodBox.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.readings().currentMethod.load(), DecodingMethod::cardioid);
    EXPECT_FLOAT_EQ (rig.processor.getValueTreeState().getRawParameterValue (DecoderParameterIDs::method)->load(), 0.0f);
    // Runs the timer's refresh now: the HRTF controls show only for the binaural method, and the
    // pictogram follows the method.
    e.timerCallback();
    EXPECT_FALSE (e.hrtfButton.isVisible());
    EXPECT_FALSE (e.currentHrtfLabel.isVisible());
    EXPECT_EQ (e.methodImage.method, DecodingMethod::cardioid);

    e.methodBox.setSelectedItemIndex (3, juce::sendNotificationSync);
    e.timerCallback();
    EXPECT_TRUE (e.hrtfButton.isVisible());
    EXPECT_TRUE (e.currentHrtfLabel.isVisible());
    EXPECT_EQ (e.currentHrtfLabel.getText(), "Current HRTF: \nGoogle Resonance (YouTube360)");

    // Host automation moves the selector, which writes the processor's method too.
    setParameter (rig.processor, DecoderParameterIDs::method, 2.0f);
    // The parameter change reaches the selector asynchronously, so the loop is pumped for up to 2
    // s until index 2 (uhjFir) is selected.
    Vst3TestHost::pumpUntil ([&] { return e.methodBox.getSelectedItemIndex() == 2; }, 2000);
    EXPECT_EQ (rig.processor.readings().currentMethod.load(), DecodingMethod::uhjFir);
}

TEST (DecoderEditor, Warnings)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Before prepareToPlay the processor reports 44100 Hz, which is an unsupported rate.
    e.timerCallback();
    EXPECT_TRUE (e.sampleRateWarning.isVisible());
    EXPECT_EQ (e.sampleRateWarning.getText(), "Sample rate 44100 Hz is not supported!");

    // 22050 Hz is unsupported too; the text carries whichever rate the processor was last prepared
    // with.
    rig.processor.prepareToPlay (22050.0, 256);
    e.timerCallback();
    EXPECT_EQ (e.sampleRateWarning.getText(), "Sample rate 22050 Hz is not supported!");

    // Names a set that does not exist, so preparing at 48 kHz leaves no HRTF loaded.
    rig.processor.stateProperties().set (DecoderStateKeys::currentHRTF, "nothing here");
    rig.processor.prepareToPlay (48000.0, 256);
    e.timerCallback();
    EXPECT_FALSE (e.sampleRateWarning.isVisible());
    EXPECT_TRUE (e.hrtfWarning.isVisible());
    // The editor's wording differs from the panel's missingText; both name order 1.
    EXPECT_EQ (e.hrtfWarning.getText(),
               "HRTF is not available for order 1. Output silenced. Please reload .sofa file to generate HRTF.");

    setParameter (rig.processor, DecoderParameterIDs::method, 1.0f);
    // One processed block lets the processor apply the method parameter before the timer reads it.
    process (rig.processor, impulseOn (0, 16), 16);
    e.timerCallback();
    EXPECT_FALSE (e.hrtfWarning.isVisible()) << "only the binaural method warns";
}

// A set whose file is refused is told as a missing set is, in the editor and
// in the HRTF panel.
TEST (DecoderEditor, RefusedSetIsToldAsMissing)
{
    // Each hostile set name gets a fresh rig. The watchdog fails the test if preparing with it
    // takes more than 10 s.
    for (const auto& set : makeHostileSets (48000))
    {
        Watchdog watchdog ("preparing with the set " + set.quoted(), 10000);
        EditorRig rig;
        rig.processor.stateProperties().set (DecoderStateKeys::currentHRTF, set);
        rig.processor.prepareToPlay (48000.0, 256);
        rig.editor->timerCallback();
        EXPECT_TRUE (rig.editor->hrtfWarning.isVisible()) << set;
        EXPECT_EQ (rig.editor->hrtfWarning.getText(),
                   "HRTF is not available for order 1. Output silenced. Please reload .sofa file to generate HRTF.");
        auto& panel = *rig.editor->hrtfManager;
        panel.timerCallback();
        EXPECT_TRUE (panel.statusLabel.isVisible()) << set;
        // The panel's status is the stored set name followed by missingText.
        EXPECT_EQ (panel.statusLabel.getText(), set + missingText);
    }
}

TEST (DecoderEditor, DrawsEveryMethodsPictogram)
{
    // The panel's picture shows one converted set beside the built-in one.
    lumo::test::ScopedTemporaryHome home;
    // One user set for order 1 at 48 kHz: four single-sample channels, written under the temporary
    // home so the picture is repeatable.
    writeWav (HrtfSets::userFilterFile ("Studio Head", 1, 48000), { { 0.5f }, { 0.1f }, { 0.1f }, { 0.1f } }, 48000);
    EditorRig rig;
    rig.processor.prepareToPlay (48000.0, 256);
    auto& image = rig.editor->methodImage;
    // Clearing the optional method leaves the pictogram blank, which gives the zero-pixel
    // baseline.
    image.method.reset();
    EXPECT_EQ (bluePixels (image), 0);
    const char* names[] = { "cardioid", "uhj_iir", "uhj_fir", "binaural" };
    for (int method = 0; method < 4; ++method)
    {
        setParameter (rig.processor, DecoderParameterIDs::method, (float) method);
        // The block applies the parameter, and the timer then passes the method to the image,
        // which must draw over 100 matching pixels.
        process (rig.processor, impulseOn (0, 16), 16);
        rig.editor->timerCallback();
        EXPECT_GT (bluePixels (image), 100) << method;
        EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, juce::String ("LumoMonitor_editor_") + names[method] + ".png"));
    }

    rig.editor->hrtfManager->setVisible (true);
    rig.editor->hrtfManager->hrtfList.selectRow (0);
    rig.editor->hrtfManager->timerCallback();
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoMonitor_hrtf_panel.png"));
    // The busy overlay is shown by hand, since no conversion is running.
    rig.editor->hrtfManager->pleaseWait.setVisible (true);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoMonitor_hrtf_panel_busy.png"));
}

TEST (DecoderEditor, SnapshotKeyWritesThreeImages)
{
    EditorRig rig;
    // Alt+Shift+S is not handled; only Alt+S alone writes the snapshots.
    EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier, 0)));
    EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::altModifier, 0)));
    // The three images land in a PluginScreenshots folder on the user's desktop.
    const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("PluginScreenshots");
    for (const char* name : { "LumoMonitor_2.png", "LumoMonitor_4.png", "LumoMonitor_8.png" })
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
}

TEST (HrtfPanel, ListsTheUserSetsThenTheBuiltInSet)
{
    writeWav (HrtfSets::userFilterFile ("Panel Listed", 1, 48000), { { 0.5f }, { 0.1f }, { 0.1f }, { 0.1f } }, 48000);
    // A set folder with no filter files, which the panel must skip.
    HrtfSets::userSetFolder ("Panel Empty").createDirectory();

    EditorRig rig;
    auto& panel = *rig.editor->hrtfManager;
    // User sets come first; the built-in set is always the last row.
    EXPECT_EQ (panel.hrtfNames[panel.hrtfNames.size() - 1], "Google Resonance (YouTube360)");
    EXPECT_TRUE (panel.hrtfNames.contains ("Panel Listed"));
    EXPECT_FALSE (panel.hrtfNames.contains ("Panel Empty")) << "a folder without filter files is no set";
    EXPECT_EQ (panel.hrtfList.getModel()->getNumRows(), panel.hrtfNames.size());

    // Panel layout within 375 by 200: the list and buttons are inset 30 px, 375 - 60 = 315 wide.
    // Load takes 157 px and Use 158, which sum to 315.
    EXPECT_EQ (panel.hrtfList.getBounds(), juce::Rectangle<int> (30, 30, 315, 100));
    EXPECT_EQ (panel.loadButton.getBounds(), juce::Rectangle<int> (30, 135, 157, 25));
    EXPECT_EQ (panel.useButton.getBounds(), juce::Rectangle<int> (187, 135, 158, 25));
    EXPECT_EQ (panel.statusLabel.getBounds(), juce::Rectangle<int> (30, 160, 315, 35));
    // The busy overlay is centred: (375 - 225) / 2 = 75 and (200 - 80) / 2 = 60.
    EXPECT_EQ (panel.pleaseWait.getBounds(), juce::Rectangle<int> (75, 60, 225, 80));

    // The editor's button shows the panel over everything, its X hides it.
    rig.editor->hrtfButton.triggerClick();
    // Clicks are delivered through the message loop, so visibility is awaited rather than checked
    // at once.
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return panel.isVisible(); }, 2000));
    panel.closeButton.triggerClick();
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! panel.isVisible(); }, 2000));
}

TEST (HrtfPanel, UseHrtfLoadsTheSelectedSet)
{
    writeWav (HrtfSets::userFilterFile ("Panel Use", 1, 48000), { { 0.25f }, { 0.0f }, { 0.0f }, { 0.0f } }, 48000);
    EditorRig rig;
    rig.processor.prepareToPlay (48000.0, 256);
    auto& panel = *rig.editor->hrtfManager;
    panel.timerCallback();
    // A loaded built-in set at 48 kHz leaves the status line hidden.
    EXPECT_FALSE (panel.statusLabel.isVisible());

    // Nothing selected: the empty name, which no set has.
    panel.useButton.triggerClick();
    // Loading happens off the click, so the flag is polled until it drops.
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! rig.processor.readings().hrtfAvailable.load(); }, 2000));
    EXPECT_EQ (rig.processor.stateProperties().get (DecoderStateKeys::currentHRTF).toString(), "");
    panel.timerCallback();
    EXPECT_TRUE (panel.statusLabel.isVisible());
    // With an empty set name, the status line is missingText alone.
    EXPECT_EQ (panel.statusLabel.getText(), missingText);

    panel.hrtfList.selectRow (panel.hrtfNames.indexOf ("Panel Use"));
    EXPECT_EQ (panel.selectedHrtf, "Panel Use");
    panel.useButton.triggerClick();
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return rig.processor.readings().hrtfAvailable.load(); }, 2000));
    EXPECT_EQ (rig.processor.stateProperties().get (DecoderStateKeys::currentHRTF).toString(), "Panel Use");
    // Polls processed impulse responses until output sample 0 equals 0.25, the first channel's
    // single filter tap written above. That shows the new set is in use.
    const auto out = impulseResponseWhen (rig.processor, 0, 64, 64, [] (const auto& o) { return std::abs (o.getSample (0, 0) - 0.25f) < 1e-6f; });
    EXPECT_NEAR (out.getSample (0, 0), 0.25f, 1e-6f);

    // The built-in set by its exact name, then a missing set's status line.
    panel.hrtfList.selectRow (panel.hrtfNames.size() - 1);
    panel.useButton.triggerClick();
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return rig.processor.stateProperties().get (DecoderStateKeys::currentHRTF).toString() == rig.processor.defaultHRTFName; }, 2000));
    EXPECT_TRUE (rig.processor.readings().hrtfAvailable.load());
    // Unloads by asking for a set that does not exist, then stores the built-in name again. The
    // status line thus names the stored set, while availability follows what was loaded.
    rig.processor.loadSHHRTF ("missing set");
    rig.processor.stateProperties().set (DecoderStateKeys::currentHRTF, rig.processor.defaultHRTFName);
    EXPECT_FALSE (rig.processor.readings().hrtfAvailable.load());
    panel.timerCallback();
    EXPECT_EQ (panel.statusLabel.getText(), "Google Resonance (YouTube360)" + missingText);
}

// A host saves and restores from a thread of its own while the user picks
// sets in the panel, the editor's timer shows the current one and the worker
// records a converted file: the state's extra properties are read and written
// on three threads at once. They used to live in the tree that a restore
// replaces, written and read without the state calls' lock; the sanitizer
// build must report nothing.
TEST (HrtfPanel, StateCallsFromAHostThreadWhileThePanelIsUsed)
{
    const juce::StringArray sets { "Host Race A", "Host Race B" };
    for (const auto& set : sets)
        writeWav (HrtfSets::userFilterFile (set, 1, 48000), { { 0.25f }, { 0.0f }, { 0.0f }, { 0.0f } }, 48000);
    const auto h = std::vector<float> { 0.5f, 0.25f, -0.1f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f };
    // A SOFA file whose conversion runs on the worker during the race, so the worker writes state
    // too.
    const auto sofa = writeSofa (scratchFolder().getChildFile ("race").getChildFile ("Raced.sofa"), octahedron (h, h));

    EditorRig rig;
    auto& processor = rig.processor;
    auto& editor = *rig.editor;
    auto& panel = *editor.hrtfManager;
    processor.prepareToPlay (48000.0, 256);
    processor.requestSofaConversion (sofa);

    std::atomic<bool> hostDone { false };
    std::atomic<int> hostRounds { 0 };
    // Host thread: saves and restores state in a loop until told to stop, counting rounds.
    std::thread host ([&]
                      {
                          juce::MemoryBlock block;
                          while (! hostDone)
                          {
                              block.reset();
                              processor.getStateInformation (block);
                              processor.setStateInformation (block.getData(), (int) block.getSize());
                              ++hostRounds;
                          }
                      });

    // Posts a marker and pumps until it runs, so messages queued before it, such as a Use click's
    // work, have been handled.
    const auto drain = []
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        Vst3TestHost::pumpUntil ([done] { return done->load(); }, 5000);
    };
    // 300 rounds alternate between the two sets by round % 2, each refreshing both timers on the
    // message thread.
    for (int round = 0; round < 300; ++round)
    {
        panel.hrtfList.selectRow (panel.hrtfNames.indexOf (sets[round % 2]));
        panel.useButton.triggerClick();
        drain();
        editor.timerCallback();
        panel.timerCallback();
    }
    hostDone = true;
    host.join();
    std::printf ("the host saved and restored %d times meanwhile\n", hostRounds.load());
    // At least one host round must have overlapped the panel's use.
    EXPECT_GT (hostRounds.load(), 0);

    // What the user did last is what the host saves next.
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! processor.isThreadRunning(); }, 20000));
    panel.hrtfList.selectRow (panel.hrtfNames.indexOf (sets[1]));
    panel.useButton.triggerClick();
    drain();
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentHRTF"), sets[1]);
    // The saved XML carries both state attributes; only currentHRTF depends on the pick.
    EXPECT_EQ (xml->getStringAttribute ("defaultHRTF"), "1");
    editor.timerCallback();
    EXPECT_EQ (editor.currentHrtfLabel.getText(), "Current HRTF: \n" + sets[1]);
}

// A conversion as the panel sees it: busy while converting, the Load button
// off, then the new set listed at the end and the worker stopped.
TEST (HrtfPanel, ListsAConvertedSetAndStopsTheWorker)
{
    const auto h = std::vector<float> { 0.5f, 0.25f, -0.1f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f };
    const auto file = writeSofa (scratchFolder().getChildFile ("panel").getChildFile ("MySet.sofa"), octahedron (h, h));
    EditorRig rig;
    auto& panel = *rig.editor->hrtfManager;
    auto& processor = rig.processor;

    // Converts without prepareToPlay. The panel's timer must turn Load off while the worker runs.
    processor.requestSofaConversion (file);
    panel.timerCallback();
    EXPECT_FALSE (panel.loadButton.isEnabled());
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! processor.isThreadRunning(); }, 20000));
    // Once the worker stops, the converted set is appended as the last row, Load is on again and
    // the overlay is hidden.
    EXPECT_EQ (panel.hrtfNames[panel.hrtfNames.size() - 1], "MySet");
    EXPECT_TRUE (panel.loadButton.isEnabled());
    EXPECT_FALSE (panel.pleaseWait.isVisible());
    EXPECT_FALSE (processor.isSofaFinished());

    // The same name in other letters adds no second row; a failed conversion adds none.
    const auto again = writeSofa (scratchFolder().getChildFile ("panel2").getChildFile ("myset.sofa"), octahedron (h, h));
    // Same name with different letter case; the row count must not grow.
    processor.requestSofaConversion (again);
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! processor.isThreadRunning(); }, 20000));
    // A file that does not exist, whose conversion fails.
    processor.requestSofaConversion (scratchFolder().getChildFile ("Broken.sofa"));
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! processor.isThreadRunning(); }, 20000));
    // "MySet" is still the last row, so neither later conversion appended a row.
    EXPECT_EQ (panel.hrtfNames.size(), panel.hrtfNames.indexOf ("MySet") + 1);
    EXPECT_FALSE (panel.hrtfNames.contains ("Broken"));
}

// A failed conversion says why in the panel's status line, until the user
// picks a set. Only regular files are read: a named pipe picked in the dialog
// used to hold the worker in its open until the processor went.
TEST (HrtfPanel, TellsWhyAConversionFailed)
{
    SofaOptions fastRate;
    // A sample rate of 1e9 Hz, printed in the message as 1000000000 Hz.
    fastRate.sampleRate = 1.0e9;
    const auto h = std::vector<float> { 0.5f, 0.25f, -0.1f, 0.05f };
    const auto folder = scratchFolder().getChildFile ("told");
    const auto fast = writeSofa (folder.getChildFile ("Fast.sofa"), octahedron (h, h), fastRate);
    const auto pipe = folder.getChildFile ("Piped.sofa");
    pipe.deleteFile();
    // A named pipe, mode 0600. Opening it for reading would wait for a writer.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = folder.getChildFile ("Zero.sofa"), null = folder.getChildFile ("Null.sofa");
    // Links to device files, which are not regular files either.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (null, true));

    EditorRig rig;
    rig.processor.prepareToPlay (48000.0, 256);
    auto& panel = *rig.editor->hrtfManager;
    // Missing, pipe and device files all get this same message.
    const auto unreadable = [] (const char* name) { return juce::String ("Could not convert ") + name + ": the file could not be read as an HRTF set."; };
    const std::pair<juce::File, juce::String> cases[] = {
        { fast, "Could not convert Fast.sofa: its sample rate of 1000000000 Hz is not supported." },
        { scratchFolder().getChildFile ("Gone.sofa"), unreadable ("Gone.sofa") },
        { pipe, unreadable ("Piped.sofa") },
        { zero, unreadable ("Zero.sofa") },
        { null, unreadable ("Null.sofa") },
    };
    for (const auto& [file, text] : cases)
    {
        Watchdog watchdog ("converting " + file.getFileName(), 15000);
        rig.processor.requestSofaConversion (file);
        // Each conversion must end within 10 s. The 15 s watchdog also covers a worker stuck in
        // open.
        ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! rig.processor.isThreadRunning(); }, 10000));
        EXPECT_TRUE (panel.statusLabel.isVisible());
        EXPECT_EQ (panel.statusLabel.getText(), text);
        // Failure text is shown in red.
        EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), juce::Colours::red);
    }
    panel.setVisible (true);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoMonitor_hrtf_panel_conversion_failed.png"));

    // Picking the built-in set and pressing Use clears the failure line.
    panel.hrtfList.selectRow (panel.hrtfNames.size() - 1);
    panel.useButton.triggerClick();
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return ! panel.statusLabel.isVisible(); }, 2000));
}

TEST (HrtfPanel, BusyOverlayDrawsItsMessage)
{
    PleaseWaitComponent wait;
    wait.setSize (225, 80);
    const auto image = wait.createComponentSnapshot (wait.getLocalBounds());
    // Pixel (0, 40) lies on the left edge, in the outline; (30, 10) lies inside it, on the fill.
    EXPECT_EQ (image.getPixelAt (0, 40).getRed(), customBlue.getRed()) << "outline";
    EXPECT_EQ (image.getPixelAt (30, 10), customGrey);
}
