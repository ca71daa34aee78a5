#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The badge in an editor's logo strip: the plug-in's logo, faded, with the
// ambisonic order in use written over it. The owner assigns 'image' and
// 'font' once (PexaLookAndFeel::orderBadgeImage() and orderBadgeFont()) and
// calls setOrder from its timer.
class OrderDisplay : public juce::Component
{
public:
    OrderDisplay();
    ~OrderDisplay() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Message thread: repaints only when the order changes.
    void setOrder (int newOrder);
    int getOrder() const noexcept { return order; }

    juce::Image image;
    juce::Font font { 14.0f, juce::Font::plain };

    // Stretches an image of the given size over the badge; the identity for
    // an image narrower or lower than a pixel.
    static juce::AffineTransform imageTransform (int imageWidth, int imageHeight, int width, int height);

private:
    int order = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrderDisplay)
};
