/*
 * Draws a circle centred in the bounds with a diameter of 80% of the smaller side. setOn stores
 * the state and repaints.
 */
#include "OnOffLight.h"

#include "Palette.h"

void OnOffLight::setOn (bool shouldBeOn)
{
    isOn = shouldBeOn;
    repaint();
}

void OnOffLight::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float d = 0.8f * juce::jmin (w, h);
    const juce::Rectangle<float> lamp ((w - d) / 2.0f, (h - d) / 2.0f, d, d);

    g.setColour (juce::Colours::black);
    g.fillEllipse (lamp);
    // When off, the blue is fully transparent, so the black fill shows.
    g.setColour (isOn ? customBlue : customBlue.withAlpha ((juce::uint8) 0));
    g.fillEllipse (lamp);
    g.setColour (juce::Colours::black);
    g.drawEllipse (lamp, 2.0f);
}
