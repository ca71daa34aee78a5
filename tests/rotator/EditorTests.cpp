/*
 * Drives the rotator's editor without a window through a rig that owns the processor, checking
 * layout at both widths, port entry and OSC connection status, the update-rate choices, flip
 * buttons, tracker controls and the OSC log, then the log list and light on their own. Editor and
 * processor share state: readings such as oscLogVisible and trackerConnected, and parameters read
 * through the rig. Most changes on the processor side reach the controls only when the test calls
 * timerCallback by hand, so each check of enabled state or status follows such a tick. Alerts go
 * to a list, so a test can count them and read their exact text.
 */
#include "OscTestSupport.h"
#include "RotatorRig.h"
#include "Vst3TestHost.h"
#include "rotator/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{
// A rotator with its editor, built headless; alerts are collected instead of shown.
struct EditorRig : RotatorRig
{
    // The editor is created through the processor and taken into the rig's ownership; showAlert is
    // replaced before any click so no dialog can open.
    explicit EditorRig (bool trackerPlugged = false) : RotatorRig (trackerPlugged)
    {
        editor.reset (dynamic_cast<TrivelAudioProcessorEditor*> (processor->createEditorIfNeeded()));
        editor->showAlert = [this] (const juce::String& title, const juce::String& message) { alerts.add (title + ": " + message); };
    }

    // The editor goes first, through the same path as a closing window, and OSC is disconnected
    // afterwards so a port a test opened does not stay bound.
    ~EditorRig()
    {
        closeEditor();
        processor->oscDisconnect();
    }

    // As the plug-in window does: the processor hears of it first.
    void closeEditor()
    {
        // Skipped once the editor is gone, so a test that closed it can still let the destructor
        // run.
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        // Informing the processor before deleting is what clears oscLogVisible, as the layout test
        // checks.
        editor.reset();
    }

    void clickOscConnect (const juce::String& portText)
    {
        // The text is set without notifying listeners; the click handler then reads it as a user's
        // click would.
        editor->portEntry.setText (portText, juce::dontSendNotification);
        editor->oscConnectButton.onClick();
    }

    // The status colour lives in the label's text colour, which the editor sets as the connection
    // changes.
    juce::Colour statusColour() const { return editor->statusLabel.findColour (juce::Label::textColourId); }

    std::unique_ptr<TrivelAudioProcessorEditor> editor;
    juce::StringArray alerts;
};

using Bounds = juce::Rectangle<int>;
} // namespace

