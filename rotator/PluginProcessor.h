#pragma once

#include "HeadTrackerThread.h"
#include "MessageThreadTimer.h"
#include "OscDatagramReceiver.h"
#include "OwnWriteGate.h"
#include "PackedAngles.h"
#include "PendingAngles.h"
#include "RotatorEngine.h"
#include "StateProperties.h"
#include "SuiteAudioProcessor.h"
#include "hid_juce.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The rotator: turns the first-order scene by yaw, pitch and roll taken from
// its parameters, which OSC messages, a USB head tracker or small random head
// movements may drive. The rotation itself is the engine's; the processor
// keeps the parameters, the state, the OSC receiver and the tracker.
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

    // Highest update-rate exponent: the parameter's range and the editor's
    // choices both end here.
    static constexpr int maxUpdateRate = RotatorEngine::maxUpdateRate;

    // Not while processing: prepares the engine, takes the tracker's latest
    // orientation when it is active and starts the micro movements when they
    // run. From then on the tracker's and OSC's angles reach the parameters.
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    // Not while processing: the tracker's and OSC's angles stop reaching the
    // parameters (and so the host) until the next prepare; they wait until
    // then. Returns once no such write is under way.
    void releaseResources() override;
    // Not while processing: the next block starts at its own angles, without
    // a ramp from the ones before.
    void reset() override;
    // Audio thread: rotates the block as the parameters, the tracker and the
    // micro movements say.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    // Any thread: the parameters and the OSC port. A restored state opens the
    // port again when it was saved open.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Message thread (or a host's UI thread holding the message manager's lock).
    juce::AudioProcessorEditor* createEditor() override;

    void valueChanged (juce::Value&) override {}

    // The texts the flip switches show, read back by their text-to-value too.
    static juce::String flipText (bool inverted, int maximumLength = 0);

    // Any thread: the parameters and the state tree, for the editor and tests.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    // What the editor shows: written by the audio thread and by the
    // processor's own methods, read by the editor's timer.
    struct EditorReadings
    {
        std::atomic<int> currentOrder { 1 };              // order in use, for the order badge
        std::atomic<bool> trackerActive { false };        // the tracker drives the angles in this block
        std::atomic<bool> trackerConnected { false };     // a tracker is open and has not failed since (cleared by its reader thread)
        std::atomic<bool> microMovementsActive { false }; // the micro movements run in this block
        std::atomic<int> lastBlockSize { 0 };             // of the last prepareToPlay
        std::atomic<double> lastSampleRate { 0.0 };       // of the last prepareToPlay
        std::atomic<bool> updateRateTextsStale { true };  // block size or rate changed: taken by takeUpdateRateTextsStale()
        std::atomic<bool> oscLogVisible { false };        // the editor shows the OSC log: set by setOscLogVisible()
        std::atomic<int> oscConnectedPort { -1 };         // the open OSC port, -1 while none is
    };
    // Any thread.
    const EditorReadings& readings() const noexcept { return editorReadings; }

    // Message thread: true once after the block size or sample rate changed,
    // when the update-rate texts (times in ms) need writing again.
    bool takeUpdateRateTextsStale() noexcept;

    // Any thread (the editor, and a state restore on a host's thread): closes
    // any open OSC port first and opens the given one (1 to 65535); false when
    // it could not.
    bool oscConnect (int port);
    // Any thread: closes the OSC port.
    void oscDisconnect();
    // Any thread: the OSC port the state holds, the last one opened or
    // restored, read as a typed port is (0 when none is stored).
    int getStoredOscPort() const;
    // Any thread.
    bool isOscConnected() const noexcept { return getOscConnectedPort() != -1; }
    int getOscConnectedPort() const noexcept { return editorReadings.oscConnectedPort.load(); }

    // Message thread: the editor shows its log, and messages are queued for it.
    void setOscLogVisible (bool visible) noexcept;
    // Message thread: takes the messages queued for the editor's log, oldest first.
    std::vector<juce::OSCMessage> takeOscLogMessages();
    // Any thread: messages queued and not yet taken (dropped ones not counted).
    int getOscLogPending() const noexcept { return oscLogPending.load(); }

    // Message thread: the editor's Connect button. Allows the tracker and
    // searches for it again; true when one is open.
    bool connectTracker();
    // Message thread: the editor's Rezero button. The present head position
    // reads as zero from now on.
    void rezeroTracker();

