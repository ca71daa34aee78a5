/*
 * Draws a vertical level meter: a bar for the level or the peak, a dB scale of ticks or labels,
 * and a peak line. Setters on the message thread turn decibels into 0..1 heights against the
 * negative floor minLevel and repaint only on change. The static helpers hold the arithmetic that
 * paint lays out.
 */
#include "LevelMeter.h"

#include "ThreadRules.h"

#include <Palette.h>

#include <cmath>

// Opaque because paint fills the whole bounds with a dark background first.
LevelMeter::LevelMeter()
    : barColour (customBlue), tickColour (customGrey)
{
    updateThreeColourGradient();
    setOpaque (true);
}

LevelMeter::~LevelMeter()
{
    setLookAndFeel (nullptr);
}

// Height fraction of db above a negative floor: with floor -60, -30 gives 0.5 and 0 gives 1.
// Levels under the floor give 0, and levels above 0 give more than 1, which barArea clamps.
float LevelMeter::normalise (float db, float floorDb)
{
    return juce::jmax (0.0f, (db - floorDb) / std::abs (floorDb));
}

std::vector<LevelMeter::GradientStop> LevelMeter::gradientStops (float floorDb, float yellowDb, float redDb)
{
    const double m = floorDb;
    // Gradient position of a level, floor at 0 and 0 dB at 1: with floor -60, -12 dB sits at 1 -
    // (-12 / -60) = 0.8.
    const auto at = [m] (double db) { return juce::jlimit (0.0, 1.0, 1.0 - db / m); };

    // Colour indices into green, yellow and red: green up to six dB below yellowDb, blending into
    // yellow there, yellow until three dB below redDb, then blending into red.
    return { { 0.0, 0 }, { 1.0, 2 },
             { at ((double) yellowDb - 6.0), 0 },
             { at (redDb), 2 },
             { at (yellowDb), 1 },
             { at ((double) redDb - 3.0), 1 } };
}

std::vector<LevelMeter::Tick> LevelMeter::ticks (float height, float floorDb, float stepDb)
{
    std::vector<Tick> result;
    if (! (std::isfinite (height) && std::isfinite (floorDb) && floorDb < 0.0f
           && std::isfinite (stepDb) && stepDb > 0.0f))
        return result;

    // Pixels per step: height 300, floor -60 and step 6 give 30, so ticks at y 30, 60 ... 270 read
    // 6 ... 54 dB below the top. Under one pixel per step gives none.
    const float pixelStep = height / std::abs (floorDb) * stepDb;
    if (! (std::isfinite (pixelStep) && pixelStep >= 1.0f))
        return result;

    for (int k = 1; (float) k * pixelStep < height; ++k)
        result.push_back ({ (float) k * pixelStep, (float) k * stepDb });

    return result;
}

juce::Rectangle<float> LevelMeter::barArea (float width, float height, float v, bool hangsFromTop)
{
    // Beyond 0..1 the bar would only leave the component, which clips it.
    v = juce::jlimit (0.0f, 1.0f, v);
    // Hanging from the top, the bar covers what lies above the level, (1 - v) * height tall;
    // otherwise it rises v * height from the bottom.
    return hangsFromTop ? juce::Rectangle<float> (0.0f, 0.0f, width, (1.0f - v) * height)
                        : juce::Rectangle<float> (0.0f, height - v * height, width, v * height);
}

void LevelMeter::setLevel (float newLevelDb, float newPeakDb)
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (newLevelDb == levelDb && newPeakDb == peakDb)
        return;

    levelDb = newLevelDb;
    peakDb = newPeakDb;
    normalisedLevel = normalise (levelDb, minLevel);
    normalisedPeak = normalise (peakDb, minLevel);
    repaint();
}

void LevelMeter::setMinLevel (float newMinLevelDb)
{
    LUMO_MESSAGE_THREAD_ONLY;

    // Only a finite negative floor is taken: normalise divides by its magnitude, and ticks returns
    // nothing for any other.
    if (! (std::isfinite (newMinLevelDb) && newMinLevelDb < 0.0f) || newMinLevelDb == minLevel)
        return;

    minLevel = newMinLevelDb;
    updateThreeColourGradient();
}

void LevelMeter::setMode (int newMode)
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (newMode == mode)
        return;

    mode = newMode;
    repaint();
}

void LevelMeter::setTickColour (juce::Colour newTickColour)
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (newTickColour == tickColour)
        return;

    tickColour = newTickColour;
    repaint();
}

void LevelMeter::updateThreeColourGradient()
{
    LUMO_MESSAGE_THREAD_ONLY;

    const juce::Colour colours[] = { greenColour, yellowColour, redColour };

    gradient.clearColours();
    for (const auto& stop : gradientStops (minLevel, yellowLevel, redLevel))
        gradient.addColour (stop.position, colours[stop.colour]);
}

void LevelMeter::resized()
{
    // Position 0 at the bottom and 1 at the top, as gradientStops places its positions.
    gradient.point1 = { 0.0f, (float) getHeight() };
    gradient.point2 = { 0.0f, 0.0f };
    gradient.isRadial = false;
}

void LevelMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.fillAll (juce::Colours::black.brighter (0.1f));

    // Modes 0 and 2 show the level, any other the peak.
    const float v = (mode == 0 || mode == 2) ? normalisedLevel : normalisedPeak;
    if (! fromTop && useGradient)
        g.setGradientFill (gradient);
    else
        g.setColour (barColour);
    g.fillRect (barArea (w, h, v, fromTop));

    g.setColour (tickColour);
    g.setFont (11.0f);
    for (const auto& tick : ticks (h, minLevel, tickStep))
    {
        if (showLabels)
            g.drawText ("- " + juce::String (tick.value) + " -",
                        juce::Rectangle<float> (0.0f, (float) (int) tick.y - 7.0f, w, 15.0f),
                        juce::Justification::centred, true);
        else if (tickLines)
            g.drawLine (0.0f, tick.y, w, tick.y, 1.0f);
    }

    if (! fromTop && mode == 0)
    {
        const float y = h - normalisedPeak * h;
        g.setColour (peakDb > -3.0f ? juce::Colours::red : juce::Colours::white);
        // An infinite peak gives an infinite y, which is not drawn.
        if (std::isfinite (y))
            g.drawLine (0.0f, y, w, y, 3.0f);
    }

    if (outline)
    {
        g.setColour (customBlue);
        g.drawRect (getLocalBounds(), 1);
    }
}
