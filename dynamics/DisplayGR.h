#pragma once

#include "WaveformGainReductionVisualiser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The frame around the gain-reduction history: a dB scale on both sides, the
// dimmed plot area the history draws over, and a right-click menu that sets
// the range of the scale and of the history together. The history's data
// belongs to the processor; this view owns the picture of it, so that nothing
// of the window system lives longer than the editor.
class DisplayGR : public juce::Component
{
public:
    // Message thread: a view of the processor's history.
    explicit DisplayGR (GainReductionHistory& history);
    ~DisplayGR() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Sets the range of the scale and of the history. A range that is not a
    // usable number of dB (see usableRange) becomes the default 12 dB.
    void setRange (float rangeDb);

    // What the range menu does with the item chosen (0: dismissed).
    void menuItemChosen (int itemID);

    float getRangeDb() const noexcept { return rangeDb; }
    WaveformGainReductionVisualiser& getVisualiser() noexcept { return visualiser; }
    float getTickStepDb() const noexcept { return tickStepDb; }
    int getNumTicks() const noexcept { return numTicks; }

    struct Tick
    {
        juce::String text;
        int y; // top of the label's 30 px box
    };
    // The labels below the 0 dB mark, for a view of the given height.
    std::vector<Tick> ticks (int height) const;

    // A saved range as the view can show it: finite and within
    // [minimumRangeDb, maximumRangeDb], else the default.
    static float usableRange (double rangeDb) noexcept;

    static constexpr float defaultRangeDb = 12.0f;
    static constexpr float minimumRangeDb = 1.0f;
    static constexpr float maximumRangeDb = 90.0f; // the history's floor

    struct MenuItem
    {
        int id;
        const char* text;
        float rangeDb;
    };
    static constexpr MenuItem menuItems[] = { { 1, "-30 dB", 30.0f }, { 2, "-24 dB", 24.0f }, { 3, "-12 dB", 12.0f }, { 4, "-6 dB", 6.0f } };

private:
    WaveformGainReductionVisualiser visualiser;
    float rangeDb = defaultRangeDb;
    float tickStepDb = 3.0f;
    int numTicks = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayGR)
};
