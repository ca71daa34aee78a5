#pragma once

#include "AmbisonicsBase.h"

#include "InterPluginConnection.h"
#include "MessageThreadTimer.h"
#include "SourceProperties.h"
#include "StereoEncoder.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <vector>

// The panner: encodes its stereo input as two point sources into a first-order
// scene (ACN, SN3D), and shares its source and the overlay window with every
// other panner instance on the computer.
class SelkarAudioProcessor : public SuiteAudioProcessor,
                             private AmbisonicsBase,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    SelkarAudioProcessor();
    ~SelkarAudioProcessor() override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The records shared with the other instances. The network and the editor
    // change them on the message thread, the host's state calls on whatever
    // thread it uses: all of them under getRecordsLock(), which the audio
    // thread never takes and under which nothing waits for the host.
    void updateSourceProperties (const SourceProperties& record);
    void updateOverlayPosition (juce::Point<int> position, bool broadcast);
    void updateOverlayDimensions (int width, int height, bool broadcast);
    void updateOverlayVisibility (bool open, bool broadcast);
    juce::Colour getMarkerColour() const;
    void setCustomMarkerColour (juce::Colour colour);
    // Back to the host's track colour ("Reset Marker Colour").
    void resetMarkerColour();
    void attemptOverlayOwnership();

    juce::CriticalSection& getRecordsLock() const noexcept { return recordsLock; }

    // A state-tree property read or written under the records' lock.
    juce::var getStateProperty (const juce::Identifier& id) const;
    void setStateProperty (const juce::Identifier& id, const juce::var& value);

    // The network's changes of the list of sources, bounded in size.
    void addSource (const juce::String& uuid);
    void removeSource (const juce::String& uuid);
    void clearSources();

    // Index of the record in sources with this identifier, or -1.
    int findSource (const juce::String& uuid) const;

    // This instance's record with its parameters' current values, as sent.
    juce::String ownSourceMessage();

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;
    StereoEncoder encoder;

    std::atomic<float>* azimuthParam = nullptr;
    std::atomic<float>* elevationParam = nullptr;
    std::atomic<float>* widthParam = nullptr;

private:
    mutable juce::CriticalSection recordsLock; // outlives the network, whose callbacks take it

public:
    InterPluginCommunication communication;
    OverlayProperties overlayProperties;
    std::atomic<bool> editorBeingCreated { false };
    SourceProperties ownSource;
    juce::OwnedArray<SourceProperties, juce::DummyCriticalSection> sources;
    juce::Value numSources;
    juce::Colour hostTrackColour;

private:
    SourceProperties* findRecord (const juce::String& uuid) const;
    void refreshOwnSource();
    void followOwnSource();
    void broadcastOwnSource();
    void setParametersFromNetwork (float azimuth, float elevation, float width);
    StereoEncoderAngles readAngles() const noexcept;

    std::map<juce::String, SourceProperties*> sourceIndex;

    // Network edits of the parameters wait until the host has built, restored
    // and prepared the instance: pushing an edit to a host that is still
    // loading it can deadlock the host.
    std::atomic<bool> prepared { false };
    std::atomic<int> restoring { 0 };

    // Parameter changes made off the message thread (host automation, possibly
    // on the audio thread, or a restore on a host's thread) are only flagged
    // there; this timer sends the own record on the message thread.
    std::atomic<bool> ownSourceChanged { false };
    MessageThreadTimer ownSourceUpdate { [this] { if (ownSourceChanged.exchange (false)) broadcastOwnSource(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelkarAudioProcessor)
};
