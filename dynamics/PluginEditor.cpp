/*
 * Builds the dynamics editor's controls, binds each slider to its parameter through a
 * ControlAttachment and lays them all out by hand on every resize. The frame, painting and key
 * handling belong to EditorChrome; the editor only passes it the top and bottom areas that resized
 * computed. A timer polls the processor every timerMilliseconds, handing it the view's current
 * range to store and showing the order the audio thread published. The gain-reduction view reads
 * the processor's history, which the editor only passes on.
 */
#include "PluginEditor.h"

#include "DynamicsStateKeys.h"
#include "LookKeys.h"

DynamicsAudioProcessorEditor::DynamicsAudioProcessorEditor (DynamicsAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, p.getIdentity(), EditorChrome::Installation::asDefault),
      processor (p),
      parameters (vts),
      displayGR (p.getHistory())
{
    // Knobs for the curve and the times, vertical faders for the two gains.
    const auto rotary = juce::Slider::RotaryVerticalDrag;
    const auto fader = juce::Slider::LinearVertical;

    setUpLabel (inputGainLabel, "In Gain", "inputGainLabel");
    setUpSlider (inputGainSlider, inputGainAttachment, DynamicsParameterIDs::inputGain, fader, " dB");
    setUpLabel (thresholdLabel, "Threshold", "thresholdLabel");
    setUpSlider (thresholdSlider, thresholdAttachment, DynamicsParameterIDs::threshold, rotary, " dB");
    setUpLabel (ratioLabel, "Ratio", "ratioLabel");
    setUpSlider (ratioSlider, ratioAttachment, DynamicsParameterIDs::ratio, rotary, " : 1");
    setUpLabel (kneeWidthLabel, "Knee Width", "kneeWidthLabel");
    setUpSlider (kneeWidthSlider, kneeWidthAttachment, DynamicsParameterIDs::kneeWidth, rotary, " dB");
    setUpLabel (attackLabel, "Attack", "attackLabel");
    setUpSlider (attackSlider, attackAttachment, DynamicsParameterIDs::attack, rotary, " ms");
    setUpLabel (releaseLabel, "Release", "releaseLabel");
    setUpSlider (releaseSlider, releaseAttachment, DynamicsParameterIDs::release, rotary, " ms");
    setUpLabel (makeUpGainLabel, "Out Gain", "makeUpGainLabel");
    setUpSlider (makeUpGainSlider, makeUpGainAttachment, DynamicsParameterIDs::makeUpGain, fader, " dB");
    inputGainSlider.getProperties().set (LookKeys::fromCentre, true);
    makeUpGainSlider.getProperties().set (LookKeys::fromCentre, true);

    // The level switch is set up by hand: it has no text box and no label of its own, only the
    // Peak and RMS labels that resized puts at its two ends.
    levelDetectAttachment = std::make_unique<ControlAttachment> (parameters, DynamicsParameterIDs::levelDetect,
                                                                 levelDetectSlider);
    levelDetectSlider.setComponentID ("levelDetectSlider");
    addAndMakeVisible (levelDetectSlider);
    levelDetectSlider.setSliderStyle (fader);
    levelDetectSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setUpLabel (peakLabel, "Peak", "peakLabel");
    setUpLabel (rmsLabel, "RMS", "rmsLabel");

    displayGR.setComponentID ("displayGR");
    addAndMakeVisible (displayGR);
    chrome.orderDisplay.setComponentID ("orderDisplay");
    // addAndMakeVisible puts the display in front of earlier children; toFront (false) raises the
    // badge above it again without taking keyboard focus.
    chrome.orderDisplay.toFront (false);

    // Restored before setSize, whose resize lays the view out, and before the timer starts writing
    // the view's range back, so the first value written is the saved one rather than the view's
    // own default.
    displayGR.setRange (processor.getSavedVisualiserRange());

    setSize (editorWidth, editorHeight);
    // Started last, so the first callback finds every component built.
    startTimer (timerMilliseconds);
}

DynamicsAudioProcessorEditor::~DynamicsAudioProcessorEditor()
{
    // Stops the polling before members such as displayGR are destroyed; the Timer base's
    // destructor only runs after them.
    stopTimer();
}

void DynamicsAudioProcessorEditor::setUpLabel (juce::Label& label, const juce::String& text, const juce::String& id)
{
    label.setComponentID (id);
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    // The font comes from the chrome's look and feel, so chrome must be built before the first
    // label; it is the first member declared.
    label.setFont (chrome.lookAndFeel.boldFont);
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false);
}

