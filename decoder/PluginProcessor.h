#pragma once

#include "BinauralEngine.h"
#include "DecodingEngine.h"
#include "DecodingMethod.h"
#include "MessageThreadTimer.h"
#include "OwnWriteGate.h"
#include "SofaConversion.h"
#include "StateProperties.h"
#include "SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

// The monitoring decoder: turns a first-order scene into two channels, as a
// cardioid pair, UHJ super stereo (IIR or FIR phase network) or binaurally
// through spherical-harmonic HRTF filters. It is also the "SofaProcess" worker
// thread that converts a user's SOFA file into an HRTF filter set.
//
// The decoding itself is the DecodingEngine's; the processor reads the
// parameters, finds and reads the HRTF sets, reports the latency and runs the
// conversion.
class MorvaneAudioProcessor : public SuiteAudioProcessor,
                              public juce::Thread,
                              private juce::AudioProcessorValueTreeState::Listener
{
public:
    // What the editor and the HRTF panel show. The audio thread writes the
    // method and the order of every block, a preparation the rate and whether
    // it is supported, an HRTF load whether its set was found; the message
    // thread reads them.
    struct EditorReadings
    {
        // The method of the last block; the editor's method selector shows a
        // new choice here at once, until the next block.
        std::atomic<DecodingMethod> currentMethod { DecodingMethod::cardioid };
        // The ambisonic order in use, which the order badge shows.
        std::atomic<int> currentOrder { 1 };
        // Whether the rate of the last preparation is one the decoder has filters for.
        std::atomic<bool> sampleRateSupported { false };
        // The rate of the last preparation, in Hz.
        std::atomic<double> sampleRate { 44100.0 };
        // Whether the last HRTF load found filters of its set for the order and rate.
        std::atomic<bool> hrtfAvailable { false };
    };

    MorvaneAudioProcessor();
    ~MorvaneAudioProcessor() override;

    // Not while processing: checks the rate, loads the UHJ kernels and the
    // HRTF set that the state names, and sizes the decoding for the block size.
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    // Not while processing: the host has stopped processing; the
    // message-thread writer stops (a report of its under way ends first),
    // and this reports the latency of the method set last.
    void releaseResources() override;
    // Audio thread: decodes the scene by the method of the `method` parameter.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Audio thread, while the host bypasses the decoder: the scene's W to the
    // left output and Y to the right, late by the latency the method reports.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    // Any thread (hosts reset from their audio thread too): the latency for
    // the method, every convolution's state to zero.
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    // Any thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    // Any thread but the audio thread: once prepared, loads the HRTF set the
    // state names when it is not the one loaded; reports the latency of the
    // restored method.
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The worker thread's loop: converts each requested SOFA file.
    void run() override;

    // Message thread: loads the named HRTF set for the current rate and order
    // into the binaural convolutions (the HRTF panel's "Use HRTF"); the audio
    // thread takes the new filters at the start of its next block.
    void loadSHHRTF (const juce::String& hrtfName);

    // Any thread, one call at a time (the worker's, in the plug-in): converts
    // a SOFA file into a user set of order 1 at the five supported rates; 0 on
    // success, -1 on any failure (then nothing of it stays on disk, and
    // getSofaOutcome() tells why).
    int processSOFA (const juce::File& sofaFileToConvert);

    static juce::String methodToText (float value, int maximumStringLength);

    // Message thread: the HRTF panel asks for the file to be converted and
    // starts the worker.
    void requestSofaConversion (const juce::File& file);
    // Any thread: the progress of the conversions, for the panel's timer.
    bool isSofaRequestPending() const noexcept { return sofaRequests.load() != sofaRequestsTaken.load(); }
    bool isSofaProcessing() const noexcept { return (sofaProgress.load() & processingFlag) != 0; }
    bool isSofaFinished() const noexcept { return (sofaProgress.load() & finishedFlag) != 0; }
    int getSofaStatus() const noexcept { return sofaStatus.load(); }
    // Message thread: the panel has seen the finished conversion.
    void clearSofaFinished() noexcept;
    // Any thread: how the last conversion ended, for the HRTF panel to tell the user.
    SofaConversion::Outcome getSofaOutcome() const;
    // Any thread: the file of the last request.
    juce::File getSofaFile() const;
    // Message thread: stops the worker once no conversion is pending or running.
    void stopSofaWorkerIfIdle();

    // Any thread: what the editor and the HRTF panel show.
    const EditorReadings& readings() const noexcept { return editorReadings; }
    // Message thread: the editor's method selector shows its choice at once;
    // the next block overwrites it from the parameter.
    void setCurrentMethod (DecodingMethod method);

    // Message thread: the parameters, for the editor's controls.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    // Any thread: the extra properties of the saved state (DecoderStateKeys):
    // the set the HRTF panel or a restore makes current, which the editor
    // shows and a preparation loads, and the file the worker last converted.
    StateProperties& stateProperties() noexcept { return properties; }

    // The order the decoder is built for: (order + 1)^2 = 4 binaural filters.
    static constexpr int order = 1;
    // The name of the built-in HRTF set.
    const juce::String defaultHRTFName { "Google Resonance (YouTube360)" };

private:
    static constexpr int processingFlag = 1;
    static constexpr int finishedFlag = 2;

    // Under hrtfLoadLock: loads the named set into the decoding.
    void loadHrtfSet (const juce::String& hrtfName);
    // Any thread but the audio thread, holding no lock of ours: reports the
    // latency of the method the parameter holds now, when the host has
    // another.
    void reportLatency();
    // Any thread: the method parameter moved (host or editor). While no block
    // can run, the caller cannot be the audio thread and reports the latency
    // at once; otherwise the message-thread writer does. A restore reports
    // once its parameters are all in.
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    // Audio thread: the method of this block, shown to the editor.
    DecodingMethod methodOfBlock() noexcept;

    juce::AudioProcessorValueTreeState parameters;
    // Beside the parameters, outside the tree that a restore replaces: the
    // state calls come on any thread, the panel and the editor's timer on the
    // message thread and the converted path on the worker.
    StateProperties properties;
    EditorReadings editorReadings;
    std::atomic<float>* methodParam = nullptr;
    std::atomic<float>* gainParam = nullptr;
    // From the start of prepareToPlay to releaseResources the host may run
    // blocks, and so set parameters on its audio thread.
    std::atomic<bool> blocksMayRun { false };

    // Serialises HRTF loads with preparations, so that a load reads the rate
    // of the preparation it follows. Nothing under it calls the host or the
    // parameters, or waits for another thread.
    juce::CriticalSection hrtfLoadLock;
    // Under hrtfLoadLock: the set last handed to the decoding, and whether a
    // preparation has given it a rate to load at.
    juce::String loadedHrtfName;
    bool preparedForHrtf = false;
    DecodingEngine decoding { order };

    std::unique_ptr<BinauralEngine> binauralEngine;

    std::atomic<juce::uint32> sofaRequests { 0 }, sofaRequestsTaken { 0 };
    std::atomic<int> sofaStatus { -1 };
    std::atomic<int> sofaProgress { 0 };
    juce::File sofaFile;
    SofaConversion::Outcome sofaOutcome;
    juce::CriticalSection sofaFileLock; // guards sofaFile and sofaOutcome
    // Lets the message-thread writer report only while the host has the
    // processor prepared: on Linux the message thread may be the bundle's own,
    // which nothing orders against the host's teardown.
    OwnWriteGate latencyReports;
    // On the message thread: reports the latency of a method that changed
    // while blocks may run, perhaps on the audio thread (reporting makes the
    // host's wrapper post messages).
    MessageThreadTimer messageThreadWriter { [this] { latencyReports.write ([this] { reportLatency(); }); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvaneAudioProcessor)
};
