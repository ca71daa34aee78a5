/*
 * Forwards the overlay window's user actions to the processor through the editor, and puts the
 * window on the desktop only when it is first shown.
 */
#include "OverlayPanner.h"

#include "PluginEditor.h"
#include "PexaLookAndFeel.h"
#include "PluginProcessor.h"

OverlayPanner::OverlayPanner (const juce::String& title, juce::Colour backgroundColour, SelkarAudioProcessorEditor& e)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::maximiseButton | juce::DocumentWindow::closeButton, false),
      editor (e)
{
}

void OverlayPanner::show (bool shouldBeVisible)
{
    if (shouldBeVisible && ! isOnDesktop())
    {
        addToDesktop();

        if (auto* peer = getPeer())
            peer->setIcon (PexaLookAndFeel::largeLogoImage());
    }

    setVisible (shouldBeVisible);
}

OverlayPanner::~OverlayPanner() = default;

void OverlayPanner::moved()
{
    juce::DocumentWindow::moved();
    editor.audioProcessor.updateOverlayPosition (getScreenPosition(), true);
}

void OverlayPanner::closeButtonPressed()
{
    setVisible (false);
    editor.audioProcessor.updateOverlayVisibility (false, true);
}

const juce::Displays::Display* OverlayPanner::displayFor (juce::Rectangle<int> bounds)
{
    const juce::Displays::Display* best = nullptr;
    // Starting below zero lets a display with no overlap be chosen, so the result is null only
    // when there is no display at all.
    juce::int64 bestArea = -1;

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    {
        const auto overlap = display.totalArea.getIntersection (bounds);
        const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();

        if (area >= bestArea)
        {
            bestArea = area;
            best = &display;
        }
    }

    return best;
}

void OverlayPanner::maximiseButtonPressed()
{
    const auto bounds = getScreenBounds();
    const auto* display = displayFor (bounds);

    if (display == nullptr)
        return;

    if (bounds == display->userArea)
    {
        // Already filling the screen: back to a size just inside it.
        editor.audioProcessor.updateOverlayDimensions (getWidth() - 40, getHeight() - 40, true);
        return;
    }

    // Otherwise the window fills the display's user area. When it already fills it, the window
    // shrinks by 40 in each dimension through the processor instead, for example 1920 by 1040 to
    // 1880 by 1000.
    setBounds (display->userArea);
}