private:
    static constexpr int maxOrder = 1;

    // Receiver thread: the angles go to oscAngles, never to the parameters;
    // a copy goes to the log while the editor shows it.
    void oscMessageReceived (const juce::OSCMessage& message) override;
    void oscBundleReceived (const juce::OSCBundle& bundle) override;
    void logOscMessage (const juce::OSCMessage& message);

    // Audio thread: the parameters as plain numbers, NaN-guarded where the
    // engine cannot guard them itself.
    RotatorSettings readSettings (bool trackerActive, int order) noexcept;

    // Sets an angle parameter, on the message thread or a host's thread;
    // nothing when unchanged.
    void writeAngle (juce::AudioParameterFloat& parameter, float degrees);
    // Message thread: the same for an angle the tracker or OSC set, while the
    // host has the processor prepared; false when refused.
    bool writeOwnAngle (juce::AudioParameterFloat& parameter, float degrees);
    // Audio thread: takes the orientation that the tracker's reader thread
    // published last, when it is new since the last look, as the angles and
    // publishes it for the parameters. One atomic load: no read, no lock.
    void takeTrackerOrientation() noexcept;
    // Message thread: what the tracker and OSC set since the last turn, or
    // since the last prepare.
    void writePublishedAngles();

    // The head-tracker reader: searched by the constructor and
    // connectTracker(), read by trackerThread while it is open.
    std::unique_ptr<hid_juce> tracker;

    RotatorEngine engine;
    EditorReadings editorReadings;

    // Reads the tracker while it is open; stopped before the device is
    // searched again or closed.
    HeadTrackerThread trackerThread { *tracker, editorReadings.trackerConnected };

    juce::AudioProcessorValueTreeState parameters;
    // The OSC port saved beside the parameters, written by Connect on the
    // message thread while a host may save or restore on another.
    StateProperties properties;

    OscDatagramReceiver oscReceiver { *this };
    static constexpr int oscLogCapacity = 1024;
    juce::AbstractFifo oscLogFifo { oscLogCapacity };
    std::array<std::unique_ptr<juce::OSCMessage>, oscLogCapacity> oscLogSlots;
    // Messages stored in the queue and not yet taken; dropped ones are not counted.
    std::atomic<int> oscLogPending { 0 };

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

    // The update rate of the last block whose parameter was a number.
    int lastUpdateRate = 0;

    // The last tracker orientation taken, as the angle parameters store it,
    // used by the audio thread while the tracker drives the angles, so that
    // the rotation does not wait for the parameters to be written; and the
    // count it was published with.
    std::array<float, 3> trackerAngles {};
    bool haveTrackerAngles = false;
    std::uint32_t takenTrackerCount = 0;
    // Those angles for the message thread; a count of 0 when there is nothing
    // new to write.
    std::atomic<PackedAngles::Word> publishedTrackerAngles { 0 };
    // Yaw, pitch and roll from OSC messages, which the receiver thread hands
    // on here rather than setting the parameters itself.
    PendingAngles oscAngles;
    // Lets the angle writer reach the parameters only while the host has the
    // processor prepared: on Linux the message thread may be the bundle's own,
    // which nothing orders against the host's teardown.
    OwnWriteGate angleWrites;
    // Writes the angles that the audio thread took from the tracker, and those
    // OSC sent, into the parameters, on the message thread: setting a
    // parameter takes the listener locks and calls the host.
    MessageThreadTimer angleWriter { [this] { writePublishedAngles(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelAudioProcessor)
};
