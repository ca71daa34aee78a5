#pragma once

#include "MessageThreadTimer.h"
#include "OscDatagramReceiver.h"
#include "SuiteAudioProcessor.h"
#include "Trivel.h"
#include "hid_juce.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The rotator: turns the first-order scene by yaw, pitch and roll taken from
// its parameters, which OSC messages, a USB head tracker or small random head
// movements may drive.
class TrivelAudioProcessor : public SuiteAudioProcessor,
                             public juce::Value::Listener,
                             private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    TrivelAudioProcessor();
    // Reads the head tracker through the given HID access instead of hidapi.
    explicit TrivelAudioProcessor (std::unique_ptr<HidDeviceAccess> hidAccess);
    ~TrivelAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::AudioProcessorEditor* createEditor() override;

    void valueChanged (juce::Value&) override {}

    // The texts the flip switches show, read back by their text-to-value too.
    static juce::String flipText (bool inverted, int maximumLength = 0);

    // OSC input, message thread. oscConnect() closes any open port first and
    // opens the given one (1 to 65535); false when it could not.
    bool oscConnect (int port);
    void oscDisconnect();
    bool isOscConnected() const { return oscConnectedPort.load() != -1; }
    int getOscConnectedPort() const { return oscConnectedPort.load(); }

    // Takes the messages queued for the editor's log, oldest first.
    std::vector<juce::OSCMessage> takeOscLogMessages();

    // Head tracker, message thread: the editor's Connect and Rezero buttons.
    bool connectTracker();
    void rezeroTracker();

    std::unique_ptr<hid_juce> tracker;
    std::atomic<bool> trackerConnected { false };
    Trivel<float> rotator;
    std::atomic<int> lastBlockSize { 0 };
    std::atomic<double> lastSampleRate { 0.0 };
    // Highest update-rate exponent: the parameter's range and the editor's
    // choices both end here.
    static constexpr int maxUpdateRate = 9;
    std::atomic<bool> updateRateTextsStale { true };
    std::atomic<bool> microMovementsActive { false };
    std::atomic<int> currentOrder { 1 };
    std::atomic<bool> trackerActive { false };
    int maxOrder = 1;

    juce::AudioProcessorValueTreeState parameters;

    OscDatagramReceiver oscReceiver { *this };
    std::atomic<bool> oscLogVisible { false };
    static constexpr int oscLogCapacity = 1024;
    juce::AbstractFifo oscLogFifo { oscLogCapacity };
    std::array<std::unique_ptr<juce::OSCMessage>, oscLogCapacity> oscLogSlots;
    // Messages stored in the queue and not yet taken; dropped ones are not counted.
    std::atomic<int> oscLogPending { 0 };

    int microCounter = 0;
    float microOffset = 0.0f;
    float microPeriodSeconds = 0.4f;
    int microPeriodSamples = 0;
    float microSlope = 0.0f;
    float microTarget = 0.0f;
    float microStart = 0.0f;
    juce::Random random;

private:
    void oscMessageReceived (const juce::OSCMessage& message) override;
    void oscBundleReceived (const juce::OSCBundle& bundle) override;
    void logOscMessage (const juce::OSCMessage& message);

    // Sets an angle parameter from any thread (the parameter objects, unlike
    // the state tree, may be set from any thread); nothing when unchanged.
    void writeAngle (juce::AudioParameterFloat& parameter, float degrees);
    // One tracker read on the audio thread: a failure marks the tracker
    // disconnected, a reading becomes the angles (relative to the rezero
    // position) and is published for the parameters.
    void readTracker();
    void publishTrackerAngles() noexcept;
    void writePublishedTrackerAngles();
    // Yaw, pitch or roll (0, 1, 2) as the rotation takes it, unflipped.
    float currentAngle (int index) const;
    float nextMicroTarget();

    juce::AudioParameterFloat* yawParameter = nullptr;
    juce::AudioParameterFloat* pitchParameter = nullptr;
    juce::AudioParameterFloat* rollParameter = nullptr;

    std::atomic<float>* yaw = nullptr;
    std::atomic<float>* pitch = nullptr;
    std::atomic<float>* roll = nullptr;
    std::atomic<float>* updateRate = nullptr;
    std::atomic<float>* microMovements = nullptr;
    std::atomic<float>* enableConnection = nullptr;
    std::atomic<float>* yawFlip = nullptr;
    std::atomic<float>* pitchFlip = nullptr;
    std::atomic<float>* rollFlip = nullptr;

    std::atomic<int> oscConnectedPort { -1 };

    // The last tracker reading as the angle parameters store it, used by the
    // audio thread while the tracker drives the angles, so that the rotation
    // does not wait for the parameters to be written.
    std::array<float, 3> trackerAngles {};
    bool haveTrackerAngles = false;
    // Those angles for the message thread: three 12-bit steps of 0.1 degree
    // from -180 and a flag saying they are new, in one lock-free word.
    std::atomic<juce::uint64> publishedTrackerAngles { 0 };
    // Writes the angles that the audio thread took from the tracker into the
    // parameters, on the message thread: setting a parameter takes the
    // listener locks and posts to the host.
    MessageThreadTimer trackerAngleWriter { [this] { writePublishedTrackerAngles(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelAudioProcessor)
};
