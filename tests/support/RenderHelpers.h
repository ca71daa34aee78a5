/*
 * Renders components or paint callbacks into in-memory images with no window, then compares the
 * pixels. The comparison is channel by channel, either within a tolerance or exactly.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Headless rendering for look-and-feel and widget tests: components are drawn
// into images with createComponentSnapshot, no window needed.
namespace lumo::test
{
inline juce::Image snapshot (juce::Component& c)
{
    // Scale 1 gives one image pixel per unit of the component's local bounds.
    return c.createComponentSnapshot (c.getLocalBounds(), false, 1.0f);
}

// Draws 'paint' into a fresh image of the given size over an opaque background.
inline juce::Image drawInto (int w, int h, juce::Colour background, const std::function<void (juce::Graphics&)>& paint)
{
    // The image starts cleared, and the background fill covers every pixel before paint runs.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    paint (g);
    return image;
}

// All four channels, alpha included, must each differ by at most tolerance. At the default 3,
// (10,20,30,255) and (13,17,30,255) match, but (14,20,30,255) does not.
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
{
    int count = 0;
    // Clipping keeps getPixelAt within the image, so an area wholly outside it counts 0.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

inline int countOther (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 3)
{
    // The area is clipped here too, so the total and countNear cover the same pixels. A 10x10 area
    // with 30 near pixels gives 70.
    area = area.getIntersection (image.getBounds());
    return area.getWidth() * area.getHeight() - countNear (image, area, colour, tolerance);
}

inline bool sameImages (const juce::Image& a, const juce::Image& b)
{
    // Images must have equal bounds and exactly equal ARGB values, with no tolerance.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace lumo::test
