#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_osc/juce_osc.h>

// The rotator editor's scrolling list of received OSC messages: one header
// line per message and one line per argument. Message thread only.
class OSCLogListBox : public juce::ListBox,
                      private juce::ListBoxModel,
                      private juce::AsyncUpdater
{
public:
    OSCLogListBox();
    ~OSCLogListBox() override;

    void appendMessage (const juce::OSCMessage& message);
    void clearLog();

    const juce::StringArray& getLogLines() const noexcept { return logLines; }

    // The lines one message gives.
    static juce::StringArray linesFor (const juce::OSCMessage& message);

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;

private:
    void handleAsyncUpdate() override;

    juce::StringArray logLines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCLogListBox)
};