// The fixed table is checked at both widths, so widening for the log may add a panel but must move
// none of the left-hand controls.
TEST (RotatorEditor, LaysOutBothWidthsAndShowsAndHidesTheLog)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getWidth(), 300);
    EXPECT_EQ (e.getHeight(), 440);
    EXPECT_FALSE (rig.processor->readings().oscLogVisible);
    EXPECT_EQ (e.showLogButton.getButtonText(), "Show More");

    const std::pair<juce::Component*, Bounds> fixed[] = {
        { &e.yawSlider, { 10, 10, 93, 100 } },        { &e.pitchSlider, { 103, 10, 93, 100 } },
        { &e.rollSlider, { 196, 10, 93, 100 } },      { &e.yawFlipButton, { 44, 42, 25, 25 } },
        { &e.pitchFlipButton, { 137, 42, 25, 25 } },  { &e.rollFlipButton, { 230, 42, 25, 25 } },
        { &e.yawLabel, { 10, 110, 93, 25 } },         { &e.rollLabel, { 196, 110, 93, 25 } },
        { &e.movementsTitleLabel, { 15, 140, 270, 20 } }, { &e.microMovementsLabel, { 15, 160, 170, 25 } },
        { &e.microMovementsBox, { 185, 160, 100, 25 } }, { &e.updateRateLabel, { 15, 190, 170, 25 } },
        { &e.updateRateBox, { 185, 190, 100, 25 } },  { &e.trackerTitleLabel, { 15, 225, 270, 20 } },
        { &e.allowTrackerToggle, { 15, 245, 270, 20 } }, { &e.trackerConnectButton, { 15, 270, 100, 25 } },
        { &e.trackerLight, { 115, 270, 70, 25 } },    { &e.rezeroButton, { 185, 270, 100, 25 } },
        { &e.oscTitleLabel, { 15, 305, 270, 20 } },   { &e.portLabel, { 15, 325, 150, 25 } },
        { &e.portEntry, { 185, 325, 100, 25 } },      { &e.oscConnectButton, { 15, 350, 100, 25 } },
        { &e.showLogButton, { 185, 350, 100, 25 } },  { &e.statusLabel, { 15, 375, 270, 25 } },
        { &e.chrome.orderDisplay, { 10, 405, 30, 30 } },
    };
    const auto checkFixed = [&] {
        for (const auto& [component, bounds] : fixed)
            EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << component->getBounds().toString();
        EXPECT_EQ (e.rotationPanel, Bounds (10, 10, 280, 125));
        EXPECT_EQ (e.movementPanel, Bounds (10, 140, 280, 80));
        EXPECT_EQ (e.trackerPanel, Bounds (10, 225, 280, 75));
        EXPECT_EQ (e.oscPanel, Bounds (10, 305, 280, 95));
    };

    checkFixed();
    // At width 300 the log's components are laid out with zero width.
    EXPECT_EQ (e.logPanel.getWidth(), 0);
    EXPECT_EQ (e.oscLog.getWidth(), 0);
    EXPECT_EQ (e.clearLogButton.getWidth(), 0);

    e.showLogButton.onClick();
    EXPECT_EQ (e.getWidth(), 700);
    EXPECT_TRUE (rig.processor->readings().oscLogVisible);
    EXPECT_EQ (e.showLogButton.getButtonText(), "Show Less");
    checkFixed();
    // The log panel runs from x 303 to 690, which leaves a 10-pixel margin inside the 700-pixel
    // width.
    EXPECT_EQ (e.logPanel, Bounds (303, 10, 387, 390));
    EXPECT_EQ (e.oscFormatLabel.getBounds(), Bounds (308, 15, 377, 70));
    EXPECT_EQ (e.oscLog.getBounds(), Bounds (308, 85, 377, 310));
    EXPECT_TRUE (e.oscFormatLabel.getBounds().contains (e.clearLogButton.getBounds()));
    EXPECT_GT (e.clearLogButton.getWidth(), 0);

    // Hiding and then showing the log again must empty it: the message appended here is gone
    // afterwards.
    e.oscLog.appendMessage (juce::OSCMessage ("/yaw", 1.0f));
    e.showLogButton.onClick();
    EXPECT_EQ (e.getWidth(), 300);
    EXPECT_FALSE (rig.processor->readings().oscLogVisible);
    e.showLogButton.onClick();
    EXPECT_EQ (e.oscLog.getLogLines().size(), 0);

    // Paints at both widths.
    EXPECT_FALSE (e.createComponentSnapshot (e.getLocalBounds()).isNull());
    // A message is added so the saved snapshot shows a non-empty log.
    e.oscLog.appendMessage (juce::OSCMessage ("/head/ypr", 12.5f, -3.0f, 0.25f));
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (e, "LumoRotate_editor_log.png"));

    // Closing through the rig resets the processor's log flag as well.
    rig.closeEditor();
    EXPECT_FALSE (rig.processor->readings().oscLogVisible);
}

