#pragma once

#include "Hollet.h"
#include "MessageThreadTimer.h"
#include "OrderDetector.h"
#include "SuiteAudioProcessor.h"
#include "Trivel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The delay: five taps on the whole first-order scene, each with its own time
// (in milliseconds, or a note value at the host's tempo), feedback, level and
// rotation, summed into a wet signal that is mixed with the dry input.
class HolletAudioProcessor : public SuiteAudioProcessor
{
public:
    HolletAudioProcessor();
    ~HolletAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // "Delay", the tap index (0 to 4) and the suffix, e.g. "Delay0_time".
    static juce::String parameterID (int tap, const char* suffix);

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::AudioProcessorEditor* createEditor() override;

    static constexpr int numDelays = 5;
    static constexpr float maxDelayMs = 10000.0f;
    static constexpr int maxOrder = 1;

    std::atomic<int> currentOrder { 1 };
    juce::AudioProcessorValueTreeState parameters;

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

    // The tap's effective time for this block, kept on the audio side; a
    // synchronised time is also handed to the message thread for the time
    // parameter.
    void setDelayTime (int tap);
    // The tap's time (as setDelayTime left it), levels, angles and the order
    // into its line and rotator.
    void applyTapParameters (int tap, int order);
    void processChunk (juce::AudioBuffer<float>& chunk, int usedChannels, float dry, float wet);
    void startFromTimeParameters();
    void readTempo();

    // Message thread: shows synchronised times in the time parameters.
    void publishSyncedTimes();

    std::array<TapParameters, numDelays> taps;
    std::atomic<float>* dryGain = nullptr;
    std::atomic<float>* wetGain = nullptr;

    juce::OwnedArray<Hollet<float>> delayLines;
    juce::OwnedArray<Trivel<float>> rotators;
    juce::AudioBuffer<float> tapBuffer;
    juce::AudioBuffer<float> wetBuffer;
    int preparedBlockSize = 0;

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

    // Last, so that it stops before anything it reads goes.
    MessageThreadTimer syncedTimePublisher { [this] { publishSyncedTimes(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HolletAudioProcessor)
};
