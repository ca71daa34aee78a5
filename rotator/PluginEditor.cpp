/*
 * Builds the rotator's editor, whose controls are bound to parameters either through attachments
 * or by hand-made change gestures. A 33 ms timer polls the processor's readings. On each tick it
 * relights the tracker and enables or disables controls. It also drains queued OSC log lines while
 * the log shows, rewrites the port status when the connected port changes, and rewrites the
 * update-rate texts when the processor reports them stale. The tracker, rezero and flip buttons
 * report through buttonClicked, while OSC connect, clear and show-log use onClick lambdas. Showing
 * the log widens the editor by logWidth, and resized lays the log into that extra width.
 */
#include "PluginEditor.h"

#include "LookKeys.h"
#include "LumoRotateIdentity.h"
#include "PortNumber.h"
#include "RotatorStateKeys.h"

#include <cmath>

namespace ID = RotatorParameterIDs;

TrivelAudioProcessorEditor::TrivelAudioProcessorEditor (TrivelAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoRotate, EditorChrome::Installation::asDefault),
      processor (p),
      parameters (vts)
{
    showAlert = [] (const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message, "OK");
    };

    setUpAngleKnob (yawSlider, ID::yaw, yawSliderAttachment);
    setUpAngleKnob (pitchSlider, ID::pitch, pitchSliderAttachment);
    setUpAngleKnob (rollSlider, ID::roll, rollSliderAttachment);

    setUpLabel (yawLabel, "Yaw", chrome.lookAndFeel.boldFont, juce::Justification::centred);
    setUpLabel (pitchLabel, "Pitch", chrome.lookAndFeel.boldFont, juce::Justification::centred);
    setUpLabel (rollLabel, "Roll", chrome.lookAndFeel.boldFont, juce::Justification::centred);

    setUpFlipButton (yawFlipButton, ID::yawFlip);
    setUpFlipButton (pitchFlipButton, ID::pitchFlip);
    setUpFlipButton (rollFlipButton, ID::rollFlip);

    rezeroButton.setButtonText ("Rezero");
    rezeroButton.addListener (this);
    addAndMakeVisible (rezeroButton);
    trackerConnectButton.setButtonText ("Connect");
    trackerConnectButton.addListener (this);
    addAndMakeVisible (trackerConnectButton);

    // The light starts from whether a tracker is connected; the timer then switches it to follow
    // trackerActive instead.
    trackerLight.setOn (processor.readings().trackerConnected);
    addAndMakeVisible (trackerLight);

    updateRateBox.setJustificationType (juce::Justification::centred);
    // Items are added only here, with id = exponent + 1; later refreshes only change their texts
    // and enabled states.
    updateUpdateRateTexts (true);
    updateRateBoxAttachment = std::make_unique<ControlAttachment> (parameters, ID::updateRate, updateRateBox);
    addAndMakeVisible (updateRateBox);
    setUpLabel (updateRateLabel, "Update Rate:", juce::Font (15.0f), juce::Justification::left);

    microMovementsBox.setJustificationType (juce::Justification::centred);
    microMovementsBox.addItem ("Off", 1);
    // Ids run from 1 for Off to 11 for 10 deg, so an id minus one is the amplitude in degrees.
    for (int degrees = 1; degrees <= 10; ++degrees)
        microMovementsBox.addItem (juce::String (degrees) + " deg", degrees + 1);
    microMovementsBoxAttachment = std::make_unique<ControlAttachment> (parameters, ID::microMovements, microMovementsBox);
    addAndMakeVisible (microMovementsBox);
    setUpLabel (microMovementsLabel, "Max amplitude:", juce::Font (15.0f), juce::Justification::left);

    setUpLabel (movementsTitleLabel, "Micro Head Movements", juce::Font (15.0f, juce::Font::bold), juce::Justification::centred);
    setUpLabel (trackerTitleLabel, "Head Tracker", juce::Font (15.0f, juce::Font::bold), juce::Justification::centred);

    allowTrackerToggle.setButtonText ("Allow Tracker Connection");
    allowTrackerToggle.addListener (this);
    allowTrackerToggleAttachment = std::make_unique<ControlAttachment> (parameters, ID::enableConnection, allowTrackerToggle);
    addAndMakeVisible (allowTrackerToggle);

    portLabel.setText ("UDP Port Number: ", juce::dontSendNotification);
    addAndMakeVisible (portLabel);

    // The default of 9001 stays unless the processor returns a stored port; -1 means none is
    // stored.
    portEntry.setText ("9001", juce::dontSendNotification);
    const int storedPort = processor.getStoredOscPort();
    if (storedPort != -1)
        portEntry.setText (juce::String (storedPort), juce::dontSendNotification);
    // Editable on a single or a double click, and leaving the field without committing throws the
    // edit away.
    portEntry.setEditable (true, true, true);
    portEntry.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (portEntry);

    // The text follows a connection that may already be open when the editor is created.
    oscConnectButton.setButtonText (processor.isOscConnected() ? "Disconnect" : "Connect");
    oscConnectButton.onClick = [this] { oscConnectClicked(); };
    addAndMakeVisible (oscConnectButton);

    clearLogButton.setButtonText ("Clear");
    clearLogButton.onClick = [this] { oscLog.clearLog(); };
    addAndMakeVisible (clearLogButton);

    addAndMakeVisible (statusLabel);
    // This also records the port that is shown, so the timer rewrites the label only after the
    // connected port changes.
    updateConnectionStatusLabel();

    addAndMakeVisible (oscLog);

    showLogButton.setButtonText ("Show More");
    showLogButton.onClick = [this] { showLogClicked(); };
    addAndMakeVisible (showLogButton);

    setUpLabel (oscTitleLabel, "OSC Control", juce::Font (15.0f, juce::Font::bold), juce::Justification::centred);
    oscFormatLabel.setText ("Expected OSC message format:\n"
                            "(a) One message with 3 values: '/ypr 0. 0. 0.'\n"
                            "(b) Single values with label '/yaw 0.', '/pitch 0.', '/roll 0.'",
                            juce::dontSendNotification);
    addAndMakeVisible (oscFormatLabel);

    setSize (editorWidth, editorHeight);
    // About 30 ticks a second; the destructor stops the timer before any member goes.
    startTimer (33);
}

