/*
 * Draws the equaliser's response graph, with the band handles as child components. The editor's
 * timer calls updatePaths, which rebuilds the response path from the processor's magnitudes and
 * the two spectrum paths from 1024 bins each. paint draws the grid from a kept picture, then trims
 * the spectrum paths to the area near the bounds and strokes them, and then strokes the response
 * on top. The graph's own timer and resized both reposition the handles. The axis mappings are
 * shared by the paths and the grid labels, so everything drawn on the graph lines up.
 */
#include "EqGraph.h"

#include "Palette.h"
#include "PluginEditor.h"

#include <cmath>

// rangeDb is read once from the processor, and DragHandle reads the same field.
EqGraph::EqGraph (GandryAudioProcessorEditor& e) : rangeDb (e.processor.graphRangeDb), editor (e)
{
    // 1024 segments of three values each: refilling never reallocates.
    inputSpectrumPath.preallocateSpace (3072);
    outputSpectrumPath.preallocateSpace (3072);
    // A trimmed copy may need a start point beside every kept line, so it gets twice the source's
    // space.
    drawnInputSpectrum.preallocateSpace (6144);
    drawnOutputSpectrum.preallocateSpace (6144);

    // It paints its whole bounds: nothing behind it is painted for its repaints.
    setOpaque (true);
}

EqGraph::~EqGraph()
{
    stopTimer();
}

float EqGraph::xForLogFrequency (float logFrequency) const
{
    // ln 20 maps to x = 0 and ln 20000 maps to the full width; values outside that range fall off
    // the sides.
    return (logFrequency - logMinFrequency) / logFrequencyRange * (float) getWidth();
}

float EqGraph::yForGain (float gainDb) const
{
    const auto h = (float) getHeight();
    // 0 dB maps to the middle, +rangeDb to y = 0 and −rangeDb to the bottom.
    return h / 2.0f - gainDb * (h / 2.0f) / rangeDb;
}

float EqGraph::yForSpectrumLevel (float levelDb) const
{
    // 0 dB maps to the top and −80 dB to the bottom. With a height of 400, −30 dB maps to y = 150,
    // and a level above 0 dB goes above the graph.
    return -levelDb / spectrumRangeDb * (float) getHeight();
}

float EqGraph::levelDb (float magnitude)
{
    // A magnitude of 0.5 gives about −6.02 dB, and 1e-6 gives −120, which is raised to −100. A
    // magnitude of zero, a negative one, NaN or infinity fails the test and also gives −100.
    return magnitude > 0.0f && std::isfinite (magnitude) ? juce::jmax (-100.0f, 20.0f * std::log10 (magnitude)) : -100.0f;
}

void EqGraph::paint (juce::Graphics& g)
{
    // The grid and its labels change only with the size: kept as a picture.
    grid.draw (g, getLocalBounds(), [this] (juce::Graphics& image) { paintGrid (image); });

    // The margin is wider than half of either stroke, so that what lies
    // beyond it stays off the graph.
    const auto near = getLocalBounds().toFloat().expanded (4.0f);
    // The trimming is redone on every paint, because updatePaths may refill the sources between
    // paints.
    keepSegmentsNear (inputSpectrumPath, near, drawnInputSpectrum);
    keepSegmentsNear (outputSpectrumPath, near, drawnOutputSpectrum);
    g.setColour (juce::Colours::green.darker (0.4f));
    g.strokePath (drawnInputSpectrum, juce::PathStrokeType (1.25f, juce::PathStrokeType::curved));
    g.setColour (juce::Colours::red.darker (0.4f));
    g.strokePath (drawnOutputSpectrum, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved));
    g.setColour (customBlue);
    // The response is stroked untrimmed: its x values span only ln 20 to ln 20000.
    g.strokePath (responsePath, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered));

    g.setColour (customBlue.brighter (0.75f));
    // The border is drawn last, so no curve covers it.
    g.drawRect (getLocalBounds(), 1);
}

void EqGraph::keepSegmentsNear (const juce::Path& source, juce::Rectangle<float> area, juce::Path& destination)
{
    destination.clear();

    // Which sides of the area a point lies beyond, one bit each.
    const auto outside = [&area] (juce::Point<float> p)
    {
        // Bit 1 means left of the area, bit 2 right, bit 4 above and bit 8 below.
        return (p.x < area.getX() ? 1 : 0) | (p.x > area.getRight() ? 2 : 0) | (p.y < area.getY() ? 4 : 0)
             | (p.y > area.getBottom() ? 8 : 0);
    };

    juce::Point<float> previous;
    bool previousDrawn = false; // whether the destination's sub-path ends at previous
    juce::Path::Iterator it (source);
    while (it.next())
    {
        const juce::Point<float> point (it.x1, it.y1);
        // When both ends share a bit, the segment lies wholly beyond that side and is dropped. A
        // segment from beyond the left to beyond the right has codes 1 and 2, whose AND is 0, so
        // it is kept. Any element that is not a line also ends the drawn run.
        if (it.elementType == juce::Path::Iterator::lineTo && (outside (previous) & outside (point)) == 0)
        {
            // After a gap, the kept segment starts its own sub-path at its first point.
            if (! previousDrawn)
                destination.startNewSubPath (previous);
            destination.lineTo (point);
            previousDrawn = true;
        }
        else
        {
            previousDrawn = false;
        }
        // previous is updated for every element, including moves, so the next line starts from the
        // right point.
        previous = point;
    }
}

