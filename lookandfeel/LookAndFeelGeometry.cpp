/*
 * Computes where the look and feel draws linear and rotary sliders, text button insets and the
 * logo strip's boxes, as plain values with no shared state. The linear layout and rotaryFrame work
 * from the framework's bounds and slider position. layoutRingRotary then builds on the RotaryFrame
 * that rotaryFrame made for the same slider.
 */
#include "LookAndFeelGeometry.h"

namespace lumo::laf
{
LinearSliderLayout layoutLinearSlider (float x, float y, float width, float height,
                                       float sliderPos, bool horizontal,
                                       bool fromCentre, float zeroProportion)
{
    LinearSliderLayout l;
    const float cx = x + width / 2.0f;
    const float cy = y + height / 2.0f;

    // A vertical track starts at the bottom and ends at the top. With fromCentre, the origin sits
    // zeroProportion of the way along, so x 0, width 200 and proportion 0.5 give origin x 100.
    l.start = horizontal ? juce::Point<float> (x, cy) : juce::Point<float> (cx, y + height);
    l.end = horizontal ? juce::Point<float> (x + width, cy) : juce::Point<float> (cx, y);
    l.origin = fromCentre ? l.start + (l.end - l.start) * zeroProportion : l.start;

    // Height 20 gives a track width of min(5, 4) = 4, a thumb of max(8, 10) = 10 and a gap of 5 +
    // 4 = 9 px.
    l.trackWidth = linearTrackWidth (horizontal ? height : width);
    l.thumbDiameter = linearThumbDiameter (l.trackWidth);
    l.gap = l.thumbDiameter / 2.0f + 4.0f;

    const float p = sliderPos;
    const float gap = l.gap;
    const auto along = [&] (float position) {
        return horizontal ? juce::Point<float> (position, cy) : juce::Point<float> (cx, position);
    };

    l.thumbCentre = along (p);

    if (horizontal)
    {
        // With p 150, gap 9 and end 200, the background runs from 159 to 200 and never passes the
        // end.
        l.backgroundAfterThumb = { along (juce::jmin (l.end.x, p + gap)), l.end };
        if (fromCentre)
            l.backgroundBeforeThumb = Line (along (juce::jmax (l.start.x, p - gap)), l.start);

        // Without fromCentre the value track runs from the start to p - gap, and shrinks to a
        // point at the start when the thumb is near it.
        if (! fromCentre)
            l.valueTrack = Line (l.origin, along (juce::jmax (l.start.x, p - gap)));
        else if (p >= l.origin.x)
        {
            // A thumb within the gap to the right of the origin gets no value track: origin 100, p
            // 105 and gap 9 leave it absent.
            if (l.origin.x + gap < p)
                l.valueTrack = Line (l.origin, along (p - gap));
        }
        else
            l.valueTrack = Line (l.origin, along (juce::jmin (l.origin.x, p + gap)));
    }
    else
    {
        // Screen y falls towards the end, so jmax clamps at the end and p - gap lies on the end's
        // side of the thumb.
        l.backgroundAfterThumb = { along (juce::jmax (l.end.y, p - gap)), l.end };
        if (fromCentre)
            l.backgroundBeforeThumb = Line (along (juce::jmin (l.start.y, p + gap)), l.start);

        // The value track runs from the bottom start up to the thumb's lower edge (p + gap), never
        // below the start.
        if (! fromCentre)
            l.valueTrack = Line (l.origin, along (juce::jmin (l.start.y, p + gap)));
        else if (p >= l.origin.y)
        {
            if (l.origin.y + gap < p)
                l.valueTrack = Line (l.origin, along (p - gap));
        }
        else
            l.valueTrack = Line (l.origin, along (juce::jmin (l.origin.y, p + gap)));
    }

    return l;
}

RotaryFrame rotaryFrame (float x, float y, float width, float height,
                         float sliderPos, float startAngle, float endAngle)
{
    RotaryFrame f;
    // A 100 x 80 area gives 80 x 60 bounds and radius 30. Start -2.5, end 2.5 and pos 0.5 give
    // toAngle 0.
    f.bounds = { x + 10.0f, y + 10.0f, juce::jmax (0.0f, width - 20.0f), juce::jmax (0.0f, height - 20.0f) };
    f.centre = f.bounds.getCentre();
    f.radius = juce::jmin (f.bounds.getWidth(), f.bounds.getHeight()) / 2.0f;
    f.toAngle = startAngle + sliderPos * (endAngle - startAngle);
    f.midAngle = (startAngle + endAngle) / 2.0f;
    return f;
}

juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    // Angle 0 points to twelve o'clock and angles grow clockwise, since screen y grows downwards:
    // angle 0 gives (cx, cy - r).
    const float a = angle - juce::MathConstants<float>::halfPi;
    return { centre.x + radius * std::cos (a), centre.y + radius * std::sin (a) };
}