TrivelAudioProcessorEditor::~TrivelAudioProcessorEditor()
{
    stopTimer();
    // Marks the log hidden, so a later editor, which opens narrow with Show More, agrees with the
    // processor's flag.
    processor.setOscLogVisible (false);
}

void TrivelAudioProcessorEditor::setUpAngleKnob (Slider_reverse& slider, const char* parameterID,
                                                  std::unique_ptr<ControlAttachment>& attachment)
{
    slider.setSliderStyle (juce::Slider::Rotary);
    // One full turn from the bottom (pi) around to the bottom again (3 pi): -180 and 180 meet at
    // the bottom and 0 sits at the top. Because stopAtEnd is false, a drag can wrap past the ends.
    slider.setRotaryParameters (juce::MathConstants<float>::pi, 3.0f * juce::MathConstants<float>::pi, false);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, sliderTextBoxHeight);
    slider.setTextValueSuffix (juce::CharPointer_UTF8 ("\xc2\xb0"));
    slider.getProperties().set (LookKeys::fromCentreRotary, true);
    attachment = std::make_unique<ControlAttachment> (parameters, parameterID, slider);
    addAndMakeVisible (slider);
}

void TrivelAudioProcessorEditor::setUpFlipButton (juce::TextButton& button, const char* parameterID)
{
    button.setButtonText ("+/-");
    // The flip buttons have no attachment. Their toggle is on when the parameter's normalised
    // value is at least 0.5, and buttonClicked keeps it in step by hand.
    button.setToggleState (parameters.getParameter (parameterID)->getValue() >= 0.5f, juce::dontSendNotification);
    button.addListener (this);
    button.setColour (juce::TextButton::buttonOnColourId, customGrey.darker (1.0f));
    button.getProperties().set (LookKeys::fullTextWidth, true);
    addAndMakeVisible (button);
}

