#pragma once

#include "DynamicsEngine.h"
#include "GainReductionHistory.h"
#include "OrderDetector.h"
#include "PluginIdentity.h"
#include "StateProperties.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// What the compressor and the expander/gate share: buses, parameters, state,
// order detection and the gain-reduction history. The engine that does the
// audio work comes from DynamicsProcessor<Curve>. Nothing of the window
// system: the history's view belongs to the editor.
class DynamicsAudioProcessor : public SuiteAudioProcessor
{
public:
    ~DynamicsAudioProcessor() override;
    const PluginIdentity& getIdentity() const noexcept { return identity; }

    // Not while processing: sizes for the rate and the largest block; resets
    // the engine, the order detection and the history.
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Not while processing: the engine's detector and smoothed gain only.
    void reset() override;
    // Audio thread: any block length; blocks longer than prepared go through
    // in pieces of the prepared size.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Any thread: the parameters and the view's range.
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Any thread: a block that cannot be read changes nothing.
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Message thread: the range the view shows, written into the state only
    // when it changed since the last call.
    void setVisualiserRange (float rangeDb);

    // Any thread: the range the state holds, for an editor being built.
    float getSavedVisualiserRange() const;

    // What the editor's timer reads while the audio thread runs: written by
    // the audio thread only, each value atomic, so neither side waits.
    struct EditorReadings
    {
        // The ambisonic order of the input, published by every block; the
        // order badge shows it.
        std::atomic<int> currentOrder { 1 };
    };

    // Any thread: the readings, to load from.
    const EditorReadings& readings() const noexcept { return editorReadings; }

    // Message thread: the parameter state, for the editor's controls.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    // Message thread: the gain-reduction history, which outlives every editor
    // whose view shows and sizes it; the audio thread feeds it meanwhile.
    GainReductionHistory& getHistory() noexcept { return history; }

protected:
    explicit DynamicsAudioProcessor (const PluginIdentity& identity);

    virtual void prepareEngine (const juce::dsp::ProcessSpec&) = 0;
    virtual void resetEngine() = 0;
    virtual void processEngine (juce::AudioBuffer<float>&, int numActiveChannels, const DynamicsSettings&,
                                GainReductionHistory::Writer&) = 0;

private:
    void processChunk (juce::AudioBuffer<float>&);
    DynamicsSettings readSettings() const noexcept;

    EditorReadings editorReadings;
    GainReductionHistory history;
    juce::AudioProcessorValueTreeState parameters;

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

    // The history's range, written on the message thread while a host may
    // save or restore the state on another.
    StateProperties properties;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsAudioProcessor)
};

// A dynamics processor with its gain computer.
template <typename Curve>
class DynamicsProcessor : public DynamicsAudioProcessor
{
public:
    // Not while processing: the engine, for tests of its state between blocks.
    const DynamicsEngine<Curve>& getEngine() const noexcept { return engine; }

protected:
    using DynamicsAudioProcessor::DynamicsAudioProcessor;

private:
    void prepareEngine (const juce::dsp::ProcessSpec& spec) override { engine.prepare (spec); }
    void resetEngine() override { engine.reset(); }
    void processEngine (juce::AudioBuffer<float>& buffer, int numActiveChannels, const DynamicsSettings& settings,
                        GainReductionHistory::Writer& historyWriter) override
    {
        engine.process (buffer, numActiveChannels, settings, historyWriter);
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
