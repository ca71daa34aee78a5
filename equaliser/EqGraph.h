#pragma once

#include "DragHandle.h"
#include "KeptPicture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class GandryAudioProcessorEditor;

// The response graph: a logarithmic frequency axis from 20 Hz to 20 kHz, a
// gain axis of plus and minus rangeDb, the input and output spectra on a
// scale of 0 to -80 dB, the combined response of the active bands and one
// handle per band. The editor's timer refills the paths; the graph's own
// timer moves the handles.
class EqGraph : public juce::Component,
                public juce::Timer
{
public:
    explicit EqGraph (GandryAudioProcessorEditor& editor);
    ~EqGraph() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Refills the three paths: the response from the magnitudes at the given
    // log frequencies, the spectra (1024 bins each) at the given rate. No
    // spectra while the rate is unknown (not positive).
    void updatePaths (const std::vector<float>& logFrequencies, const std::vector<double>& magnitudes,
                      const float* inputSpectrum, const float* outputSpectrum, double sampleRate);

    // The graph's mappings, in its own coordinates.
    float xForLogFrequency (float logFrequency) const;
    float xForFrequency (float frequency) const { return xForLogFrequency (std::log (frequency)); }
    float yForGain (float gainDb) const;
    float yForSpectrumLevel (float levelDb) const;
    // A linear magnitude as a level in dB, -100 for nothing (or not a number).
    static float levelDb (float magnitude);

    // The source (straight lines only) less its segments that lie wholly
    // beyond one side of the area, each cut leaving two sub-paths. Stroked
    // no wider than twice the area's margin, it draws the same pixels inside
    // the area as the source: a spectrum has hundreds of bins right of the
    // graph (above 20 kHz) or below it (below -80 dB), and stroking them
    // took most of the graph's time.
    static void keepSegmentsNear (const juce::Path& source, juce::Rectangle<float> area, juce::Path& destination);

    juce::OwnedArray<DragHandle> handles;
    float handleSize = 10.0f;
    const float logMinFrequency = 2.9957323f;
    const float logFrequencyRange = 6.907755f;
    const float rangeDb;
    const std::vector<float> gridFrequencies { 31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    const juce::StringArray gridLabels { "31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k" };
    const std::vector<float> gridGainsDb { -18, -12, -6, -3, 0, 3, 6, 12, 18 };
    const std::vector<float> spectrumLabelsDb { -70, -50, -30, -10 };
    const float spectrumRangeDb = 80.0f;

    juce::Path responsePath, inputSpectrumPath, outputSpectrumPath;

private:
    // The black ground, the grid lines and their labels.
    void paintGrid (juce::Graphics&);

    GandryAudioProcessorEditor& editor;
    KeptPicture grid;

    // What paint() strokes of the spectrum paths (see keepSegmentsNear).
    juce::Path drawnInputSpectrum, drawnOutputSpectrum;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqGraph)
};