void EqGraph::paintGrid (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto lineColour = juce::Colours::grey;
    const auto textColour = juce::Colours::grey.brighter (0.8f);

    // Filling every pixel is what setOpaque in the constructor relies on.
    g.fillAll (juce::Colours::black);

    for (size_t i = 0; i < gridFrequencies.size(); ++i)
    {
        const auto x = xForFrequency (gridFrequencies[i]);
        g.setColour (lineColour);
        g.drawLine (x, 0.0f, x, h, 1.0f);
        g.setColour (textColour);
        // A label 25 px wide, centred on the line.
        g.drawText (gridLabels[(int) i], (int) x - 12, (int) h - 25, 25, 25, juce::Justification::centred);
    }

    for (const auto gain : gridGainsDb)
    {
        const auto y = yForGain (gain);
        g.setColour (lineColour);
        g.drawLine (0.0f, y, w, y, 1.0f);
        g.setColour (textColour);
        g.drawText (juce::String (gain, 6), 0, (int) y - 12, 25, 25, juce::Justification::centred, false);
    }

    for (const auto level : spectrumLabelsDb)
    {
        const auto y = yForSpectrumLevel (level);
        // These spectrum labels sit at the right edge and keep the text colour set by the last
        // gain label.
        g.drawText (juce::String (juce::roundToInt (level)), (int) w - 25, (int) y - 12, 25, 25, juce::Justification::centred);
    }
}

void EqGraph::resized()
{
    for (auto* handle : handles)
    {
        // The bounds are set first because updatePosition takes the handle's size from its width.
        handle->setBounds (juce::roundToInt (handle->position.x), juce::roundToInt (handle->position.y),
                           (int) handleSize, (int) handleSize);
        handle->updatePosition();
    }
}

void EqGraph::timerCallback()
{
    // Each tick repositions and repaints every handle, so a change of selected tab shows even when
    // no value moved.
    for (auto* handle : handles)
        handle->updatePosition();
}

void EqGraph::updatePaths (const std::vector<float>& logFrequencies, const std::vector<double>& magnitudes,
                           const float* inputSpectrum, const float* outputSpectrum, double sampleRate)
{
    responsePath.clear();
    inputSpectrumPath.clear();
    outputSpectrumPath.clear();

    // Each path starts where its first point is.
    const auto addPoint = [] (juce::Path& path, bool first, float x, float y)
    {
        if (first)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    };

    // Taking the smaller size means neither vector is read past its end.
    for (size_t i = 0; i < juce::jmin (logFrequencies.size(), magnitudes.size()); ++i)
        addPoint (responsePath, i == 0, xForLogFrequency (logFrequencies[i]), yForGain (levelDb ((float) magnitudes[i])));

    // When the rate or a spectrum is missing, the response path is kept and the spectrum paths
    // stay empty.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || inputSpectrum == nullptr || outputSpectrum == nullptr)
        return;

    const auto fs = (float) sampleRate;
    // At 48 kHz each bin is 46.875 Hz wide. Bin 427 is at about 20015 Hz, so it and every bin
    // above it lie right of the graph.
    const auto binWidth = (1.0f / 1024.0f) * fs;

    // Bin 0 sits at the place of 1 Hz, left of the graph.
    const auto x0 = xForLogFrequency (0.0f);
    // x0 is (0 − 2.9957) / 6.9078 × width, which is about −0.434 of the width.
    addPoint (inputSpectrumPath, true, x0, yForSpectrumLevel (inputSpectrum[0]));
    addPoint (outputSpectrumPath, true, x0, yForSpectrumLevel (outputSpectrum[0]));

    for (int k = 1; k < 1024; ++k)
    {
        // Bins from 1 upward are placed by frequency; bin 0 is skipped here because the log of 0
        // Hz is not finite.
        const auto x = xForFrequency ((float) k * binWidth);
        addPoint (inputSpectrumPath, false, x, yForSpectrumLevel (inputSpectrum[k]));
        addPoint (outputSpectrumPath, false, x, yForSpectrumLevel (outputSpectrum[k]));
    }
}
