/*
 * Draws the shared gain-reduction history as scrolling waveforms. resized sizes the history and
 * two row sets to one column per pixel. paint copies the history into the spare rows, and swaps
 * them in only when the copy completes. Each row becomes a path through yForValue: input and
 * output are filled with a gradient, output is also outlined, and gain is stroked on top.
 */
#include "WaveformGainReductionVisualiser.h"

#include "Palette.h"

#include <cmath>

WaveformGainReductionVisualiser::WaveformGainReductionVisualiser (GainReductionHistory& h) : history (h) {}

WaveformGainReductionVisualiser::~WaveformGainReductionVisualiser() = default;

float WaveformGainReductionVisualiser::yForValue (float value, float range, float height) noexcept
{
    // The top limit only keeps absurd input peaks at finite coordinates.
    const auto level = value > 0.0f ? juce::jlimit (floorDb, -floorDb, 20.0f * std::log10 (value)) : floorDb;
    // With range 12 and height 120, a value of 0.5 is about -6.02 dB and lands at 120 - 5.98 * 10,
    // about 60.2, halfway down.
    return height - (level + range) * height / range;
}

void WaveformGainReductionVisualiser::resized()
{
    const auto numBins = (size_t) getWidth();
    if (history.getNumBins() != (int) numBins)
        history.setNumBins ((int) numBins);
    for (auto* rows : { &shown, &copied })
    {
        rows->input.assign (numBins, 0.0f);
        rows->output.assign (numBins, 0.0f);
        // A gain of 1 is 0 dB, the top edge, while the zeroed peaks sit at the floor.
        rows->gain.assign (numBins, 1.0f);
    }
    repaint();
}

void WaveformGainReductionVisualiser::paint (juce::Graphics& g)
{
    // (Another view of another width may have resized the history since.)
    const auto numBins = (int) shown.gain.size();
    if (numBins == 0 || numBins != history.getNumBins())
        return;

    if (history.copyColumns (copied.input.data(), copied.output.data(), copied.gain.data()))
        std::swap (shown, copied);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::PathStrokeType stroke1 (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType stroke2 (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    const auto trace = [&] (const std::vector<float>& row)
    {
        juce::Path path;
        path.startNewSubPath (-2.0f, yForValue (row.front(), rangeDb, h));
        for (int j = 0; j < numBins; ++j)
            path.lineTo ((float) j, yForValue (row[(size_t) j], rangeDb, h));
        return path;
    };

    const auto fillWaveform = [&] (juce::Path path, const std::vector<float>& row, juce::uint8 oldestAlpha)
    {
        // The fill runs past the last column and closes below the bottom edge, keeping its borders
        // out of sight.
        path.lineTo ((float) numBins, yForValue (row.back(), rangeDb, h));
        path.lineTo ((float) numBins + 2.0f, h + 2.0f);
        path.lineTo (-2.0f, h + 2.0f);
        path.closeSubPath(); // an open path does not fill here
        // The gradient is at 0x80 alpha at the newest, right edge, fading to oldestAlpha at the
        // left.
        g.setGradientFill (juce::ColourGradient (customBlue.withAlpha ((juce::uint8) 0x80), w, 0.0f,
                                                 customBlue.withAlpha (oldestAlpha), 0.0f, 0.0f, false));
        g.fillPath (path);
    };

    fillWaveform (trace (shown.input), shown.input, 0x1a);

    const auto output = trace (shown.output);
    fillWaveform (output, shown.output, 0x40);
    g.setColour (customBlue);
    g.strokePath (output, stroke1);

    g.setColour (juce::Colours::white);
    g.strokePath (trace (shown.gain), stroke2);
}
