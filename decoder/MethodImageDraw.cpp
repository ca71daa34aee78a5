/*
 * Draws the symbol of the current decoding method in one colour, scaled by r, three quarters of
 * the shorter side. With no method it draws nothing; the cardioid method draws a thick centred
 * circle between two thin ones that meet at the centre, the UHJ methods two listening-angle
 * segments with their network's name, and the binaural method a headband arc over two ear cups.
 */
#include "MethodImageDraw.h"

#include "Palette.h"

MethodImageDraw::~MethodImageDraw()
{
    setLookAndFeel (nullptr);
}

void MethodImageDraw::paint (juce::Graphics& g)
{
    if (! method.has_value())
        return;

    constexpr auto pi = juce::MathConstants<float>::pi;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto r = 0.75f * juce::jmin (w, h);
    const auto cx = w / 2.0f;
    const auto cy = h / 2.0f;
    const juce::PathStrokeType thick (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType thin (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (customBlue);

    if (method == DecodingMethod::cardioid)
    {
        g.drawEllipse (cx - r / 2.0f, cy - r / 2.0f, r, r, 4.0f);
        // For a 100 by 80 component r is 60: the side circles span x 20 to 50 and 50 to 80,
        // touching at the centre.
        g.drawEllipse (cx - r, cy - r / 2.0f, r, r, 2.0f);
        g.drawEllipse (cx, cy - r / 2.0f, r, r, 2.0f);
    }
    else if (method == DecodingMethod::uhjIir || method == DecodingMethod::uhjFir)
    {
        // Segments of the circle of radius r centred at (cx, 9r/8): the
        // listening angle of a loudspeaker pair, 30 and 45 degrees either side.
        juce::Path inner, outer;
        inner.addPieSegment (cx - r, r / 8.0f, 2.0f * r, 2.0f * r, 11.0f * pi / 6.0f, 13.0f * pi / 6.0f, 0.0f);
        g.strokePath (inner, thick);
        outer.addPieSegment (cx - r, r / 8.0f, 2.0f * r, 2.0f * r, 7.0f * pi / 4.0f, 9.0f * pi / 4.0f, 0.0f);
        g.strokePath (outer, thin);
        g.drawText (method == DecodingMethod::uhjIir ? "IIR" : "FIR", juce::Rectangle<float> (w / 4.0f, 0.15f * h, w / 2.0f, h / 2.0f),
                    juce::Justification::centred, false);
    }
    else
    {
        const auto half = r / 2.0f;
        juce::Path band;
        // Angles run clockwise from twelve o'clock, so 3π/2 to 5π/2 is the upper half, from nine
        // through twelve to three o'clock.
        band.addCentredArc (cx, cy, half, half, 0.0f, 3.0f * pi / 2.0f, 5.0f * pi / 2.0f, true);
        g.strokePath (band, thick);
        // The cups hang from the arc's ends down to cy + half, each half/2 wide and 2 pixels out
        // from the arc's inner half, mirrored about cx.
        g.drawRect (juce::Rectangle<float> (cx - half - 2.0f, cy, half / 2.0f, half), 4.0f);
        g.drawRect (juce::Rectangle<float> (cx + half / 2.0f + 2.0f, cy, half / 2.0f, half), 4.0f);
    }
}
