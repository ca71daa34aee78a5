#pragma once

#include "AmbisonicsBase.h"
#include "InterPluginConnection.h"
#include "SourceProperties.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The panner: encodes its stereo input as two point sources into a first-order
// scene (ACN, SN3D), and shares its source and the overlay window with every
// other panner instance on the computer.
class SelkarAudioProcessor : public juce::AudioProcessor,
                             private AmbisonicsBase,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    SelkarAudioProcessor();
    ~SelkarAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The records shared with the other instances; message thread only.
    void updateSourceProperties (const SourceProperties& record);
    void updateOverlayPosition (juce::Point<int> position, bool broadcast);
    void updateOverlayDimensions (int width, int height, bool broadcast);
    void updateOverlayVisibility (bool open, bool broadcast);
    juce::Colour getMarkerColour() const;
    void setCustomMarkerColour (juce::Colour colour);
    void attemptOverlayOwnership();

    // Index of the record in sources with this identifier, or -1.
    int findSource (const juce::String& uuid) const;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    int order = 1;
    juce::AudioProcessorValueTreeState parameters;

    float previousAzimuth = 0.0f, previousElevation = 0.0f, previousWidth = 0.0f;
    float gainsInitialised = 0.0f;
    std::vector<float> leftGains, rightGains, targetGains;
    juce::AudioBuffer<float> inputBuffer;

    std::atomic<float>* azimuthParam = nullptr;
    std::atomic<float>* elevationParam = nullptr;
    std::atomic<float>* widthParam = nullptr;

    InterPluginCommunication communication;
    OverlayProperties overlayProperties;
    bool editorBeingCreated = false;
    SourceProperties ownSource;
    juce::OwnedArray<SourceProperties, juce::DummyCriticalSection> sources;
    juce::Value numSources;
    juce::Colour hostTrackColour;

private:
    // Parameter changes made off the message thread (host automation, possibly
    // on the audio thread) are only flagged there; this timer brings them to
    // the own record and the network on the message thread.
    class DeferredSourceUpdate : private juce::Timer
    {
    public:
        explicit DeferredSourceUpdate (SelkarAudioProcessor& p);
        ~DeferredSourceUpdate() override;
        void flag (int parameterIndex) noexcept;
        void stop() { stopTimer(); }

    private:
        void timerCallback() override;

        SelkarAudioProcessor& processor;
        std::atomic<int> flaggedParameters { 0 };
    };

    void applyParameterToOwnSource (int parameterIndex, float newValue);
    void encodeChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int totalSamples,
                      int numInputs, int numOutputs, bool changed);

    std::vector<float> leftStartGains, rightStartGains; // gains at the start of a ramped block
    juce::Thread::ThreadID messageThreadId = nullptr;
    DeferredSourceUpdate deferredSourceUpdate { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelkarAudioProcessor)
};
