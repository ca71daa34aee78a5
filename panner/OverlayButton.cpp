/*
 * Routes the button's clicks by mouse button and draws the overlay logo as a frame with a dot.
 */
#include "OverlayButton.h"

#include "Palette.h"

void RightClickMenuTextButton::internalClickCallback (const juce::ModifierKeys& modifiers)
{
    // A left click wins even with Ctrl held. onRightClick must be set, because calling an empty
    // std::function throws.
    if (modifiers.isLeftButtonDown())
        juce::TextButton::internalClickCallback (modifiers);
    else if (modifiers.isRightButtonDown() || modifiers.isCtrlDown())
        onRightClick();
}

juce::Rectangle<float> OverlayLogo::frameBounds (float w, float h)
{
    return { 0.0f, (h - w / 2.0f) / 2.0f, w, w / 2.0f };
}

juce::Rectangle<float> OverlayLogo::dotBounds (float w, float h)
{
    return { 0.45f * w, (h - w / 2.0f) / 2.0f + 0.2f * h, 0.1f * w, 0.1f * w };
}

void OverlayLogo::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (customLightGrey);
    g.drawRect (frameBounds (w, h), 2.5f);
    g.fillEllipse (dotBounds (w, h));
}
