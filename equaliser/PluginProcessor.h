#pragma once

#include "BandChain.h"
#include "BandDesigner.h"
#include "MessageThreadTimer.h"
#include "MultiSmoothIIR.h"
#include "OrderDetector.h"
#include "SpectrumAnalyser.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The equaliser: eight second-order bands in series on every channel of the
// first-order scene (BandChain: a band moved glides to its new setting, a
// new type or a jump crossfades), then an output gain ramped across each
// block. While an editor is open the omnidirectional
// channel is captured before the bands and after the gain for its spectra.
class GandryAudioProcessor : public SuiteAudioProcessor
{
public:
    GandryAudioProcessor();
    ~GandryAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    // The band types' names, in the order of the type parameter's values.
    static juce::StringArray typeNames();

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::AudioProcessorEditor* createEditor() override;

    // Designs the bands from the raw parameters when one changed and hands
    // the new settings to the chain of bands, which glides to them (or
    // crossfades, for a new type). Audio thread (and prepareToPlay/reset):
    // only it writes the filters' coefficients.
    void updateCoefficients();

    // The raw band parameters, as the designers take them (any thread).
    BandDesigner::BandSettings readBandSettings() const;

    // The rate the bands are designed for: 44100 Hz until prepareToPlay.
    double getDesignSampleRate() const noexcept { return sampleRate.load(); }

    // Points the Values of parameterValues at the parameters of the current tree.
    void attachParametersToValues();

    // What the audio thread designed and runs, for tests: the filters of the
    // chain heard once a crossfade is over.
    int getBypassState (int band) const { return designer.bypassState (band); }
    const MultiSmoothIIR<float>& getFilter (int band) const { return bands.filter (band); }
    const BandChain& getBands() const { return bands; }

    static constexpr int numBands = BandDesigner::numBands;
    static constexpr int numGraphPoints = 200;
    static constexpr int numSpectrumBins = SpectrumAnalyser::fftSize;
    static constexpr float orderDetectionPeriodMilliseconds = 200.0f;

    // The editor's data, all on the message thread but the analysers' input.
    std::vector<double> graphFrequencies;
    std::vector<float> graphLogFrequencies;
    std::vector<double> graphMagnitudes;

    juce::AudioProcessorValueTreeState parameters;

    const float graphRangeDb = 24.0f;

    SpectrumAnalyser inputAnalyser, outputAnalyser;
    std::unique_ptr<float[]> inputSpectrum, outputSpectrum;
    std::atomic<bool> analysersEnabled { false };
    std::atomic<int> currentOrder { 1 };

    // EQ<i>_freq (0 to 7), EQ<i>_Q (8 to 15), EQ<i>_dBgain (16 to 23),
    // EQ<i>_type (24 to 31), EQ<i>_bypass (32 to 39), outputGain (40).
    std::array<juce::Value, 5 * numBands + 1> parameterValues;

    const int maxOrder = 1;

private:
    void processChunk (juce::AudioBuffer<float>& buffer);

    std::atomic<double> sampleRate { BandDesigner::defaultSampleRate };
    int preparedBlockSize = 0;
    BandDesigner designer;
    int appliedOrder = 10;
    float previousOutputGain = 1.0f;

    std::array<std::atomic<float>*, numBands> freqParameters {}, qParameters {}, gainParameters {}, typeParameters {},
        bypassParameters {};
    std::atomic<float>* outputGainParameter = nullptr;

    BandChain bands;
    OrderDetector orderDetector;

    // A restore on another thread leaves the Values to the message thread:
    // the flag says so, and the timer, started then, re-attaches them there.
    std::atomic<bool> valuesStale { false };
    MessageThreadTimer valueReattacher { [this]
    {
        valueReattacher.stop();
        if (valuesStale.exchange (false))
            attachParametersToValues();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GandryAudioProcessor)
};
