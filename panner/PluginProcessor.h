#pragma once

#include "InterPluginConnection.h"
#include "MessageThreadTimer.h"
#include "OwnWriteGate.h"
#include "SourceProperties.h"
#include "StateProperties.h"
#include "StereoEncoder.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <utility>

// The panner: encodes its stereo input as two point sources into a first-order
// scene (ACN, SN3D), and shares its source and the overlay window with every
// other panner instance on the computer.
class SelkarAudioProcessor : public SuiteAudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    // What the instance network shares: this instance's copy of the overlay
    // window, its own source, and every known source (its own among them) with
    // their count, which the editor follows. Reached only under the records'
    // lock, through withRecords and changeRecords.
    struct Records
    {
        OverlayProperties overlayProperties;
        SourceProperties ownSource;
        juce::OwnedArray<SourceProperties, juce::DummyCriticalSection> sources;
        juce::Value numSources;
        juce::Colour hostTrackColour; // transparent black until the host reports one
    };

    // Any thread (constructed and destroyed where the host does it); the
    // network is joined last and left first.
    SelkarAudioProcessor();
    ~SelkarAudioProcessor() override;

    // Not while processing: the gains take the current angles, so that the
    // first block starts there. From then on drags from other instances move
    // the parameters.
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Not while processing: drags from other instances stop reaching the
    // parameters (and so the host) until the next prepare; the last one
    // waits until then. Returns once no such write is under way.
    void releaseResources() override;
    // Audio thread: encodes the stereo input into the first four channels.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Message thread, or a host's thread that holds the MessageManagerLock (the
    // VST3 wrapper on Linux): no assertion here.
    juce::AudioProcessorEditor* createEditor() override;
    // Any thread: neither holds a lock of the processor's while the parameters
    // are copied or set, nor waits for the message thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Any thread: the host's track name and colour into the own record, then sent.
    void updateTrackProperties (const TrackProperties& track) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Any thread: on the message thread the own record is sent at once;
    // elsewhere (host automation, maybe the audio thread) only flagged. A
    // drag that waits for a prepare is dropped: the later change wins.
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Any thread: the operations on the records. The network and the editor
    // call them on the message thread, the host's state calls on whatever
    // thread it uses; each takes the records' lock, which the audio thread
    // never takes and under which nothing calls into the parameters or waits
    // for the host (docs/ARCHITECTURE.md has the panner's order of locks).
    void updateSourceProperties (const SourceProperties& record);
    void updateOverlayPosition (juce::Point<int> position, bool broadcast);
    void updateOverlayDimensions (int width, int height, bool broadcast);
    void updateOverlayVisibility (bool open, bool broadcast);
    juce::Colour getMarkerColour() const;
    void setCustomMarkerColour (juce::Colour colour);
    // Message thread: back to the host's track colour ("Reset Marker Colour").
    void resetMarkerColour();
    // Message thread, or a host's thread building the editor under the
    // MessageManagerLock: claims the overlay at the hub when nobody owns it.
    void attemptOverlayOwnership();

    // Any thread: calls the function with the records under the records' lock
    // and returns what it returns. The function may call the operations above
    // (the lock is reentrant), but none that sets a parameter
    // (updateSourceProperties with a drag of the own source), and must not
    // wait for another thread.
    template <typename Function>
    decltype (auto) withRecords (Function&& function) const
    {
        const juce::ScopedLock sl (recordsLock);
        return std::forward<Function> (function) (std::as_const (records));
    }

    // Any thread: the same with records the function may change (the network's
    // overlay owner).
    template <typename Function>
    decltype (auto) changeRecords (Function&& function)
    {
        const juce::ScopedLock sl (recordsLock);
        return std::forward<Function> (function) (records);
    }

    // Any thread: an extra property of the saved state (PannerStateKeys),
    // under the properties' own lock, which any thread may take whatever it holds.
    juce::var getStateProperty (const juce::Identifier& id) const;
    void setStateProperty (const juce::Identifier& id, const juce::var& value);

    // Message thread: the network's changes of the list of sources, bounded in size.
    void addSource (const juce::String& uuid);
    void removeSource (const juce::String& uuid);
    // Any thread (the network leaves a hub on the thread that builds the instance too).
    void clearSources();

    // Any thread: index of the record in sources with this identifier, or -1.
    int findSource (const juce::String& uuid) const;

    // Any thread: this instance's record with its parameters' current values, as sent.
    juce::String ownSourceMessage();

    // Any thread: true only while an editor's constructor runs; meanwhile the
    // instance sends nothing and claims no overlay.
    bool isEditorBeingCreated() const noexcept { return editorBeingCreated; }
    // Message thread (or an editor being built under the MessageManagerLock).
    void setEditorBeingCreated (bool beingCreated) noexcept { editorBeingCreated = beingCreated; }

    // The parameters, for the editor's attachments. The extra properties of
    // the saved state are not in the parameter state's tree: they are read and
    // written through getStateProperty and setStateProperty.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }

    // The instance's identifier and connections; it guards itself.
    InterPluginCommunication& getCommunication() noexcept { return communication; }
    const InterPluginCommunication& getCommunication() const noexcept { return communication; }

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

private:
    SourceProperties* findRecord (const juce::String& uuid) const;
    void refreshOwnSource();
    void followOwnSource();
    void applyCustomMarkerColour (juce::Colour colour);
    void broadcastOwnSource();
    void writeWaitingDrag();
    StereoEncoderAngles readAngles() const noexcept;

    juce::AudioProcessorValueTreeState parameters;
    StateProperties properties; // the extra properties of the saved state, beside the parameters
    StereoEncoder encoder;

    std::atomic<float>* azimuthParam = nullptr;
    std::atomic<float>* elevationParam = nullptr;
    std::atomic<float>* widthParam = nullptr;

    mutable juce::CriticalSection recordsLock; // outlives the network, whose callbacks take it

    // Before the records: destroyed after them, once it has closed every connection.
    InterPluginCommunication communication;
    std::atomic<bool> editorBeingCreated { false };
    Records records;
    std::map<juce::String, SourceProperties*> sourceIndex;

    // Network edits of the parameters wait until the host has built, restored
    // and prepared the instance (pushing an edit to a host that is still
    // loading it can deadlock the host), and stop when it releases it: on
    // Linux the message thread may be the bundle's own, which nothing orders
    // against the host's teardown. The last drag waits meanwhile (its angles
    // under recordsLock), unless a restore or another change of the
    // parameters comes after it.
    OwnWriteGate dragWrites;
    std::atomic<bool> dragWaiting { false };
    float waitingDrag[3] {};
    std::atomic<int> restoring { 0 };

    // Parameter changes made off the message thread (host automation, possibly
    // on the audio thread, or a restore on a host's thread) are only flagged
    // there; this timer sends the own record on the message thread. It also
    // writes a drag that waited for a prepare.
    std::atomic<bool> ownSourceChanged { false };
    MessageThreadTimer ownSourceUpdate { [this] {
        writeWaitingDrag();
        if (ownSourceChanged.exchange (false))
            broadcastOwnSource();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelkarAudioProcessor)
};
