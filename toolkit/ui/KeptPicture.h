#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// A picture that seldom changes (a component's background, panels, a grid),
// kept in the device pixels of the scale it was drawn at and copied into each
// paint: a part that animates repaints what lies behind it, and rendering that
// again every frame is what costs. It is rendered again when the area's size
// or the display scale changes, or after forget(). Message thread only.
class KeptPicture
{
public:
    // Draws the picture of the area (at its origin, in the graphics' own
    // coordinates) over every device pixel the area touches, calling render
    // first when none is kept for this size and scale. render must paint
    // everything its graphics hold opaquely: at a fractional scale they reach
    // past the area, into the device pixels its last row and column half cover.
    void draw (juce::Graphics& g, juce::Rectangle<int> area, const std::function<void (juce::Graphics&)>& render);

    // The next draw renders again.
    void forget() { picture = {}; }

private:
    juce::Image picture;
    float scale = 0.0f;
    juce::Rectangle<int> area;
};