TEST (RotatorEditor, PortTextsStatusAndWhatTheConnectionEnables)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.portEntry.getText(), "9001");
    EXPECT_EQ (e.statusLabel.getText(), "Status: Disconnected");
    EXPECT_EQ (rig.statusColour(), juce::Colour (0xffff0000));

    // Rejected texts include zero, negatives, 65536, letters, empty text and numbers too large for
    // 32 bits: 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. Each gives exactly one
    // alert and leaves the connect parameter at 0.
    for (const auto* text : { "0", "-5", "65536", "abc", "", "99999999999", "4294967297" })
    {
        rig.alerts.clear();
        rig.clickOscConnect (text);
        ASSERT_EQ (rig.alerts.size(), 1) << text;
        EXPECT_EQ (rig.alerts[0], "Invalid port number: Error: you have entered an invalid UDP port number.");
        EXPECT_EQ (rig.get (ID::oscConnect), 0.0f);
        EXPECT_EQ (e.statusLabel.getText(), "Status: Disconnected");
        EXPECT_EQ (rig.statusColour(), juce::Colour (0xffff0000));
    }

    rig.alerts.clear();
    // 65535 is the highest valid port; it may still fail to bind, so only the absence of an
    // invalid-port alert is checked.
    rig.clickOscConnect ("65535");
    for (const auto& alert : rig.alerts)
        EXPECT_FALSE (alert.startsWith ("Invalid port number"));
    // A click while connected disconnects whatever the entry holds, so the empty text here just
    // closes the port.
    if (rig.processor->isOscConnected())
        rig.clickOscConnect ("");

    // The holder keeps a port bound, so the connect attempt fails with the binding alert rather
    // than the validation one.
    UdpPortHolder busy;
    rig.alerts.clear();
    rig.clickOscConnect (juce::String (busy.port));
    ASSERT_EQ (rig.alerts.size(), 1);
    EXPECT_EQ (rig.alerts[0], "OSC Connection error: Error: could not connect to port " + juce::String (busy.port));
    EXPECT_EQ (rig.get (ID::oscConnect), 0.0f);

    // Digits followed by other characters are read up to the first of those.
    const int port = freeUdpPort();
    rig.alerts.clear();
    // Leading space is skipped and the number is read up to the first letter, so " 5000abc" would
    // connect to 5000.
    rig.clickOscConnect (" " + juce::String (port) + "abc");
    EXPECT_TRUE (rig.alerts.isEmpty());
    EXPECT_EQ (rig.processor->getOscConnectedPort(), port);
    EXPECT_EQ (e.statusLabel.getText(), "Status: Connected to UDP port " + juce::String (port));
    EXPECT_EQ (rig.statusColour(), juce::Colour (0xff008000));
    EXPECT_EQ (e.oscConnectButton.getButtonText(), "Disconnect");
    EXPECT_EQ (rig.get (ID::oscConnect), 1.0f);

    // While connected, the angle sliders and micro-movement box are disabled and the update-rate
    // box is enabled; after disconnecting, the reverse holds.
    e.timerCallback();
    EXPECT_FALSE (e.yawSlider.isEnabled());
    EXPECT_FALSE (e.rollSlider.isEnabled());
    EXPECT_FALSE (e.microMovementsBox.isEnabled());
    EXPECT_TRUE (e.updateRateBox.isEnabled());

    e.oscConnectButton.onClick();
    EXPECT_FALSE (rig.processor->isOscConnected());
    EXPECT_EQ (e.statusLabel.getText(), "Status: Disconnected");
    EXPECT_EQ (e.oscConnectButton.getButtonText(), "Connect");
    EXPECT_EQ (rig.get (ID::oscConnect), 0.0f);
    e.timerCallback();
    EXPECT_TRUE (e.yawSlider.isEnabled());
    EXPECT_TRUE (e.microMovementsBox.isEnabled());
    EXPECT_FALSE (e.updateRateBox.isEnabled());

    // A connection opened elsewhere (a state restore) shows at the next tick.
    ASSERT_TRUE (rig.processor->oscConnect (port));
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Status: Connected to UDP port " + juce::String (port));
    EXPECT_EQ (e.oscConnectButton.getButtonText(), "Disconnect");
}

