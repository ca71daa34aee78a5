#pragma once

#include "DelayEngine.h"
#include "DelayStateKeys.h"
#include "MessageThreadTimer.h"
#include "OrderDetector.h"
#include "OwnWriteGate.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The delay: five taps on the whole first-order scene, each with its own time
// (in milliseconds, or a note value at the host's tempo), feedback, level and
// rotation, summed into a wet signal that is mixed with the dry input. The
// processor keeps the parameters, the state and the tempo sync; the engine
// does the audio work.
class HolletAudioProcessor : public SuiteAudioProcessor
{
public:
    HolletAudioProcessor();
    ~HolletAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Not while processing: new, empty lines; then as reset. From then on
    // synchronised times reach the time parameters.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Not while processing: synchronised times stop reaching the time
    // parameters (and so the host) until the next prepare. Returns once no
    // such write is under way.
    void releaseResources() override;
    // Not while processing: every tap's parameters, bypassed or not, into its
    // line and rotation, and the lines emptied.
    void reset() override;
    // Audio thread: any block length; blocks longer than prepared go through
    // in pieces of the prepared size.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Any thread: the parameters.
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Any thread: a block that cannot be read, or another plug-in's, changes
    // nothing; restored times reach the lines at the next block.
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::AudioProcessorEditor* createEditor() override;

    static constexpr int numDelays = DelayEngine::numTaps;
    static constexpr float maxDelayMs = DelayEngine::maxDelayMs;
    static constexpr int maxOrder = DelayEngine::maxOrder;

    // What the editor's timer reads while the audio thread runs: written by
    // the audio thread only, each value atomic, so neither side waits.
    struct EditorReadings
    {
        // The ambisonic order in use, published by every block; the order
        // badge shows it.
        std::atomic<int> currentOrder { 1 };
    };

    // Any thread: the readings, to load from.
    const EditorReadings& readings() const noexcept { return editorReadings; }

    // Message thread: the parameter state, for the editor's controls.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    // Not while processing: the engine, read only, for tests of what prepare
    // left in it.
    const DelayEngine& getEngine() const noexcept { return engine; }

private:
    struct TapParameters
    {
        std::atomic<float>* time = nullptr;
        std::atomic<float>* syncFactor = nullptr;
        std::atomic<float>* sync = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* feedback = nullptr;
        std::atomic<float>* yaw = nullptr;
        std::atomic<float>* pitch = nullptr;
        std::atomic<float>* roll = nullptr;
        std::atomic<float>* bypass = nullptr;
        juce::RangedAudioParameter* timeParameter = nullptr;
    };

    // Audio thread, or not while processing: the tap's effective time for
    // this block, kept on the audio side; a synchronised time is also handed
    // to the message thread for the time parameter.
    void setDelayTime (int tap);
    // Audio thread, or not while processing: the tap's settings for the
    // engine, its time as setDelayTime left it, marked inactive.
    DelayEngine::Tap readTap (int tap) const noexcept;
    void startFromTimeParameters();
    void readTempo();

    // Message thread: shows synchronised times in the time parameters, while
    // the host has the processor prepared.
    void publishSyncedTimes();

    EditorReadings editorReadings;
    juce::AudioProcessorValueTreeState parameters;

    std::array<TapParameters, numDelays> taps;
    std::atomic<float>* dryGain = nullptr;
    std::atomic<float>* wetGain = nullptr;

    DelayEngine engine;
    OrderDetector orderDetector;

    // Audio side: each tap's effective time in ms, and the tempo of the last
    // block, 0 when it had none that a time can be computed from.
    std::array<float, numDelays> effectiveTime {};
    double hostBpm = 0.0;

    // Audio thread to message thread: each tap's synchronised time with the
    // note value it belongs to, in one word (see packSyncedTime); 0 when there
    // is none, or a restore made it stale.
    std::array<std::atomic<std::uint64_t>, numDelays> syncedTime;

    // Set by a state restore: the audio side starts again from the restored
    // time parameters.
    std::atomic<bool> timeParametersRestored { false };

    // Lets the publisher reach the parameters only while the host has the
    // processor prepared: on Linux the message thread may be the bundle's own,
    // which nothing orders against the host's teardown.
    OwnWriteGate timeWrites;

    // Last, so that it stops before anything it reads goes.
    MessageThreadTimer syncedTimePublisher { [this] { publishSyncedTimes(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HolletAudioProcessor)
};
