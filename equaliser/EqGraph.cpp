#include "EqGraph.h"

#include "Palette.h"
#include "PluginEditor.h"

#include <cmath>
#include <string>

EqGraph::EqGraph (GandryAudioProcessorEditor& e) : rangeDb (e.processor.graphRangeDb), editor (e)
{
    // 1024 segments of three values each: refilling never reallocates.
    inputSpectrumPath.preallocateSpace (3072);
    outputSpectrumPath.preallocateSpace (3072);
}

EqGraph::~EqGraph()
{
    stopTimer();
}

float EqGraph::xForLogFrequency (float logFrequency) const
{
    return (logFrequency - logMinFrequency) / logFrequencyRange * (float) getWidth();
}

float EqGraph::yForGain (float gainDb) const
{
    const auto h = (float) getHeight();
    return h / 2.0f - gainDb * (h / 2.0f) / rangeDb;
}

float EqGraph::yForSpectrumLevel (float levelDb) const
{
    return -levelDb / spectrumRangeDb * (float) getHeight();
}

float EqGraph::levelDb (float magnitude)
{
    return magnitude > 0.0f && std::isfinite (magnitude) ? juce::jmax (-100.0f, 20.0f * std::log10 (magnitude)) : -100.0f;
}

void EqGraph::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto lineColour = juce::Colours::grey;
    const auto textColour = juce::Colours::grey.brighter (0.8f);

    g.fillAll (juce::Colours::black);

    for (size_t i = 0; i < gridFrequencies.size(); ++i)
    {
        const auto x = xForFrequency (gridFrequencies[i]);
        g.setColour (lineColour);
        g.drawLine (x, 0.0f, x, h, 1.0f);
        g.setColour (textColour);
        g.drawText (gridLabels[(int) i], (int) x - 12, (int) h - 25, 25, 25, juce::Justification::centred);
    }

    for (const auto gain : gridGainsDb)
    {
        const auto y = yForGain (gain);
        g.setColour (lineColour);
        g.drawLine (0.0f, y, w, y, 1.0f);
        g.setColour (textColour);
        g.drawText (std::to_string (gain), 0, (int) y - 12, 25, 25, juce::Justification::centred, false);
    }

    for (const auto level : spectrumLabelsDb)
    {
        const auto y = yForSpectrumLevel (level);
        g.drawText (juce::String (juce::roundToInt (level)), (int) w - 25, (int) y - 12, 25, 25, juce::Justification::centred);
    }

    g.setColour (juce::Colours::green.darker (0.4f));
    g.strokePath (inputSpectrumPath, juce::PathStrokeType (1.25f, juce::PathStrokeType::curved));
    g.setColour (juce::Colours::red.darker (0.4f));
    g.strokePath (outputSpectrumPath, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved));
    g.setColour (customBlue);
    g.strokePath (responsePath, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered));

    g.setColour (customBlue.brighter (0.75f));
    g.drawRect (getLocalBounds(), 1);
}

void EqGraph::resized()
{
    for (auto* handle : handles)
    {
        handle->setBounds (juce::roundToInt (handle->position.x), juce::roundToInt (handle->position.y),
                           (int) handleSize, (int) handleSize);
        handle->updatePosition();
    }
}

void EqGraph::timerCallback()
{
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

    for (size_t i = 0; i < juce::jmin (logFrequencies.size(), magnitudes.size()); ++i)
        addPoint (responsePath, i == 0, xForLogFrequency (logFrequencies[i]), yForGain (levelDb ((float) magnitudes[i])));

    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || inputSpectrum == nullptr || outputSpectrum == nullptr)
        return;

    const auto fs = (float) sampleRate;
    const auto binWidth = (1.0f / 1024.0f) * fs;

    // Bin 0 sits at the place of 1 Hz, left of the graph.
    const auto x0 = xForLogFrequency (0.0f);
    addPoint (inputSpectrumPath, true, x0, yForSpectrumLevel (inputSpectrum[0]));
    addPoint (outputSpectrumPath, true, x0, yForSpectrumLevel (outputSpectrum[0]));

    for (int k = 1; k < 1024; ++k)
    {
        const auto x = xForFrequency ((float) k * binWidth);
        addPoint (inputSpectrumPath, false, x, yForSpectrumLevel (inputSpectrum[k]));
        addPoint (outputSpectrumPath, false, x, yForSpectrumLevel (outputSpectrum[k]));
    }
}