// After a project reload with OSC off the editor offers Connect and the
// knobs are usable.
TEST (RotatorEditor, ReloadedWithOscOffKeepsTheKnobsUsable)
{
    EditorRig rig;
    juce::MemoryBlock state;
    // Saving and restoring a state saved with OSC off must leave the editor offering Connect with
    // the knobs enabled.
    rig.processor->getStateInformation (state);
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    rig.editor->timerCallback();
    EXPECT_EQ (rig.editor->oscConnectButton.getButtonText(), "Connect");
    EXPECT_TRUE (rig.editor->yawSlider.isEnabled());
    EXPECT_TRUE (rig.editor->microMovementsBox.isEnabled());
}

TEST (RotatorEditor, UpdateRateItemsFollowTheBlockAndMapOneToOneOnExponents)
{
    EditorRig rig;
    auto& box = rig.editor->updateRateBox;
    // Before any prepare the block size is unknown, so all ten items read "--" and are disabled.
    ASSERT_EQ (box.getNumItems(), 10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (box.getItemText (i), "--");
        EXPECT_FALSE (box.isItemEnabled (i + 1));
    }

    // Every item selects its own exponent, and every exponent shows its item.
    for (int id = 1; id <= 10; ++id)
    {
        box.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (rig.get (ID::updateRate), (float) (id - 1));
    }
    for (int exponent = 0; exponent <= 9; ++exponent)
    {
        rig.set (ID::updateRate, (float) exponent);
        EXPECT_EQ (box.getSelectedId(), exponent + 1);
    }

    rig.set (ID::updateRate, 5); // item 6
    // Item i shows block size / 2^i / sample rate in ms: 512 / 44100 s is 11.6 ms, then 5.8, 2.9
    // and 1.45, shown as 1.5; only the first four items are enabled here.
    rig.processor->prepareToPlay (44100.0, 512);
    rig.editor->timerCallback();
    const char* expected[] = { "11.6 ms", "5.8 ms", "2.9 ms", "1.5 ms", "--", "--", "--", "--", "--", "--" };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (box.getItemText (i), expected[i]);
        EXPECT_EQ (box.isItemEnabled (i + 1), i < 4);
    }
    // The selected exponent 5 is no longer enabled, so the box shows item 4 and the parameter
    // follows to exponent 3 asynchronously, hence the pump.
    EXPECT_EQ (box.getSelectedId(), 4);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (ID::updateRate) == 3.0f; }));

    rig.processor->prepareToPlay (48000.0, 512);
    rig.editor->timerCallback();
    // At 48 kHz the first item becomes 512 / 48000 s, about 10.67 ms.
    EXPECT_EQ (box.getItemText (0), "10.7 ms");
}

TEST (RotatorEditor, FlipButtonsToggleTheirParameters)
{
    EditorRig rig;
    auto& e = *rig.editor;
    for (auto* button : { &e.yawFlipButton, &e.pitchFlipButton, &e.rollFlipButton })
    {
        const char* id = button == &e.yawFlipButton ? ID::yawFlip : button == &e.pitchFlipButton ? ID::pitchFlip : ID::rollFlip;
        // Each click toggles both the button and its flip parameter, and a second click restores
        // both.
        e.buttonClicked (button);
        EXPECT_EQ (rig.get (id), 1.0f);
        EXPECT_TRUE (button->getToggleState());
        e.buttonClicked (button);
        EXPECT_EQ (rig.get (id), 0.0f);
        EXPECT_FALSE (button->getToggleState());
    }

    // Each control reports the index of the parameter it edits; the port entry has none and
    // reports -1.
    const std::pair<juce::Component*, int> indices[] = { { &e.yawSlider, 0 },       { &e.pitchSlider, 1 },   { &e.rollSlider, 2 },
                                                         { &e.updateRateBox, 3 },   { &e.microMovementsBox, 4 }, { &e.yawFlipButton, 7 },
                                                         { &e.pitchFlipButton, 8 }, { &e.rollFlipButton, 9 }, { &e.portEntry, -1 } };
    for (const auto& [component, index] : indices)
        EXPECT_EQ (e.getControlParameterIndex (*component), index);
}

