#pragma once

#include "PexaLookAndFeel.h"
#include "PleaseWaitComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MorvaneAudioProcessorEditor;

// The panel in which the user of the binaural method picks the HRTF set:
// the converted sets in the user's HRTF folder, then the built-in set; a new
// set converted from a SOFA file on the processor's worker; the missing-set
// status line and the busy overlay.
class HrtfManager : public juce::Component,
                    private juce::Button::Listener,
                    private juce::ListBoxModel,
                    public juce::Timer
{
public:
    explicit HrtfManager (MorvaneAudioProcessorEditor& owner);
    ~HrtfManager() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    PexaLookAndFeel panelLookAndFeel;
    MorvaneAudioProcessorEditor& editor;
    juce::TextButton closeButton;
    juce::ListBox hrtfList;
    juce::File hrtfFolder;
    juce::Array<juce::File> hrtfFolders;
    juce::StringArray hrtfNames;
    juce::String selectedHrtf;
    juce::TextButton loadButton;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::TextButton useButton;
    PleaseWaitComponent pleaseWait;
    juce::Label statusLabel;
    // Why the last conversion failed; shown in the status line until the
    // user loads another file or picks a set.
    juce::String conversionMessage;

private:
    void buttonClicked (juce::Button*) override;
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HrtfManager)
};