RingRotaryLayout layoutRingRotary (const RotaryFrame& frame, float width, float sliderPos,
                                   float startAngle, float endAngle, bool fromCentre, bool forWidth)
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float tickHalfWidth = 0.025f;

    RingRotaryLayout l;
    l.ringWidth = juce::jmin (0.25f * width, 4.0f);
    l.thumbDiameter = juce::jmax (2.0f * l.ringWidth, 10.0f);
    // The gap is the angle the thumb's half width plus 4 px takes at the radius: width 40 and
    // radius 30 give ring 4, thumb 10 and atan2(9, 30) ≈ 0.29 rad.
    l.halfGapAngle = std::atan2 (4.0f + l.thumbDiameter / 2.0f, frame.radius);

    const float to = frame.toAngle;
    const float g = l.halfGapAngle;
    ArcRange value;

    if (fromCentre)
    {
        // The value is measured from twelve o'clock after one turn.
        l.background = { to + g, to - g + twoPi };
        // The background runs the full turn around from the thumb's far side back to its near
        // side. The value's end is clamped at twoPi from either side.
        value = { frame.midAngle, to <= twoPi ? juce::jmin (to + g, twoPi) : juce::jmax (to - g, twoPi) };
    }
    else
    {
        l.background = { juce::jmin (endAngle, to + g), endAngle };
        // Each tick is 0.05 rad wide, centred on the start or end angle.
        l.endTick = ArcRange { endAngle + tickHalfWidth, endAngle - tickHalfWidth };
        l.startTick = ArcRange { startAngle - tickHalfWidth, startAngle + tickHalfWidth };
        value = { startAngle, juce::jmax (startAngle, to - g) };
    }

    if (forWidth)
    {
        // The width look spreads the value evenly around midAngle, replacing the arc chosen above:
        // pos 1 spans halfPi each way.
        const float half = juce::MathConstants<float>::halfPi * sliderPos;
        value = { frame.midAngle - half, frame.midAngle + half };
    }

    // At pos 0 without fromCentre, both ends equal startAngle, so value stays absent.
    if (value.from != value.to)
        l.value = value;

    return l;
}

ButtonTextInsets buttonTextInsets (int width, int height, float fontHeight, bool fullTextWidth,
                                   bool connectedLeft, bool connectedRight)
{
    ButtonTextInsets insets;
    // Height 10 gives a top inset of round(3) = 3, and never more than 4.
    insets.top = juce::jmin (4, juce::roundToInt ((float) height * 0.3f));

    if (fullTextWidth)
    {
        insets.left = insets.right = 2;
        return insets;
    }

    const int cornerSize = juce::jmin (height, width) / 2;
    const int scaledFontHeight = juce::roundToInt (fontHeight * 0.6f);
    // A side joined to a neighbour uses a quarter of the corner size instead of half. Width 100,
    // height 24 and font 15 give corner 12 and scaled font 9, so left is min(9, 8) = 8 and a
    // connected right is min(9, 5) = 5.
    insets.left = juce::jmin (scaledFontHeight, 2 + cornerSize / (connectedLeft ? 4 : 2));
    insets.right = juce::jmin (scaledFontHeight, 2 + cornerSize / (connectedRight ? 4 : 2));
    return insets;
}

LogoAreaLayout layoutLogoArea (juce::Rectangle<int> area)
{
    LogoAreaLayout l;
    l.inner = { area.getX() + 10, area.getY() + 5,
                juce::jmax (0, area.getWidth() - 20), juce::jmax (0, area.getHeight() - 10) };
    // The right half takes the odd pixel: inner width 81 gives the maker 40 and the product 41.
    const int half = l.inner.getWidth() / 2;
    // The maker's box reaches 2 px above and below the inner box.
    l.maker = { l.inner.getX(), l.inner.getY() - 2, half, l.inner.getHeight() + 4 };
    l.product = { l.inner.getX() + half, l.inner.getY(), l.inner.getWidth() - half, l.inner.getHeight() };
    return l;
}

juce::String logoVersionText (const juce::String& version, bool isBeta)
{
    return isBeta ? "beta " + version : version;
}
} // namespace lumo::laf
