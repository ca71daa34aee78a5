#pragma once

#include "BinauralEngine.h"
#include "DecodingMethod.h"
#include "MessageThreadTimer.h"
#include "SofaConversion.h"
#include "SuiteAudioProcessor.h"
#include "UhjIirNetwork.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The monitoring decoder: turns a first-order scene into two channels, as a
// cardioid pair, UHJ super stereo (IIR or FIR phase network) or binaurally
// through spherical-harmonic HRTF filters. It is also the "SofaProcess" worker
// thread that converts a user's SOFA file into an HRTF filter set.
class MorvaneAudioProcessor : public SuiteAudioProcessor,
                              public juce::Thread
{
public:
    MorvaneAudioProcessor();
    ~MorvaneAudioProcessor() override;

    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The conversion worker's loop.
    void run() override;

    // Loads the named HRTF set for the current rate and order into the binaural
    // convolutions. Called while preparing and from the message thread; the
    // audio thread takes the new filters at the start of its next block.
    void loadSHHRTF (const juce::String& hrtfName);

    // Converts a SOFA file into a user set of order 1 at the five supported
    // rates; 0 on success, -1 on any failure (then nothing of it stays on
    // disk, and getSofaOutcome() tells why).
    int processSOFA (const juce::File& sofaFileToConvert);

    static juce::String methodToText (float value, int maximumStringLength);

    // The HRTF panel's side of a conversion (message thread).
    void requestSofaConversion (const juce::File& file);
    bool isSofaRequestPending() const noexcept { return sofaRequests.load() != sofaRequestsTaken.load(); }
    bool isSofaProcessing() const noexcept { return (sofaProgress.load() & processingFlag) != 0; }
    bool isSofaFinished() const noexcept { return (sofaProgress.load() & finishedFlag) != 0; }
    void clearSofaFinished() noexcept { sofaProgress.fetch_and (~finishedFlag); }
    int getSofaStatus() const noexcept { return sofaStatus.load(); }
    // How the last conversion ended, for the HRTF panel to tell the user.
    SofaConversion::Outcome getSofaOutcome() const;
    juce::File getSofaFile() const;
    // Stops the worker once no conversion is pending or running.
    void stopSofaWorkerIfIdle();

    const int order = 1;
    juce::AudioProcessorValueTreeState parameters;
    // Method of the last block; the editor's method selector writes it too.
    std::atomic<DecodingMethod> currentMethod { DecodingMethod::cardioid };
    const juce::String defaultHRTFName { "Google Resonance (YouTube360)" };
    std::atomic<int> currentOrder { 1 };
    std::atomic<bool> sampleRateSupported { false };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<bool> hrtfAvailable { false };

private:
    // New impulse responses for the binaural convolutions, built off the audio
    // thread. The audio thread moves the buffers into the convolutions (a
    // wait-free load) and marks the object taken; loaders free it later.
    struct FilterLoad
    {
        std::vector<std::optional<juce::AudioBuffer<float>>> filters; // per convolution; empty keeps the old filter
        double sampleRate = 0.0;
        std::atomic<bool> taken { false };
    };

    static constexpr int processingFlag = 1;
    static constexpr int finishedFlag = 2;
    // How long the destructor waits for a conversion to notice the exit
    // request; every step between its checks is bounded well below this.
    static constexpr int sofaStopTimeoutMs = 2000;

    void processChunk (juce::AudioBuffer<float>& buffer);
    void decodeCardioid (juce::AudioBuffer<float>& buffer, int numSamples);
    void decodeUhjIir (juce::AudioBuffer<float>& buffer, int numSamples);
    void decodeUhjFir (juce::AudioBuffer<float>& buffer, int numSamples);
    void mixUhj (juce::AudioBuffer<float>& buffer, int numSamples);
    void decodeBinaural (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels);
    void applyOutputGain (juce::AudioBuffer<float>& buffer);
    void publishFilterLoad (std::unique_ptr<FilterLoad> load);
    void takePendingFilterLoad() noexcept;
    // The latency for a method, applied at once on the message thread and
    // left to the message-thread writer from any other.
    void requestLatencyFor (DecodingMethod method);
    void applyRequestedLatency();
    // The worker's converted file into the state tree (message thread).
    void writeConvertedPath();

    std::atomic<float>* methodParam = nullptr;
    std::atomic<float>* gainParam = nullptr;
    DecodingMethod latencyMethod = DecodingMethod::cardioid;
    std::atomic<int> requestedLatency { 0 };
    float previousGain = 1.0f;
    // Set by a preparation or a restore: the next block starts at the gain it
    // finds instead of ramping to it from the last one.
    std::atomic<bool> gainStartsAtTarget { true };
    int preparedBlockSize = 0;

    juce::AudioBuffer<float> ambiBuffer, ambiBufferCopy, inPhaseBuffer, quadratureBuffer;

    // UHJ IIR network: the all-pass chains and the unit delay of every
    // channel, run side by side in vector lanes; it takes no lock.
    UhjIirNetwork uhjIirNetwork;

    std::unique_ptr<BinauralEngine> binauralEngine;

    // One background loader thread for all twelve convolutions; it must outlive them.
    juce::dsp::ConvolutionMessageQueue convolutionLoader;
    juce::OwnedArray<juce::dsp::Convolution> uhjDelayConvolutions, uhjPhaseConvolutions, binauralConvolutions;

    juce::CriticalSection filterLoadLock; // taken by loaders, never by the audio thread
    std::atomic<FilterLoad*> pendingFilterLoad { nullptr };
    std::vector<std::unique_ptr<FilterLoad>> publishedFilterLoads;

    std::atomic<juce::uint32> sofaRequests { 0 }, sofaRequestsTaken { 0 };
    std::atomic<int> sofaStatus { -1 };
    std::atomic<int> sofaProgress { 0 };
    juce::File sofaFile;
    SofaConversion::Outcome sofaOutcome;
    juce::CriticalSection sofaFileLock; // guards sofaFile, sofaOutcome and convertedPath
    // The path of the last converted SOFA file until the message thread has
    // written it into the state tree.
    std::optional<juce::String> convertedPath;
    // On the message thread: reports the latency that the audio thread asked
    // for (reporting it makes the host's wrapper post messages) and writes the
    // worker's converted path into the state tree (its listeners are the
    // message thread's).
    MessageThreadTimer messageThreadWriter { [this] { applyRequestedLatency(); writeConvertedPath(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