void TrivelAudioProcessorEditor::setUpLabel (juce::Label& label, const juce::String& text, juce::Font font,
                                              juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (justification);
    label.setEditable (false);
    addAndMakeVisible (label);
}

void TrivelAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { rotationPanel, movementPanel, trackerPanel, logPanel, oscPanel });
}

bool TrivelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void TrivelAudioProcessorEditor::resized()
{
    chrome.resized();

    auto area = chrome.contentBounds();

    // The controls always take the left editorWidth; whatever width remains, logWidth while the
    // log shows, goes to the log.
    auto controls = area.removeFromLeft (editorWidth);

    // The log side, empty while the log is hidden.
    logPanel = area.withTrimmedLeft (3).withTrimmedTop (10).withTrimmedRight (10);
    auto logArea = logPanel.reduced (5);
    auto formatArea = logArea.removeFromTop (70);
    oscFormatLabel.setBounds (formatArea);
    clearLogButton.setBounds (formatArea.removeFromTop (22).removeFromRight (60)); // beside the short first line
    oscLog.setBounds (logArea);

    controls = controls.withTrimmedLeft (10).withTrimmedTop (10).withTrimmedRight (10);
    // Fixed heights of 125, 80 and 75 with 5-pixel gaps, 295 pixels in all; the OSC panel takes
    // whatever height remains.
    rotationPanel = controls.removeFromTop (125);
    controls.removeFromTop (5);
    movementPanel = controls.removeFromTop (80);
    controls.removeFromTop (5);
    trackerPanel = controls.removeFromTop (75);
    controls.removeFromTop (5);
    oscPanel = controls;

    auto rotation = rotationPanel;
    auto labels = rotation.removeFromBottom (25);
    // Integer division: a 280-pixel row gives three 93-pixel columns and one spare pixel at the
    // right.
    const int column = rotation.getWidth() / 3;
    Slider_reverse* knobs[] = { &yawSlider, &pitchSlider, &rollSlider };
    juce::Label* angleLabels[] = { &yawLabel, &pitchLabel, &rollLabel };
    juce::TextButton* flips[] = { &yawFlipButton, &pitchFlipButton, &rollFlipButton };
    for (int i = 0; i < 3; ++i)
    {
        const auto knob = rotation.removeFromLeft (juce::jmin (column, rotation.getWidth()));
        knobs[i]->setBounds (knob);
        angleLabels[i]->setBounds (labels.removeFromLeft (juce::jmin (column, labels.getWidth())));
        // A 25-pixel button centred on the dial itself; the vertical centre leaves out the text
        // box below the knob.
        flips[i]->setBounds (juce::Rectangle<int> (25, 25).withCentre (
            { knob.getX() + knob.getWidth() / 2, knob.getY() + (knob.getHeight() - sliderTextBoxHeight) / 2 }));
    }

    const auto labelledRow = [] (juce::Rectangle<int> row, juce::Component& label, juce::Component& control) {
        control.setBounds (row.removeFromRight (100));
        label.setBounds (row);
    };

    auto movement = movementPanel.reduced (5, 0);
    movementsTitleLabel.setBounds (movement.removeFromTop (20));
    labelledRow (movement.removeFromTop (25), microMovementsLabel, microMovementsBox);
    movement.removeFromTop (5);
    labelledRow (movement.removeFromTop (25), updateRateLabel, updateRateBox);

    auto trackerArea = trackerPanel.reduced (5, 0);
    trackerTitleLabel.setBounds (trackerArea.removeFromTop (20));
    allowTrackerToggle.setBounds (trackerArea.removeFromTop (20));
    trackerArea.removeFromTop (5);
    auto trackerRow = trackerArea.removeFromTop (25);
    trackerConnectButton.setBounds (trackerRow.removeFromLeft (100));
    rezeroButton.setBounds (trackerRow.removeFromRight (100));
    trackerLight.setBounds (trackerRow);

    auto osc = oscPanel.reduced (5, 0);
    oscTitleLabel.setBounds (osc.removeFromTop (20));
    auto portRow = osc.removeFromTop (25);
    portLabel.setBounds (portRow.removeFromLeft (150));
    portEntry.setBounds (portRow.removeFromRight (100));
    auto buttonRow = osc.removeFromTop (25);
    oscConnectButton.setBounds (buttonRow.removeFromLeft (100));
    showLogButton.setBounds (buttonRow.removeFromRight (100));
    statusLabel.setBounds (osc);
}

