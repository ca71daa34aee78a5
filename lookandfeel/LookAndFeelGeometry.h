#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// The geometry behind PexaLookAndFeel's drawing, as pure functions so that it
// can be checked by tables without rendering.
namespace lumo::laf
{
using Line = juce::Line<float>;

// Linear slider, suite look. Positions are pixels along the track, as the
// framework passes them.
struct LinearSliderLayout
{
    juce::Point<float> start, end, origin;
    float trackWidth = 0, thumbDiameter = 0, gap = 0;
    juce::Point<float> thumbCentre;
    Line backgroundAfterThumb;                 // thumb's far side to the end
    std::optional<Line> backgroundBeforeThumb; // thumb's near side to the start (from the centre only)
    std::optional<Line> valueTrack;            // origin towards the thumb, never touching it
};

// 'zeroProportion' is the slider's proportion of length for the value 0; it
// is only used when 'fromCentre' is set.
LinearSliderLayout layoutLinearSlider (float x, float y, float width, float height,
                                       float sliderPos, bool horizontal,
                                       bool fromCentre, float zeroProportion);

inline float linearTrackWidth (float crossSize) { return juce::jmin (0.25f * crossSize, 4.0f); }
inline float linearThumbDiameter (float trackWidth) { return juce::jmax (2.0f * trackWidth, 10.0f); }

// Rotary slider, both looks share the bounds and the radius.
struct RotaryFrame
{
    juce::Rectangle<float> bounds;
    juce::Point<float> centre;
    float radius = 0, toAngle = 0, midAngle = 0;
};

RotaryFrame rotaryFrame (float x, float y, float width, float height,
                         float sliderPos, float startAngle, float endAngle);

juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle);

struct ArcRange
{
    float from = 0, to = 0;
};

// Default (ring) look.
struct RingRotaryLayout
{
    float ringWidth = 0, thumbDiameter = 0, halfGapAngle = 0;
    ArcRange background;
    std::optional<ArcRange> startTick, endTick;
    std::optional<ArcRange> value; // absent when nothing is left to draw
};

RingRotaryLayout layoutRingRotary (const RotaryFrame& frame, float width, float sliderPos,
                                   float startAngle, float endAngle, bool fromCentre, bool forWidth);

// Standard look: line width of both arcs, the thumb is twice as wide.
inline float standardRotaryLineWidth (float radius) { return juce::jmin (0.5f * radius, 8.0f); }

// Text button insets.
struct ButtonTextInsets
{
    int left = 0, right = 0, top = 0;
};

ButtonTextInsets buttonTextInsets (int width, int height, float fontHeight, bool fullTextWidth,
                                   bool connectedLeft, bool connectedRight);

inline float textEditorCornerSize (int width, int height)
{
    return juce::jmin ((float) height / 2.0f, (float) width / 2.0f, 8.0f);
}

inline int tabBestWidth (int barWidth, int numTabs) { return numTabs < 1 ? 50 : barWidth / numTabs; }

// The logo strip's three text boxes inside an editor's area.
struct LogoAreaLayout
{
    juce::Rectangle<int> inner;   // version: bottom-right of it
    juce::Rectangle<int> maker;   // "Tavrin": bottom-right of the left half, 2 px lower
    juce::Rectangle<int> product; // product name: bottom-left of the right half
};

LogoAreaLayout layoutLogoArea (juce::Rectangle<int> area);

juce::String logoVersionText (const juce::String& version, bool isBeta);
} // namespace lumo::laf
