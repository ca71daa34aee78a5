#pragma once

#include "DynamicsEngine.h"
#include "OrderDetector.h"
#include "PluginIdentity.h"
#include "SuiteAudioProcessor.h"
#include "WaveformGainReductionVisualiser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// What the compressor and the expander/gate share: buses, parameters, state,
// order detection and the gain-reduction history. The engine that does the
// audio work comes from DynamicsProcessor<Curve>.
class DynamicsAudioProcessor : public SuiteAudioProcessor
{
public:
    ~DynamicsAudioProcessor() override;
    const PluginIdentity& getIdentity() const noexcept { return identity; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Message thread: the range the view shows, written into the state only
    // when it changed since the last call.
    void setVisualiserRange (float rangeDb);

    // The range the state holds, for an editor being built.
    float getSavedVisualiserRange() const;

    std::atomic<int> currentOrder { 1 };
    WaveformGainReductionVisualiser visualiser;
    juce::AudioProcessorValueTreeState parameters;

protected:
    explicit DynamicsAudioProcessor (const PluginIdentity& identity);

    virtual void prepareEngine (double sampleRate) = 0;
    virtual void resetEngine() = 0;
    virtual void processEngine (juce::AudioBuffer<float>&, int numActiveChannels, const DynamicsSettings&,
                                GainReductionHistory::Writer&) = 0;

private:
    void processChunk (juce::AudioBuffer<float>&);
    DynamicsSettings readSettings() const noexcept;

    std::atomic<float>* inputGain = nullptr;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* kneeWidth = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* makeUpGain = nullptr;
    std::atomic<float>* levelDetect = nullptr;

    OrderDetector orderDetector;
    int preparedBlockSize = 0;
    double visualiserTimeSpan = 8.0;
    float lastVisualiserRange = 12.0f;

    // The extra property is written on the message thread while a host may
    // save or restore the state on another.
    juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsAudioProcessor)
};

// A dynamics processor with its gain computer.
template <typename Curve>
class DynamicsProcessor : public DynamicsAudioProcessor
{
public:
    const DynamicsEngine<Curve>& getEngine() const noexcept { return engine; }

protected:
    using DynamicsAudioProcessor::DynamicsAudioProcessor;

private:
    void prepareEngine (double sampleRate) override { engine.prepare (sampleRate); }
    void resetEngine() override { engine.reset(); }
    void processEngine (juce::AudioBuffer<float>& buffer, int numActiveChannels, const DynamicsSettings& settings,
                        GainReductionHistory::Writer& history) override
    {
        engine.process (buffer, numActiveChannels, settings, history);
    }

    DynamicsEngine<Curve> engine;
};

// LumoGate: the downward expander and gate.
class DunmereAudioProcessor : public DynamicsProcessor<ExpanderCurve>
{
public:
    DunmereAudioProcessor();
    juce::AudioProcessorEditor* createEditor() override;
};

// LumoCompressor.
class BrackelAudioProcessor : public DynamicsProcessor<CompressorCurve>
{
public:
    BrackelAudioProcessor();
    juce::AudioProcessorEditor* createEditor() override;
};
