#include "KeptPicture.h"

void KeptPicture::draw (juce::Graphics& g, juce::Rectangle<int> newArea, const std::function<void (juce::Graphics&)>& render)
{
    if (newArea.isEmpty())
        return;

    const auto newScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (picture.isNull() || newScale != scale || newArea != area)
    {
        picture = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) newArea.getWidth() * newScale)),
                               juce::jmax (1, juce::roundToInt ((float) newArea.getHeight() * newScale)), false);
        juce::Graphics image (picture);
        image.addTransform (juce::AffineTransform::translation ((float) -newArea.getX(), (float) -newArea.getY())
                                .scaled ((float) picture.getWidth() / (float) newArea.getWidth(),
                                         (float) picture.getHeight() / (float) newArea.getHeight()));
        render (image);
        scale = newScale;
        area = newArea;
    }

    g.setColour (juce::Colours::black); // opaque: images are drawn with the colour's alpha
    g.drawImageTransformed (picture, juce::AffineTransform::scale ((float) area.getWidth() / (float) picture.getWidth(),
                                                                   (float) area.getHeight() / (float) picture.getHeight())
                                         .translated ((float) area.getX(), (float) area.getY()));
}
