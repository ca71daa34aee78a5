/*
 * Paints the busy overlay: a grey rounded panel with a blue border and a centred processing
 * message, drawn with a look-and-feel the component owns.
 */
#include "PleaseWaitComponent.h"

PleaseWaitComponent::PleaseWaitComponent()
{
    setLookAndFeel (&waitLookAndFeel);
}

PleaseWaitComponent::~PleaseWaitComponent()
{
    // Cleared here because the look-and-feel member is destroyed after this body, so the component
    // is not left pointing at it.
    setLookAndFeel (nullptr);
}

void PleaseWaitComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (customGrey);
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (customBlue);
    g.drawRoundedRectangle (bounds, 4.0f, 4.0f);
    g.setFont (16.0f);
    g.drawText ("Processing .SOFA file... \n", getLocalBounds(), juce::Justification::centred, true);
}
