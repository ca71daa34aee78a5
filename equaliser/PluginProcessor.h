#pragma once

#include "BandChain.h"
#include "BandDesigner.h"
#include "MessageThreadTimer.h"
#include "MultiSmoothIIR.h"
#include "OrderDetector.h"
#include "ParameterValueSource.h"
#include "SpectrumAnalyser.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The equaliser: eight second-order bands in series on every channel of the
// first-order scene, then an output gain (BandChain: a band moved glides to
// its new setting, a new type or a jump crossfades, and the gain ramps
// across each block or changes with the bands). While an editor is open the
// omnidirectional channel is captured before the bands and after the gain
// for its spectra.
//
// The bands are designed on two threads, each with its own BandDesigner
// from the same raw parameters: the audio thread designs what it filters
// with, the message thread (the editor's timer) what the response graph
// shows. Neither touches the other's designer, and only the audio thread
// touches the filters.
class GandryAudioProcessor : public SuiteAudioProcessor
{
public:
    // What the editor shows of the audio, shared with the audio thread.
    struct EditorReadings
    {
        // The ambisonic order detected in the input (the order badge); the
        // audio thread writes it.
        std::atomic<int> currentOrder { 1 };
        // Set while an editor exists: only then does the audio thread feed
        // the analysers.
        std::atomic<bool> analysersEnabled { false };
        // Channel 0 before the bands and after the output gain. Each hands
        // its frames from the audio thread to the editor's timer through its
        // own flag.
        SpectrumAnalyser inputAnalyser, outputAnalyser;
    };

    GandryAudioProcessor();
    ~GandryAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    // The band types' names, in the order of the type parameter's values.
    static juce::StringArray typeNames();

    // Not while processing: sizes the bands for the block size and designs
    // them for the rate.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Not while processing: the bands take their present design at once,
    // with cleared state.
    void reset() override;
    // Audio thread: the bands, the output gain, order detection and the
    // analysers' input.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Any thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Any thread.
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Message thread: hosts hold its lock when they ask for the editor.
    juce::AudioProcessorEditor* createEditor() override;

    // Audio thread: designs the bands from the raw parameters when one
    // changed and hands the new settings to the chain of bands, which glides
    // to them (or crossfades, for a new type). prepareToPlay and reset call
    // it too.
    void updateCoefficients();

    // Any thread: the raw band parameters, as the designers take them.
    BandDesigner::BandSettings readBandSettings() const;

    // Any thread: the rate the bands are designed for, 44100 Hz until
    // prepareToPlay.
    double getDesignSampleRate() const noexcept { return sampleRate.load(); }

    //==============================================================================
    // What the editor uses.

    // Any thread.
    const EditorReadings& readings() const noexcept { return editorReadings; }

    // Message thread: the parameter state the editor's controls attach to.
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }

    // Message thread: the Values the band handles refer to: EQ<i>_freq (0 to
    // 7), EQ<i>_Q (8 to 15), EQ<i>_dBgain (16 to 23), EQ<i>_type (24 to 31),
    // EQ<i>_bypass (32 to 39), outputGain (40). Each stands for its parameter
    // itself (ParameterValueSource), so a restore leaves them as they are;
    // their listeners hear of changes within valueNotificationMilliseconds.
    juce::Value& parameterValue (int index) noexcept { return parameterValues[(size_t) index]; }

    // Message thread: where the graph evaluates the response (f from 20 Hz to
    // 20 kHz in equal ratios, and ln f), and the combined magnitude there.
    const std::vector<double>& getGraphFrequencies() const noexcept { return graphFrequencies; }
    const std::vector<float>& getGraphLogFrequencies() const noexcept { return graphLogFrequencies; }
    const std::vector<double>& getGraphMagnitudes() const noexcept { return graphMagnitudes; }

    // Message thread: designs the graph's copy of the bands from the raw
    // parameters and evaluates the combined response of the active ones
    // (again only when a band changed: the editor asks on every tick).
    void updateGraphMagnitudes();

    // Message thread: an editor opens. Both analysers smooth over 0.2 s,
    // then the audio thread feeds them.
    void openAnalysers();
    // Message thread: the editor closes. The audio thread stops feeding the
    // analysers, and the next editor's spectra start again from the floor.
    void closeAnalysers();
    // Message thread: each analyser's newest frame, when it has one, in dB.
    void takeSpectrumFrames();
    const float* getInputSpectrum() const noexcept { return inputSpectrum.get(); }
    const float* getOutputSpectrum() const noexcept { return outputSpectrum.get(); }

    //==============================================================================
    // Not while processing: what the audio thread designed and runs, for
    // tests; the filters of the chain heard once a crossfade is over.
    int getBypassState (int band) const { return designer.bypassState (band); }
    const MultiSmoothIIR<float>& getFilter (int band) const { return bands.filter (band); }
    const BandChain& getBands() const { return bands; }

    static constexpr int numBands = BandDesigner::numBands;
    static constexpr int numGraphPoints = 200;
    static constexpr int numSpectrumBins = SpectrumAnalyser::fftSize;
    static constexpr float orderDetectionPeriodMilliseconds = 200.0f;
    // The gain range, plus and minus, of the graph and the band handles.
    static constexpr float graphRangeDb = 24.0f;
    // The order the bands are sized for: (maxOrder + 1)^2 channels.
    static constexpr int maxOrder = 1;
    // How often the Values' listeners are told of the parameters' changes.
    static constexpr int valueNotificationMilliseconds = 30;

private:
    void processChunk (juce::AudioBuffer<float>& buffer);
    // Audio thread: the output gain factor, worked out only when the
    // parameter moved. reset calls it too.
    float outputGainFactor();

    // Message thread.
    std::vector<double> graphFrequencies;
    std::vector<float> graphLogFrequencies;
    std::vector<double> graphMagnitudes;

    juce::AudioProcessorValueTreeState parameters;

    EditorReadings editorReadings;
    // The editor's copies of the analysers' last frames (message thread).
    std::unique_ptr<float[]> inputSpectrum, outputSpectrum;

    // EQ<i>_freq (0 to 7), EQ<i>_Q (8 to 15), EQ<i>_dBgain (16 to 23),
    // EQ<i>_type (24 to 31), EQ<i>_bypass (32 to 39), outputGain (40).
    static constexpr int numParameterValues = 5 * numBands + 1;
    std::array<juce::ReferenceCountedObjectPtr<ParameterValueSource>, numParameterValues> valueSources;
    std::array<juce::Value, numParameterValues> parameterValues;

    std::atomic<double> sampleRate { BandDesigner::defaultSampleRate };

    std::array<std::atomic<float>*, numBands> freqParameters {}, qParameters {}, gainParameters {}, typeParameters {},
        bypassParameters {};
    std::atomic<float>* outputGainParameter = nullptr;

    // The message thread's designer, for the response graph, and whether
    // graphMagnitudes holds its response yet.
    BandDesigner graphDesigner;
    bool graphMagnitudesDesigned = false;

    // Audio thread (and prepareToPlay, reset): its designer, the bands it
    // designs and runs, and the rest of the block's state.
    BandDesigner designer;
    BandChain bands;
    OrderDetector orderDetector;
    int preparedBlockSize = 0;
    int appliedOrder = 10;
    float lastOutputGainDb = 0.0f, lastOutputGain = 1.0f;

    // Tells the Values' listeners of parameter changes, on the message thread.
    MessageThreadTimer valueNotifier { [this]
    {
        for (auto& source : valueSources)
            source->notifyIfChanged();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GandryAudioProcessor)
};
