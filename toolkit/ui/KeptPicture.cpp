#include "KeptPicture.h"

void KeptPicture::draw (juce::Graphics& g, juce::Rectangle<int> newArea, const std::function<void (juce::Graphics&)>& render)
{
    if (newArea.isEmpty())
        return;

    const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (picture.isNull() || newScale != scale || newArea != area)
    {
        // Every device pixel the area touches: at a fractional scale the last
        // row or column lies partly outside, and is painted as drawing
        // straight would paint it.
        const auto device = (newArea.withZeroOrigin().toFloat() * newScale).getSmallestIntegerContainer();
        picture = juce::Image (juce::Image::ARGB, device.getWidth(), device.getHeight(), false);
        juce::Graphics image (picture);
        image.addTransform (juce::AffineTransform::translation ((float) -newArea.getX(), (float) -newArea.getY()).scaled (newScale));
        render (image);
        scale = newScale;
        area = newArea;
    }

    // Copied pixel for pixel, never resampled, which would blur it: from the
    // device pixel nearest the area's origin (an editor's own is a whole
    // pixel; a child's may not be, and its parent paints what lies behind).
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.setColour (juce::Colours::black); // opaque: images are drawn with the colour's alpha
    g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}
