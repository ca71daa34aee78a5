#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// A vertical level bar on a dB scale from a negative floor (bottom) to 0 dB
// (top): a level rising from the bottom, or a gain reduction hanging from the
// top, with tick labels or lines, an optional peak line and outline.
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Message thread: repaints only when the level or the peak changes.
    void setLevel (float newLevelDb, float newPeakDb);
    // Message thread: a floor that is not a finite negative number is ignored:
    // the scale divides by it and the ticks step by it.
    void setMinLevel (float newMinLevelDb);
    // Message thread: 0 and 2 draw the level, other modes the peak; repaints
    // only on a change.
    void setMode (int newMode);
    // Message thread: repaints only on a change.
    void setTickColour (juce::Colour newTickColour);

    // Message thread: the gradient for the floor and the yellow and red levels.
    void updateThreeColourGradient();

    float getMinLevel() const noexcept { return minLevel; }
    float getNormalisedLevel() const noexcept { return normalisedLevel; }
    float getNormalisedPeak() const noexcept { return normalisedPeak; }
    int getMode() const noexcept { return mode; }
    const juce::ColourGradient& getGradient() const noexcept { return gradient; }

    bool useGradient = false;
    juce::Colour greenColour = juce::Colours::green;
    juce::Colour yellowColour = juce::Colours::yellow;
    juce::Colour redColour = juce::Colours::red;
    float yellowLevel = -24.0f;
    float redLevel = -3.0f;
    juce::Colour barColour;
    float tickStep = 6.0f;
    bool showLabels = false;
    bool fromTop = false;
    bool outline = false;
    bool tickLines = true;

    // The pure parts of the drawing, for tests and for the meter itself.
    static float normalise (float db, float floorDb);

    struct GradientStop
    {
        double position;
        int colour; // 0 green, 1 yellow, 2 red
    };
    // In the order they are added; positions from the bottom (0) to the top (1).
    static std::vector<GradientStop> gradientStops (float floorDb, float yellowDb, float redDb);

    struct Tick
    {
        float y;
        float value; // dB below 0, as labelled
    };
    // Nothing for a step or a floor that would not give a sensible scale; at
    // most one tick per pixel.
    static std::vector<Tick> ticks (float height, float floorDb, float stepDb);

    // The bar's rectangle for a normalised value v.
    static juce::Rectangle<float> barArea (float width, float height, float v, bool fromTop);

private:
    int mode = 0;
    juce::ColourGradient gradient;
    juce::Colour tickColour;
    float levelDb = -100.0f;
    float peakDb = -100.0f;
    float minLevel = -60.0f;
    float normalisedLevel = 0.0f;
    float normalisedPeak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
