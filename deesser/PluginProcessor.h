#pragma once

#include "DeesserEngine.h"
#include "OrderDetector.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The de-esser: a virtual microphone aimed at the singer feeds a band-passed
// detector and an RMS compressor; every channel of the scene is split into
// three bands at the band edges and only the middle band takes the gain. The
// audio work is DeesserEngine's; the processor keeps the parameters, the
// state, the order detection and what the editor reads.
class PexadeesserAudioProcessor : public SuiteAudioProcessor
{
public:
    // What the editor shows. The audio thread stores each value once a block;
    // the editor's timer loads them on the message thread. No lock: each is
    // one atomic of its own.
    struct EditorReadings
    {
        std::atomic<int> currentOrder { 1 };   // the detected ambisonic order of the input
        std::atomic<float> bandLevel { 0.0f }; // smoothed RMS of the band-passed detector, linear
        std::atomic<float> gainLevel { 1.0f }; // smoothed RMS of the compressor's gains, linear
    };

    PexadeesserAudioProcessor();
    ~PexadeesserAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Not while processing: sizes the engine for the rate and block size, then reset().
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    // Not while processing: clears the engine's filters and compressor and
    // aims its microphone as the parameters say now.
    void reset() override;

    // Audio thread.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Any thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Message thread: a new editor (Linux hosts call it with the message
    // manager locked).
    juce::AudioProcessorEditor* createEditor() override;

    // Audio thread: hands the parameters to the engine, which recomputes the
    // crossover and detector coefficients when a band edge moved. Every block
    // begins with it.
    void updateFilterParameters();

    // Any thread.
    const EditorReadings& readings() const noexcept { return editorReadings; }

private:
    void processChunk (juce::AudioBuffer<float>& buffer);
    DeesserSettings readSettings() const noexcept;

    juce::AudioProcessorValueTreeState parameters;
    EditorReadings editorReadings;

    // The first order: four channels.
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

    int preparedBlockSize = 0;

    OrderDetector orderDetector;
    DeesserEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PexadeesserAudioProcessor)
};
