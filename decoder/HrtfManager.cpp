/*
 * Runs the panel for picking the binaural HRTF set, filled once at construction with the user sets
 * that hold filter files and then the processor's default set name. Selecting a row copies its
 * name into selectedHrtf, which the Use button writes into the processor's state and loads; the
 * Load button opens a SOFA file chooser whose result becomes a conversion request on the
 * processor. A 33 ms timer polls that conversion, adds a newly converted set to the list once it
 * succeeds, and drives the status line and the busy overlay.
 */
#include "HrtfManager.h"

#include "DecoderStateKeys.h"
#include "HrtfSets.h"
#include "LumoMonitorIdentity.h"
#include "PluginEditor.h"

HrtfManager::HrtfManager (MorvaneAudioProcessorEditor& owner)
    : chrome (*this, identity::LumoMonitor, EditorChrome::Installation::onEditor, EditorChrome::OrderBadge::none),
      editor (owner),
      hrtfFolder (HrtfSets::userFolder())
{
    addAndMakeVisible (closeButton);
    closeButton.setButtonText ("X");
    closeButton.addListener (this);
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));

    addAndMakeVisible (loadButton);
    loadButton.addListener (this);
    loadButton.setButtonText ("Load New .SOFA");

    addAndMakeVisible (useButton);
    useButton.addListener (this);
    useButton.setButtonText ("Use HRTF");

    // Only folders that hold filter files are sets: one left by a failed
    // conversion is not offered.
    for (const auto& name : HrtfSets::listUserSets())
    {
        hrtfFolders.add (hrtfFolder.getChildFile (name));
        hrtfNames.add (name);
    }
    // The default set goes last and has no entry in hrtfFolders, so rows and folders line up only
    // for the user sets.
    hrtfNames.add (editor.audioProcessor.defaultHRTFName);

    addAndMakeVisible (hrtfList);
    hrtfList.setRowHeight (20);
    hrtfList.setModel (this);
    hrtfList.setColour (juce::ListBox::textColourId, customBrightGrey);
    hrtfList.setColour (juce::ListBox::backgroundColourId, customGrey);

    addAndMakeVisible (pleaseWait);
    pleaseWait.setVisible (false);
    pleaseWait.setAlwaysOnTop (true);

    addAndMakeVisible (statusLabel);
    statusLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x99000000));
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::red);
    statusLabel.setJustificationType (juce::Justification::centredTop);

    fileChooser = std::make_unique<juce::FileChooser> ("Please select the HRTF file you want to load...",
                                                       juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       "*.sofa", true, false, nullptr);

    startTimer (33);
}

HrtfManager::~HrtfManager()
{
    // The timer stops and the list drops its model before the members go, so neither calls back
    // into a half-destroyed panel.
    stopTimer();
    hrtfList.setModel (nullptr);
}

void HrtfManager::paint (juce::Graphics& g)
{
    chrome.paint (g, {});
    g.setColour (customBlue);
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 4.0f, 2.0f);
}

void HrtfManager::resized()
{
    closeButton.setBounds (5, 5, 20, 20);

    auto work = getLocalBounds().reduced (30);
    // For a 400 by 300 panel, work is 340 by 240: the list takes 150 pixels, a 5-pixel gap
    // follows, and the 25-pixel row below splits into two 170-pixel buttons.
    hrtfList.setBounds (work.removeFromTop (getHeight() / 2));
    work.removeFromTop (5);
    auto row = work.removeFromTop (25);
    loadButton.setBounds (row.removeFromLeft (row.getWidth() / 2));
    useButton.setBounds (row);

    const auto strip = chrome.lookAndFeel.logoAreaHeight;
    // The status line fills the logo strip at the bottom, 5 pixels short of the edge, under the
    // list's width.
    statusLabel.setBounds (hrtfList.getX(), getHeight() - strip, hrtfList.getWidth(), strip - 5);
    pleaseWait.setBoundsRelative (0.2f, 0.3f, 0.6f, 0.4f);
}

void HrtfManager::timerCallback()
{
    auto& processor = editor.audioProcessor;
    // A pending request counts as converting, so the Load button stays disabled from the click
    // until the worker ends; the overlay shows only while the worker actually runs.
    const auto converting = processor.isSofaProcessing() || processor.isSofaRequestPending();
    pleaseWait.setVisible (processor.isSofaProcessing());
    loadButton.setEnabled (! converting);

    if (processor.isSofaFinished())
    {
        const auto file = processor.getSofaFile();
        const auto name = HrtfSets::setNameForSofaFile (file);
        // Only a successful conversion whose name is not already listed, compared ignoring case,
        // adds a row.
        if (processor.getSofaStatus() == 0 && ! hrtfNames.contains (name, true))
        {
            hrtfNames.add (name);
            hrtfList.updateContent();
        }
        conversionMessage = SofaConversion::describe (processor.getSofaOutcome(), file.getFileName());
        processor.stopSofaWorkerIfIdle();
        // Clearing the finished flag makes this branch run once per conversion rather than on
        // every tick.
        processor.clearSofaFinished();
    }

    // A conversion message outranks the availability check and stays until Load or Use clears it.
    if (conversionMessage.isNotEmpty())
    {
        statusLabel.setVisible (true);
        statusLabel.setText (conversionMessage, juce::dontSendNotification);
        return;
    }

    // With no message and the HRTF available, the status line hides; otherwise it reports the set
    // missing for the current order.
    if (processor.readings().hrtfAvailable.load())
    {
        statusLabel.setVisible (false);
        return;
    }

    statusLabel.setVisible (true);
    statusLabel.setText (processor.stateProperties().get (DecoderStateKeys::currentHRTF).toString() + " not available for order "
                             + juce::String (processor.readings().currentOrder.load())
                             + ". Output silenced. Reload .sofa file or load another HRTF.",
                         juce::dontSendNotification);
}

void HrtfManager::buttonClicked (juce::Button* button)
{
    auto& processor = editor.audioProcessor;

    if (button == &closeButton)
    {
        setVisible (false);
    }
    else if (button == &loadButton)
    {
        fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [this, &processor] (const juce::FileChooser& chooser)
                                  {
                                      const auto file = chooser.getResult();
                                      if (file.getFullPathName().isNotEmpty())
                                      {
                                          conversionMessage.clear();
                                          processor.requestSofaConversion (file);
                                      }
                                  });
    }
    else if (button == &useButton)
    {
        conversionMessage.clear();
        processor.stateProperties().set (DecoderStateKeys::currentHRTF, selectedHrtf);
        processor.loadSHHRTF (selectedHrtf);
    }
}

int HrtfManager::getNumRows()
{
    return hrtfNames.size();
}

void HrtfManager::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (customBlue);
    g.setColour (juce::Colours::white);
    g.drawText (hrtfNames[rowNumber], 4, 0, width - 6, height, juce::Justification::centred, true);
}

void HrtfManager::selectedRowsChanged (int lastRowSelected)
{
    // A cleared selection arrives as -1, and StringArray returns an empty string for an
    // out-of-range index.
    selectedHrtf = hrtfNames[lastRowSelected];
}
