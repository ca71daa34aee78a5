#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class SelkarAudioProcessorEditor;

// The always-on-top window that shows every instance's source. Its moves,
// size changes (through its content view), closing and maximising go to the
// processor's shared overlay record and from there to every instance.
class OverlayPanner : public juce::DocumentWindow
{
public:
    OverlayPanner (const juce::String& title, juce::Colour backgroundColour, SelkarAudioProcessorEditor& editor);
    ~OverlayPanner() override;

    // Shows or hides the window. It is put on the desktop only the first time
    // it is shown: setting up a native window sends requests that a display
    // without a window manager answers with errors that some hosts die of.
    void show (bool shouldBeVisible);

    void moved() override;
    void closeButtonPressed() override;
    void maximiseButtonPressed() override;

    // The display a window with these bounds counts as being on: the one whose
    // area overlaps it most (a later one wins a tie; one is found even off every screen).
    static const juce::Displays::Display* displayFor (juce::Rectangle<int> bounds);

    SelkarAudioProcessorEditor& editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayPanner)
};
