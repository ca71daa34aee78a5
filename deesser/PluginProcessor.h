#pragma once

#include "AmbiMic.h"
#include "MonoCompressor.h"
#include "MultiSmoothIIR.h"
#include "OrderDetector.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The de-esser: a virtual microphone aimed at the singer feeds a band-passed
// detector and an RMS compressor; every channel of the scene is split into
// three bands at the band edges and only the middle band takes the gain.
class PexadeesserAudioProcessor : public SuiteAudioProcessor
{
public:
    PexadeesserAudioProcessor();
    ~PexadeesserAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::AudioProcessorEditor* createEditor() override;

    // Recomputes the crossover and detector coefficients when a band edge moved.
    void updateFilterParameters();

    struct BandEdges
    {
        float lower, upper;
    };

    // The band edges in Hz for a centre frequency and a width in octaves at a
    // sample rate: centre / 2^(width/2) and centre * 2^(width/2), the upper one
    // capped at 20 kHz. Both stay below Nyquist (at most 0.45 fs), where the
    // crossover sections are stable, and the lower stays below the upper.
    static BandEdges bandEdges (float centre, float widthOctaves, double sampleRate);

    // Audio-thread state, for a look between blocks: the edges the
    // coefficients were last computed for, and the detector's gain for an
    // input channel at the end of the last block (0 for channels the
    // microphone does not use).
    BandEdges currentBandEdges() const;
    float detectorGain (int channel) const;

    juce::AudioProcessorValueTreeState parameters;

    // Published by the audio thread for the editor.
    std::atomic<int> currentOrder { 1 };
    std::atomic<float> bandLevel { 0.0f };
    std::atomic<float> gainLevel { 1.0f };

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples);
    void updateMicrophone (const juce::AudioBuffer<float>& input, int numInputs, int numSamples);
    void setActiveGroups (int activeChannels);
    void resetMultichannelFilters();
    std::array<MultiSmoothIIR<float>*, 4> multichannelFilters() const;
    void setCompressorParameters();
    void primeMicrophone();
    float readParameter (const std::atomic<float>* value, float fallback) const;

    int maxOrder = 1;

    std::atomic<float>* virtualMicAzimuth = nullptr;
    std::atomic<float>* virtualMicElevation = nullptr;
    std::atomic<float>* virtualMicFocus = nullptr;
    std::atomic<float>* bandCentre = nullptr;
    std::atomic<float>* bandWidth = nullptr;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* attackTime = nullptr;
    std::atomic<float>* releaseTime = nullptr;
    std::atomic<float>* monitorBand = nullptr;

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;

    // The crossover filters. The two sections at the upper edge serve two
    // bands each, so each runs as one filter over twice the channels: two
    // groups side by side, whose recursions overlap. upperLowPass filters the
    // mid band (second stage) in its first half and the low band's all-pass
    // (low-pass part) in its second; upperHighPass the high band in its first
    // half and the all-pass's high-pass part in its second.
    std::unique_ptr<MultiSmoothIIR<float>> lowBandLowPass, midBandHighPass, upperLowPass, upperHighPass;
    std::unique_ptr<MonoSmoothIIR<float>> detectorLowPass, detectorHighPass;

    juce::SmoothedValue<float> lowerEdge, upperEdge;

    juce::AudioBuffer<float> detectorBuffer;
    juce::AudioBuffer<float> lowBand, upperLowPassBuffer, upperHighPassBuffer;

    float meterCoefficient = 0.08869696f;
    MonoCompressor compressor;
    AmbiMic mic { 1 };
    std::vector<float> meterGains;
    OrderDetector orderDetector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PexadeesserAudioProcessor)
};