int TrivelAudioProcessorEditor::getControlParameterIndex (juce::Component& control)
{
    // Maps each control to its parameter index. Indices 5 and 6 belong to no component here, and
    // any other component gives -1.
    const std::pair<juce::Component*, int> indices[] = {
        { &yawSlider, 0 },      { &pitchSlider, 1 },       { &rollSlider, 2 },      { &updateRateBox, 3 },
        { &microMovementsBox, 4 }, { &yawFlipButton, 7 }, { &pitchFlipButton, 8 }, { &rollFlipButton, 9 },
    };
    for (const auto& [component, index] : indices)
        if (component == &control)
            return index;
    return -1;
}

void TrivelAudioProcessorEditor::timerCallback()
{
    chrome.setOrder (processor.readings().currentOrder);

    // Log lines are drained only while the log shows; showLogClicked drains and drops them when
    // the log is hidden.
    if (processor.readings().oscLogVisible)
        for (const auto& message : processor.takeOscLogMessages())
            oscLog.appendMessage (message);

    const bool oscConnected = processor.isOscConnected();
    // The text follows the processor on every tick rather than relying on this editor's clicks
    // alone.
    oscConnectButton.setButtonText (oscConnected ? "Disconnect" : "Connect");
    if (processor.getOscConnectedPort() != shownOscPort)
        updateConnectionStatusLabel();

    const bool trackerActive = processor.readings().trackerActive;
    // The knobs and the movement box lock while OSC or the tracker drives the angles. The update
    // rate box is enabled only while something moves the angles, from outside or by micro
    // movements.
    const bool drivenFromOutside = oscConnected || trackerActive;
    trackerLight.setOn (trackerActive);

    yawSlider.setEnabled (! drivenFromOutside);
    pitchSlider.setEnabled (! drivenFromOutside);
    rollSlider.setEnabled (! drivenFromOutside);
    microMovementsBox.setEnabled (! drivenFromOutside);
    rezeroButton.setEnabled (trackerActive);
    updateRateBox.setEnabled (drivenFromOutside || processor.readings().microMovementsActive);
    // Stays disabled while a tracker is connected, matching the guard in buttonClicked.
    trackerConnectButton.setEnabled (! processor.readings().trackerConnected);

    // The texts are rewritten only when the processor reports them stale, keeping the existing
    // items.
    if (processor.takeUpdateRateTextsStale())
        updateUpdateRateTexts (false);
}

void TrivelAudioProcessorEditor::updateUpdateRateTexts (bool addItems)
{
    const int previousId = updateRateBox.getSelectedId();
    const auto blockSize = (float) processor.readings().lastBlockSize.load();
    const auto sampleRate = (float) processor.readings().lastSampleRate.load();
    int enabledItems = 0;

    for (int exponent = 0; exponent <= TrivelAudioProcessor::maxUpdateRate; ++exponent)
    {
        const int id = exponent + 1;
        // Item e is the block period divided by 2^e. A block of 512 samples at 48000 Hz gives 10.7
        // ms for e = 0, 5.3 for e = 1, 2.7 for e = 2 and 1.3 for e = 3. From e = 4 (0.7 ms) on,
        // items show -- and are disabled.
        const float milliseconds = std::exp2 ((float) -exponent) * blockSize * 1000.0f / sampleRate;
        const bool usable = milliseconds > 1.0f;
        const juce::String text = usable ? juce::String (milliseconds, 1) + " ms" : juce::String ("--");

        if (addItems)
            updateRateBox.addItem (text, id);
        else
            updateRateBox.changeItemText (id, text);
        updateRateBox.setItemEnabled (id, usable);

        if (usable)
            ++enabledItems;
        else
            updateRateBox.setSelectedId (juce::jmin (enabledItems, previousId), juce::sendNotificationAsync);
    }
}

