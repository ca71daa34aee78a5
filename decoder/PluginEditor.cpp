/*
 * Builds the decoder's editor on the processor's parameter state. The method selector and gain
 * slider are bound to their parameters through attachments, while a 33 ms timer polls the
 * processor's readings to refresh the pictogram, order badge, HRTF label and both warnings. The
 * selector also hands its choice to the processor at once, so the display follows it before the
 * next block. The HRTF panel is created last over the whole editor, kept on top and hidden until
 * the HRTF button shows it.
 */
#include "PluginEditor.h"

#include "DecoderStateKeys.h"
#include "LookKeys.h"
#include "LumoMonitorIdentity.h"

MorvaneAudioProcessorEditor::MorvaneAudioProcessorEditor (MorvaneAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoMonitor, EditorChrome::Installation::onEditor),
      audioProcessor (p),
      valueTreeState (vts)
{
    addAndMakeVisible (methodBox);
    // Seeded from the parameter so the pictogram is right before the first timer tick.
    methodImage.method = decodingMethodFromValue (audioProcessor.getValueTreeState().getRawParameterValue (DecoderParameterIDs::method)->load());
    addAndMakeVisible (methodImage);

    methodNames.addArray ({ "Cardioid decode", "UHJ Super Stereo (IIR)", "UHJ Super Stereo (FIR)", "Binaural" });
    // Item IDs start at 1, so a selected index is the method's value as comboBoxChanged passes it
    // on.
    methodBox.addItemList (methodNames, 1);
    // Bound only when the parameter exists; otherwise the box stays unattached.
    if (valueTreeState.getParameter (DecoderParameterIDs::method) != nullptr)
        methodAttachment = std::make_unique<ControlAttachment> (valueTreeState, DecoderParameterIDs::method, methodBox);
    methodBox.setEditableText (false);
    methodBox.setJustificationType (juce::Justification::centred);
    methodBox.addListener (this);

    addAndMakeVisible (currentHrtfLabel);
    currentHrtfLabel.setFont (juce::Font (9.0f));
    currentHrtfLabel.setJustificationType (juce::Justification::left);
    currentHrtfLabel.setColour (juce::Label::textColourId, juce::Colours::white);

    addAndMakeVisible (gainSlider);
    addAndMakeVisible (gainLabel);
    gainSlider.setSliderStyle (juce::Slider::LinearVertical);
    gainSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 75, 20);
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.getProperties().set (LookKeys::fromCentre, true);
    if (valueTreeState.getParameter (DecoderParameterIDs::gain) != nullptr)
        gainAttachment = std::make_unique<ControlAttachment> (valueTreeState, DecoderParameterIDs::gain, gainSlider);
    gainLabel.setText ("Gain", juce::dontSendNotification);
    gainLabel.setFont (chrome.lookAndFeel.boldFont);
    gainLabel.setJustificationType (juce::Justification::centred);

    hrtfButton.setButtonText ("HRTF");
    hrtfButton.addListener (this);
    addAndMakeVisible (hrtfButton);

    addAndMakeVisible (sampleRateWarning);
    sampleRateWarning.setColour (juce::Label::textColourId, juce::Colours::red);
    sampleRateWarning.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (hrtfWarning);
    hrtfWarning.setColour (juce::Label::textColourId, juce::Colours::red);
    hrtfWarning.setColour (juce::Label::backgroundColourId, juce::Colour (0x99000000));
    hrtfWarning.setJustificationType (juce::Justification::centredTop);

    // Sized before the HRTF panel is made, so getLocalBounds() gives it the full 375 by 200
    // editor.
    setSize (375, 200);

    hrtfManager = std::make_unique<HrtfManager> (*this);
    addAndMakeVisible (*hrtfManager);
    // Kept above every other child, so the panel covers the whole editor while visible.
    hrtfManager->setAlwaysOnTop (true);
    hrtfManager->setBounds (getLocalBounds());
    hrtfManager->setVisible (false);

    startTimer (33);
}

MorvaneAudioProcessorEditor::~MorvaneAudioProcessorEditor()
{
    // The timer stops first so no callback touches members mid-destruction; the attachments are
    // then released while their controls still exist.
    stopTimer();
    gainAttachment.reset();
    methodAttachment.reset();
}

void MorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { leftPanelArea, rightPanelArea });
}

bool MorvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void MorvaneAudioProcessorEditor::resized()
{
    chrome.resized();

    const auto main = chrome.contentBounds();
    // With a content area 375 wide, the left panel is 300 wide less 10 on each side (280) and the
    // right strip is the last 75, trimmed to 65; both lose 10 at the top.
    leftPanelArea = main.withTrimmedRight (rightPanelWidth).withTrimmedTop (10).reduced (10, 0);
    rightPanelArea = main.withTrimmedLeft (main.getWidth() - rightPanelWidth).withTrimmedTop (10).withTrimmedRight (10);
    auto right = rightPanelArea;
    gainLabel.setBounds (right.removeFromBottom (20));
    gainSlider.setBounds (right);

    auto left = main.withTrimmedRight (rightPanelWidth).reduced (15, 0).withTrimmedTop (15);
    methodBox.setBounds (left.removeFromTop (35));
    methodImage.setBounds (left);

    // The warnings stack directly under the method box and over the pictogram's top edge.
    sampleRateWarning.setBounds (methodBox.getX(), methodBox.getBottom(), methodBox.getWidth(), 20);
    hrtfWarning.setBounds (sampleRateWarning.getX(), sampleRateWarning.getBottom(), sampleRateWarning.getWidth(), 50);
    // The button sits 50 by 25 in the pictogram's bottom-right corner, and the label runs along
    // the same bottom edge.
    hrtfButton.setBounds (methodImage.getRight() - 50, methodImage.getBottom() - 30, 50, 25);
    currentHrtfLabel.setBounds (methodImage.getX(), methodImage.getBottom() - 22, methodImage.getWidth(), 20);
}

int MorvaneAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // Only the gain slider maps to a parameter, index 1 (method is 0); -1 means none.
    return &component == &gainSlider ? 1 : -1;
}

void MorvaneAudioProcessorEditor::timerCallback()
{
    // The pictogram follows the parameter, while the button, label and HRTF warning follow the
    // method of the last block or the selector's immediate choice.
    methodImage.method = decodingMethodFromValue (audioProcessor.getValueTreeState().getRawParameterValue (DecoderParameterIDs::method)->load());
    methodImage.repaint();
    chrome.setOrder (audioProcessor.readings().currentOrder.load());

    const auto binaural = audioProcessor.readings().currentMethod.load() == DecodingMethod::binaural;
    if (binaural)
    {
        hrtfButton.setVisible (true);
        // The text is updated only while binaural; the label is hidden otherwise.
        currentHrtfLabel.setText ("Current HRTF: \n" + audioProcessor.stateProperties().get (DecoderStateKeys::currentHRTF).toString(),
                                  juce::dontSendNotification);
    }
    else
    {
        hrtfButton.setVisible (false);
    }
    currentHrtfLabel.setVisible (binaural);

    if (audioProcessor.readings().sampleRateSupported.load())
    {
        sampleRateWarning.setVisible (false);
    }
    else
    {
        sampleRateWarning.setVisible (true);
        sampleRateWarning.setText ("Sample rate " + juce::String (audioProcessor.readings().sampleRate.load()) + " Hz is not supported!",
                                   juce::dontSendNotification);
    }

    // The missing-set warning applies only to binaural; with order 1 it reads "order 1".
    if (binaural && ! audioProcessor.readings().hrtfAvailable.load())
    {
        hrtfWarning.setVisible (true);
        hrtfWarning.setText ("HRTF is not available for order " + juce::String (audioProcessor.readings().currentOrder.load())
                                 + ". Output silenced. Please reload .sofa file to generate HRTF.",
                             juce::dontSendNotification);
    }
    else
    {
        hrtfWarning.setVisible (false);
    }
}

void MorvaneAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    // An index of -1 means nothing is selected. Picking "Binaural" passes index 3 as 3.0f; the
    // parameter itself is changed by the attachment.
    if (box == &methodBox && methodBox.getSelectedItemIndex() >= 0)
        audioProcessor.setCurrentMethod (decodingMethodFromValue ((float) methodBox.getSelectedItemIndex()));
}

void MorvaneAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &hrtfButton)
        hrtfManager->setVisible (true);
}