TEST (RotatorEditor, TrackerConnectLightAndRezero)
{
    EditorRig rig; // no tracker at first
    auto& e = *rig.editor;
    e.timerCallback();
    EXPECT_TRUE (e.trackerConnectButton.isEnabled());
    EXPECT_FALSE (e.rezeroButton.isEnabled());
    EXPECT_FALSE (e.trackerLight.isLit());

    testing::internal::CaptureStdout();
    // Asking to connect with no tracker present must print nothing, stays disconnected, and still
    // sets the enable-connection parameter to 1.
    e.buttonClicked (&e.trackerConnectButton);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE (rig.processor->readings().trackerConnected);
    EXPECT_EQ (rig.get (ID::enableConnection), 1.0f);

    rig.hid->addDevice (1, 2, L"EDTracker");
    e.buttonClicked (&e.trackerConnectButton);
    EXPECT_TRUE (rig.processor->readings().trackerConnected);
    EXPECT_TRUE (e.rezeroButton.isEnabled());

    // The light and enabled states are read only after a prepare and a tick; while the tracker is
    // connected the connect button and yaw slider are off and the update-rate box is on.
    rig.processor->prepareToPlay (48000.0, 64);
    e.timerCallback();
    EXPECT_TRUE (e.trackerLight.isLit());
    EXPECT_FALSE (e.trackerConnectButton.isEnabled());
    EXPECT_FALSE (e.yawSlider.isEnabled());
    EXPECT_TRUE (e.updateRateBox.isEnabled());

    // Rezero is pressed between two identical runs of tracker readings, so the second run must
    // read as roughly zero yaw and pitch, within 0.051.
    rig.queueAndWait (RotatorRig::trackerYaw (50.0f), RotatorRig::trackerYaw (10.0f), 0);
    e.buttonClicked (&e.rezeroButton);
    rig.queueAndWait (RotatorRig::trackerYaw (50.0f), RotatorRig::trackerYaw (10.0f), 0);
    auto buffer = xOnly (64);
    rig.process (buffer);
    EXPECT_NEAR (rig.get (ID::yaw), 0.0f, 0.051f);
    EXPECT_NEAR (rig.get (ID::pitch), 0.0f, 0.051f);

    // After unplugging, a processed block and a tick turn the light off and offer connect again.
    rig.hid->unplug();
    EXPECT_TRUE (rig.waitUntilDisconnected());
    rig.process (buffer);
    e.timerCallback();
    EXPECT_FALSE (e.trackerLight.isLit());
    EXPECT_TRUE (e.trackerConnectButton.isEnabled());
}

TEST (RotatorEditor, LogShowsEveryMessageReceivedWhileShown)
{
    EditorRig rig;
    auto& e = *rig.editor;
    rig.processor->prepareToPlay (48000.0, 256); // the angles reach the parameters while the host has it prepared
    const int port = freeUdpPort();
    rig.clickOscConnect (juce::String (port));
    ASSERT_TRUE (rig.processor->isOscConnected());

    // Hidden: nothing is kept.
    sendOsc (port, R"([["/yaw", ["f", 5]]])");
    // The yaw arriving proves the message was received, yet the hidden log must keep nothing of
    // it.
    ASSERT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (ID::yaw) == 5.0f; }));
    e.timerCallback();
    EXPECT_EQ (e.oscLog.getLogLines().size(), 0);

    e.showLogButton.onClick();
    // The bundle is flattened in the log: a header line per message plus one line per argument
    // gives 4 + 3 = 7 lines.
    sendOsc (port, R"([["/ypr", ["f", 10], ["f", 20.5], ["f", 30]], {"bundle": [["/note", ["s", "hi"], ["i", -3]]]}])");
    ASSERT_TRUE (lumo::test::pumpUntil ([&] {
        e.timerCallback();
        return e.oscLog.getLogLines().size() >= 7;
    }));

    const juce::StringArray expected = {
        "- osc message, address = '/ypr', 3 argument(s)",
        "    - float32     10",
        "    - float32     20.5",
        "    - float32     30",
        "- osc message, address = '/note', 2 argument(s)",
        "    - string      hi",
        "    - int32       -3",
    };
    EXPECT_EQ (e.oscLog.getLogLines(), expected);
    EXPECT_EQ (e.oscLog.getNumRows(), 7);

    // Clearing empties the log while it stays shown.
    e.clearLogButton.onClick();
    EXPECT_EQ (e.oscLog.getLogLines().size(), 0);
}