void TrivelAudioProcessorEditor::updateConnectionStatusLabel()
{
    // -1 means no port is open; timerCallback compares the connected port with the one stored
    // here.
    shownOscPort = processor.getOscConnectedPort();
    const bool connected = shownOscPort != -1;

    statusLabel.setText ("Status: " + (connected ? "Connected to UDP port " + juce::String (shownOscPort) : juce::String ("Disconnected")),
                         juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, connected ? juce::Colour (0xff008000) : juce::Colour (0xffff0000));
    statusLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    statusLabel.setJustificationType (juce::Justification::centredRight);
}

void TrivelAudioProcessorEditor::setParameter (const char* parameterID, float plainValue)
{
    // Unknown IDs are ignored. The write is wrapped in begin and end gesture calls, and the plain
    // value is converted to the parameter's 0 to 1 range.
    if (auto* parameter = parameters.getParameter (parameterID))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }
}

void TrivelAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &trackerConnectButton)
    {
        // On a successful connect, rezero is enabled at once; from the next tick the timer sets it
        // from trackerActive.
        if (! processor.readings().trackerConnected && processor.connectTracker())
            rezeroButton.setEnabled (true);
        return;
    }

    if (button == &rezeroButton)
    {
        processor.rezeroTracker();
        return;
    }

    const std::pair<juce::Button*, const char*> flips[] = {
        { &yawFlipButton, ID::yawFlip }, { &pitchFlipButton, ID::pitchFlip }, { &rollFlipButton, ID::rollFlip }
    };
    for (const auto& [flipButton, parameterID] : flips)
    {
        if (button != flipButton)
            continue;

        // The parameter's current value decides, not the button's state. A value below 0.5 turns
        // into 1 and lights the toggle; a value of 1 turns into 0 and darkens it.
        const bool inverted = parameters.getParameter (parameterID)->getValue() < 0.5f;
        setParameter (parameterID, inverted ? 1.0f : 0.0f);
        flipButton->setToggleState (inverted, juce::dontSendNotification);
    }
}

void TrivelAudioProcessorEditor::oscConnectClicked()
{
    // The oscConnect parameter is written to match every outcome: 1 only when the processor opens
    // the port, and 0 on a disconnect, an invalid entry or a failed connect.
    if (processor.isOscConnected())
    {
        processor.oscDisconnect();
        setParameter (ID::oscConnect, 0.0f);
        oscConnectButton.setButtonText ("Connect");
    }
    else
    {
        // An entry that fails the port check never reaches the processor.
        const int port = readPortNumber (portEntry.getText());

        if (! isValidPortNumber (port))
        {
            showAlert ("Invalid port number", "Error: you have entered an invalid UDP port number.");
            setParameter (ID::oscConnect, 0.0f);
        }
        else if (processor.oscConnect (port))
        {
            oscConnectButton.setButtonText ("Disconnect");
            setParameter (ID::oscConnect, 1.0f);
        }
        else
        {
            showAlert ("OSC Connection error", "Error: could not connect to port " + juce::String (port));
            setParameter (ID::oscConnect, 0.0f);
        }
    }

    // Runs on every path, which also updates shownOscPort so the next tick does not redo it.
    updateConnectionStatusLabel();
}

void TrivelAudioProcessorEditor::showLogClicked()
{
    if (processor.readings().oscLogVisible)
    {
        // Going back to editorWidth leaves the log side empty in resized.
        setSize (editorWidth, editorHeight);
        showLogButton.setButtonText ("Show More");
        processor.setOscLogVisible (false);
        processor.takeOscLogMessages(); // what came before hiding is not shown later
        oscLog.clearLog();
    }
    else
    {
        // The extra logWidth is the space resized lays the log into, and the timer starts draining
        // lines once the flag is set.
        setSize (editorWidth + logWidth, editorHeight);
        showLogButton.setButtonText ("Show Less");
        processor.setOscLogVisible (true);
    }
}
