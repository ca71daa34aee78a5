/*
 * Builds one tap's controls, lays them out, and keeps their enabled state in step with the tap's
 * bypass and sync buttons. The constructor styles the controls and listens to both buttons. A
 * change of the active button redoes all the enabling through updateEnabling, while a change of
 * sync only swaps the time slider and the note selector. resized splits the page into eighths of
 * its height: a sync row, three slider rows, the knob row and the active button.
 */
#include "DelayTabPage.h"

#include "NoteValues.h"

DelayTabPage::DelayTabPage() : noteNames (NoteValues::names())
{
    addAndMakeVisible (timeSlider);
    timeSlider.setTextValueSuffix (" ms");

    for (auto* slider : { &levelSlider, &feedbackSlider })
    {
        addAndMakeVisible (slider);
        slider->setNumDecimalPlacesToDisplay (1);
        slider->setTextValueSuffix (" dB");
    }

    for (auto* component : std::initializer_list<juce::Component*> { &yawSlider, &pitchSlider, &rollSlider,
                                                                    &activeButton, &syncToggle, &noteBox })
        addAndMakeVisible (component);

    syncToggle.setButtonText ("Tempo Sync");
    // Item IDs start at 1, so note value k has ID k + 1; e.g. 1/8 (index 4) is ID 5.
    noteBox.addItemList (noteNames, 1);

    setUpLabel (delayLabel, "Delay");
    setUpLabel (levelLabel, "Level");
    setUpLabel (feedbackLabel, "Feedback");
    setUpLabel (yawLabel, "Yaw");
    setUpLabel (pitchLabel, "Pitch");
    setUpLabel (rollLabel, "Roll");

    setUpAngleKnob (yawSlider);
    setUpAngleKnob (pitchSlider);
    setUpAngleKnob (rollSlider);

    activeButton.setButtonText ("Active");
    activeButton.changeWidthToFitText();
    activeButton.setClickingTogglesState (true);

    activeButton.addListener (this);
    syncToggle.addListener (this);

    // Only the sync state is applied here; the bypass state reaches the controls once
    // buttonClicked reports the active button.
    noteBox.setEnabled (syncToggle.getToggleState());
    timeSlider.setEnabled (! syncToggle.getToggleState());
}

DelayTabPage::~DelayTabPage()
{
    activeButton.removeListener (this);
    syncToggle.removeListener (this);
}

void DelayTabPage::setUpAngleKnob (Slider_reverse& knob)
{
    knob.setRange (-180.0, 180.0, 1.0);
    knob.setSliderStyle (juce::Slider::Rotary);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 12);
    // A full turn from pi to 3 pi, so -180 and 180 meet at the bottom and 0 sits at 2 pi, straight
    // up; false lets the knob pass the ends.
    knob.setRotaryParameters (juce::MathConstants<float>::pi, 3.0f * juce::MathConstants<float>::pi, false);
    knob.getProperties().set ("fromCentre", true);
    knob.setTextValueSuffix (juce::CharPointer_UTF8 ("\xc2\xb0"));
}

void DelayTabPage::setUpLabel (juce::Label& label, const juce::String& text)
{
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (lookAndFeel.boldFont);
}

std::array<juce::Component*, 9> DelayTabPage::controlsInParameterOrder()
{
    // Index k matches DelayParameterIDs::Tap: the note box stands for the sync factor and the
    // active button for bypass.
    return { &timeSlider, &noteBox, &syncToggle, &levelSlider, &feedbackSlider,
             &yawSlider, &pitchSlider, &rollSlider, &activeButton };
}

void DelayTabPage::resized()
{
    const int width = getWidth();
    // E.g. a page 240 high gives u = 30: the sync row takes 30, the three slider rows 90 and the
    // active button 30, so the knobs get the remaining 90 plus any rounding remainder.
    const int u = getHeight() / 8;
    auto area = getLocalBounds();

    auto top = area.removeFromTop (u);
    noteBox.setBounds (top.removeFromRight (width / 4));
    syncToggle.setBounds (top);

    activeButton.setBounds (area.removeFromBottom (u).reduced (100, 0).reduced (2, 4));

    const std::pair<juce::Label*, juce::Slider*> rows[] = { { &delayLabel, &timeSlider },
                                                            { &levelLabel, &levelSlider },
                                                            { &feedbackLabel, &feedbackSlider } };
    for (const auto& [label, slider] : rows)
    {
        auto row = area.removeFromTop (u);
        label->setBounds (row.removeFromLeft (juce::jmin (width, labelWidth)));
        slider->setBounds (row);
    }

    const int column = width / 3;
    const std::pair<juce::Label*, juce::Slider*> knobs[] = { { &yawLabel, &yawSlider },
                                                             { &pitchLabel, &pitchSlider },
                                                             { &rollLabel, &rollSlider } };
    for (const auto& [label, knob] : knobs)
    {
        // Each knob gets a third of the width, with its label below, at most angleLabelHeight
        // high.
        auto cell = area.removeFromLeft (column);
        label->setBounds (cell.removeFromBottom (juce::jmin (angleLabelHeight, cell.getHeight())));
        knob->setBounds (cell);
    }

    // Applied on each layout; the time slider gets its one decimal place only here.
    for (auto* slider : { &timeSlider, &levelSlider, &feedbackSlider })
        slider->setNumDecimalPlacesToDisplay (1);
}

void DelayTabPage::buttonClicked (juce::Button* button)
{
    if (button == &activeButton)
    {
        updateEnabling();
    }
    else if (button == &syncToggle)
    {
        // Only the time control and the note selector follow; the "Delay" label
        // keeps its state until the active button next changes.
        const bool on = syncToggle.getToggleState();
        noteBox.setEnabled (on);
        timeSlider.setEnabled (! on);
    }
}

void DelayTabPage::updateEnabling()
{
    // The button's toggle state follows the bypass parameter, so toggled on means bypassed.
    const bool active = ! activeButton.getToggleState();
    const bool sync = syncToggle.getToggleState();

    // The time slider and its label are usable only for an active tap that is not synchronised,
    // and the note selector only for an active synchronised one.
    timeSlider.setEnabled (active && ! sync);
    delayLabel.setEnabled (active && ! sync);
    noteBox.setEnabled (active && sync);

    for (auto* component : std::initializer_list<juce::Component*> { &levelSlider, &feedbackSlider, &yawSlider, &pitchSlider,
                                                                    &rollSlider, &syncToggle, &levelLabel, &feedbackLabel,
                                                                    &yawLabel, &pitchLabel, &rollLabel })
        component->setEnabled (active);

    activeButton.setButtonText (active ? "Active" : "Bypassed");
}