TEST (OscLogList, LinesOfEveryArgumentType)
{
    EXPECT_EQ (OSCLogListBox::linesFor (juce::OSCMessage ("/empty")),
               juce::StringArray ("- osc message, address = '/empty', 0 argument(s)"));

    juce::OSCMessage message ("/all");
    message.addFloat32 (1.25f);
    message.addInt32 (42);
    message.addString ("text");
    // A blob holding valid UTF-8 is shown as that text.
    message.addBlob (juce::MemoryBlock ("bl\xc3\xa9", 4));
    // A colour argument has no formatting of its own and is logged as unknown with nothing after
    // the label.
    message.addColour (juce::OSCColour::fromInt32 (0x11223344));
    message.addBlob (juce::MemoryBlock ("\xe2\x82", 2)); // a sequence cut short
    const auto lines = OSCLogListBox::linesFor (message);

    ASSERT_EQ (lines.size(), 7);
    EXPECT_EQ (lines[0], "- osc message, address = '/all', 6 argument(s)");
    EXPECT_EQ (lines[1], "    - float32     1.25");
    EXPECT_EQ (lines[2], "    - int32       42");
    EXPECT_EQ (lines[3], "    - string      text");
    EXPECT_EQ (lines[4], juce::String ("    - blob        ") + juce::String (juce::CharPointer_UTF8 ("bl\xc3\xa9")));
    EXPECT_EQ (lines[5], "    - (unknown)   ");
    // For the truncated sequence only the label is fixed; the text after it is left unchecked.
    EXPECT_TRUE (lines[6].startsWith ("    - blob        "));

    OSCLogListBox list;
    list.appendMessage (message);
    list.appendMessage (juce::OSCMessage ("/second"));
    // The six-argument message gives 7 lines and the empty one 1, so 8 rows.
    EXPECT_EQ (list.getNumRows(), 8);
    list.clearLog();
    EXPECT_EQ (list.getNumRows(), 0);
    list.appendMessage (juce::OSCMessage ("/again"));
    EXPECT_EQ (list.getLogLines()[0], "- osc message, address = '/again', 0 argument(s)");
}

TEST (OnOffLight, DrawsABlackRingLitInsideWhenOn)
{
    OnOffLight light;
    light.setBounds (0, 0, 70, 25);
    // Pixels are read at the centre, on the ring at the top edge, and to the left outside the
    // ring.
    const auto centre = [&] { return light.createComponentSnapshot (light.getLocalBounds()).getPixelAt (35, 12); };
    const auto ring = [&] { return light.createComponentSnapshot (light.getLocalBounds()).getPixelAt (35, 2); };
    const auto outside = [&] { return light.createComponentSnapshot (light.getLocalBounds()).getPixelAt (5, 12); };

    EXPECT_EQ (centre(), juce::Colours::black);
    EXPECT_EQ (ring(), juce::Colours::black);
    // Outside the ring nothing is painted, so the pixel stays fully transparent.
    EXPECT_EQ (outside().getAlpha(), 0);

    light.setOn (true);
    EXPECT_TRUE (light.isLit());
    // Switching on fills the inside with the custom blue while the ring stays black.
    EXPECT_EQ (centre(), customBlue);
    EXPECT_EQ (ring(), juce::Colours::black);
}
