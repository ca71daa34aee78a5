/*
 * Draws an image stretched to the component's size with a number centred over it in white;
 * setOrder stores that number and repaints only on a change, and paint reads it.
 */
#include "OrderDisplay.h"

#include "ThreadRules.h"

OrderDisplay::OrderDisplay() = default;
OrderDisplay::~OrderDisplay() = default;

juce::AffineTransform OrderDisplay::imageTransform (int imageWidth, int imageHeight, int width, int height)
{
    // An image under a pixel wide or high gives the identity, so the scale never divides by zero.
    if (imageWidth < 1 || imageHeight < 1)
        return {};

    // Each axis scales on its own, so the aspect is not kept: a 200x100 image on a 50x50 badge
    // scales by 0.25 and 0.5.
    return juce::AffineTransform::scale ((float) width / (float) imageWidth, (float) height / (float) imageHeight);
}

void OrderDisplay::setOrder (int newOrder)
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (newOrder == order)
        return;

    order = newOrder;
    repaint();
}

void OrderDisplay::resized()
{
}

void OrderDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    if (image.isValid() && ! g.isClipEmpty())
        g.drawImageTransformed (image, imageTransform (image.getWidth(), image.getHeight(), w, h));

    g.setFont (font);
    g.setColour (juce::Colours::white);
    g.drawText (juce::String (order), 0, 0, w, h, juce::Justification::centred, false);
}