void DynamicsAudioProcessorEditor::setUpSlider (juce::Slider& slider, std::unique_ptr<ControlAttachment>& attachment,
                                                const juce::String& parameterID, juce::Slider::SliderStyle style,
                                                const juce::String& suffix)
{
    // The ID is the parameter ID with "Slider" appended.
    slider.setComponentID (parameterID + "Slider");
    attachment = std::make_unique<ControlAttachment> (parameters, parameterID, slider);
    addAndMakeVisible (slider);
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 75, 20);
    slider.setTextValueSuffix (suffix);
}

void DynamicsAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { topArea, bottomArea });
}

bool DynamicsAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void DynamicsAudioProcessorEditor::resized()
{
    auto area = getLocalBounds();
    area.removeFromLeft (10);
    area.removeFromRight (10);
    area.removeFromTop (10);

    // Half of the whole editor height, not of what the margins leave; at 590 by 365 the area is
    // 570 wide, so the two 80-pixel fader columns leave 410 for the display.
    topArea = area.removeFromTop (juce::roundToInt (getHeight() * 0.5));
    auto top = topArea;
    auto inputColumn = top.removeFromLeft (80);
    inputGainLabel.setBounds (inputColumn.removeFromBottom (20));
    inputGainSlider.setBounds (inputColumn);
    auto outputColumn = top.removeFromRight (80);
    makeUpGainLabel.setBounds (outputColumn.removeFromBottom (20));
    makeUpGainSlider.setBounds (outputColumn);
    displayArea = top;
    displayGR.setBounds (displayArea);

    area.removeFromTop (10);
    // At the default size about 160 pixels remain, so the row gets its full 120; a shorter editor
    // gives it whatever is left.
    bottomArea = area.removeFromTop (juce::jmin (120, area.getHeight()));

    // The right 80 pixels are left for the level switch; the knobs share the rest: 490 less the
    // 5-pixel inset is 485, or 97 pixels per knob, with each knob 90 high above a 20-pixel label
    // row.
    auto knobRow = bottomArea.withTrimmedRight (juce::jmin (80, bottomArea.getWidth()));
    knobRow.removeFromLeft (5);
    knobRow.removeFromTop (5);
    knobRow.removeFromBottom (5);
    auto labelRow = knobRow.removeFromBottom (20);
    const auto knobWidth = knobRow.getWidth() / 5;

    const std::pair<juce::Slider*, juce::Label*> knobs[] = { { &thresholdSlider, &thresholdLabel }, { &ratioSlider, &ratioLabel },
                                                             { &kneeWidthSlider, &kneeWidthLabel }, { &attackSlider, &attackLabel },
                                                             { &releaseSlider, &releaseLabel } };
    for (const auto& [slider, label] : knobs)
    {
        slider->setBounds (knobRow.removeFromLeft (knobWidth));
        label->setBounds (labelRow.removeFromLeft (knobWidth));
    }

    // Placed by coordinates, not cut from bottomArea: it takes the output column's x, so it sits
    // under the make-up fader. After 20 pixels come off each end, its 80 pixels hold the RMS label
    // on top, the Peak label at the bottom and 40 pixels of fader between. RMS, the higher choice,
    // sits at the fader's top.
    auto levelColumn = juce::Rectangle<int> (outputColumn.getX(), bottomArea.getY(), 80, bottomArea.getHeight());
    levelColumn.removeFromBottom (20);
    levelColumn.removeFromTop (20);
    peakLabel.setBounds (levelColumn.removeFromBottom (20));
    rmsLabel.setBounds (levelColumn.removeFromTop (20));
    levelDetectSlider.setBounds (levelColumn);

    // Last, once topArea and bottomArea, which paint hands to the chrome, are set.
    chrome.resized();
}

int DynamicsAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // Same order as createParameterLayout adds the parameters, so the position is the parameter's
    // index; any other component gives -1.
    const juce::Component* controls[] = { &inputGainSlider, &thresholdSlider, &ratioSlider, &kneeWidthSlider,
                                          &attackSlider, &releaseSlider, &makeUpGainSlider, &levelDetectSlider };
    for (int i = 0; i < (int) std::size (controls); ++i)
        if (controls[i] == &component)
            return i;
    return -1;
}

void DynamicsAudioProcessorEditor::timerCallback()
{
    // The range is handed over on every tick; setVisualiserRange writes the state only when it
    // changed.
    processor.setVisualiserRange (displayGR.getRangeDb());
    chrome.setOrder (processor.readings().currentOrder.load());
}
