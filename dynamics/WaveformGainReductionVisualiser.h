#pragma once

#include "GainReductionHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The scrolling history of the dynamics plug-ins: the peaks of channel 0
// before and after the dynamic gain as two filled waveforms and the gain as a
// white line, one pixel column per time slice, newest at the right. It shows
// the processor's history, which the audio thread feeds whether or not a view
// exists; the editor's DisplayGR owns the view and gives it its size and
// range, and every display refresh repaints it while it is on screen.
class WaveformGainReductionVisualiser : public juce::Component
{
public:
    // Message thread: a view of the history, which outlives it.
    explicit WaveformGainReductionVisualiser (GainReductionHistory& history);
    ~WaveformGainReductionVisualiser() override;

    void paint (juce::Graphics&) override;
    // Gives the history one column per pixel of the width; a history already
    // that wide (a reopened editor's) goes on as it is.
    void resized() override;

    const GainReductionHistory& getHistory() const noexcept { return history; }

    // Message thread: dB shown from the top edge (0 dB) to the bottom edge.
    void setRangeDb (float newRangeDb) { rangeDb = newRangeDb; }
    float getRangeDb() const noexcept { return rangeDb; }

    // The height of a linear value: 0 dB at the top, -rangeDb at the bottom;
    // values at or below -90 dB (a closed gate included) at -90 dB.
    static float yForValue (float value, float rangeDb, float height) noexcept;

    static constexpr float floorDb = -90.0f;

private:
    GainReductionHistory& history;
    juce::VBlankAttachment vblankAttachment { this, [this] { repaint(); } };
    float rangeDb = 12.0f;

    // The columns last shown, and the next copy, which replaces them when it
    // is complete (a copy the audio thread overtook keeps the last picture).
    struct Rows
    {
        std::vector<float> input, output, gain;
    };
    Rows shown, copied;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformGainReductionVisualiser)
};
