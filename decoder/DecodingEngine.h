#pragma once

#include "DecodingMethod.h"
#include "UhjIirNetwork.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// What the processor hands the decoding once per block, in plain units.
struct DecodingSettings
{
    DecodingMethod method = DecodingMethod::binaural;
    float gainDb = 0.0f;
    // Ambisonic channels of the input that the decoding reads, from channel 0.
    int numChannels = 4;
};

// New binaural filters: one slot per binaural convolution, in ACN order; an
// empty slot keeps that convolution's filter. Each filter is one channel at
// sampleRate, which the convolutions are prepared at (so never resampled).
struct BinauralFilters
{
    std::vector<std::optional<juce::AudioBuffer<float>>> filters;
    double sampleRate = 0.0;
};

// Turns a first-order scene (ACN, SN3D) into two channels by one of four
// methods: a cardioid pair, UHJ super stereo through the IIR or the FIR phase
// network, or binaurally through one spherical-harmonic HRTF filter per
// ambisonic channel, the right ear the left ear mirrored. Then the output
// gain, ramped over a block when it changes. Host-free: the processor reads
// the parameters and hands them down as DecodingSettings, and hands new HRTF
// filters over through loadBinauralFilters.
//
// All twelve convolutions share one loader thread, which builds the filters
// they are given and cross-fades them in while they process.
class DecodingEngine
{
public:
    static constexpr int numAmbiChannels = 4;
    // The delay of the FIR phase network, in samples: the latency the FIR method reports.
    static constexpr int uhjFirLatency = 128;

    // The latency a method reports, in samples; the other methods add none.
    static constexpr int latencyOf (DecodingMethod method) noexcept
    {
        return method == DecodingMethod::uhjFir ? uhjFirLatency : 0;
    }
    static constexpr int largestLatency = uhjFirLatency;

    // One binaural convolution per filter of a set of the given order.
    explicit DecodingEngine (int binauralOrder = 1);
    ~DecodingEngine();

    // Not while processing: sizes every buffer for spec.maximumBlockSize,
    // starts the UHJ IIR network from silence, loads the UHJ kernels for
    // spec.sampleRate, puts binaural filters handed over before this call in
    // place for the first block, prepares the binaural convolutions of the
    // first spec.numChannels channels (the input's) and resets every
    // convolution. The next block starts at its gain, unramped.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Not while processing: every filter's and convolution's state to zero.
    void reset() noexcept;

    // Any thread, as a host's reset: the convolutions' state and the bypass
    // delay to zero. The IIR network keeps its state, as it always has
    // through a host's reset.
    void resetConvolutions() noexcept;

    // Audio thread: decodes the buffer in place, its first settings.numChannels
    // channels into channels 0 and 1; any further channel comes back silent.
    // Takes the binaural filters handed over since the last block. A buffer
    // longer than the prepared block size is decoded in pieces; unprepared,
    // the buffer is cleared. Allocates nothing, locks nothing.
    void process (juce::AudioBuffer<float>& buffer, const DecodingSettings& settings) noexcept;

    // Audio thread: the bypassed decoding. Each of the first numChannels
    // channels (W to the left output, Y to the right) comes back as it came
    // in, delayed by the latency of the method, so that a host that
    // compensates for the latency keeps the track in time; any further channel
    // comes back silent. The input of every block, bypassed or not, runs
    // through the delay, so that bypass turned on plays on from what came in
    // just before. Unprepared, the buffer is cleared. Allocates nothing.
    void processBypassed (juce::AudioBuffer<float>& buffer, DecodingMethod method, int numChannels) noexcept;

    // Any thread: hands new binaural filters to the audio thread, which loads
    // them into the convolutions at the start of its next block (or the next
    // prepare does). Only the last of several hand-overs that the audio thread
    // has not taken yet is loaded. It allocates and takes a lock: the audio
    // thread itself never calls it.
    void loadBinauralFilters (BinauralFilters filters);

    // Any thread: the next block starts at its gain instead of ramping there
    // from the last block's (after a restored state, for instance).
    void skipNextGainRamp() noexcept { gainStartsAtTarget = true; }

    int getNumBinauralFilters() const noexcept { return binauralConvolutions.size(); }

private:
    // A hand-over of binaural filters, built off the audio thread. The audio
    // thread moves the buffers into the convolutions (a wait-free load) and
    // marks the object taken; loaders free it later.
    struct FilterLoad
    {
        BinauralFilters filters;
        std::atomic<bool> taken { false };
    };

    void processChunk (juce::AudioBuffer<float>& buffer, const DecodingSettings& settings) noexcept;
    void decodeCardioid (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void decodeUhjIir (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void decodeUhjFir (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void mixUhj (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void decodeBinaural (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;
    void applyOutputGain (juce::AudioBuffer<float>& buffer, float gainDb) noexcept;
    void takePendingFilters() noexcept;
    // Writes the block's channels into the bypass delay and gives the first
    // numDelayed of them back the given number of samples late.
    void runBypassDelay (juce::AudioBuffer<float>& buffer, int numDelayed, int delaySamples) noexcept;

    int preparedBlockSize = 0;
    int numInputChannels = numAmbiChannels;
    float previousGain = 1.0f;
    std::atomic<bool> gainStartsAtTarget { true };

    // ambiBuffer: the block's ambisonic channels, decoded in place (the FIR
    // network's in-phase paths); ambiBufferCopy: W and X again, for the FIR
    // network's quadrature paths.
    juce::AudioBuffer<float> ambiBuffer, ambiBufferCopy;

    // The last samples of each input channel, for the bypassed decoding: a
    // circular buffer one sample longer than the largest latency.
    juce::AudioBuffer<float> bypassDelay;
    int bypassWriteIndex = 0;

    // UHJ IIR network: the all-pass chains and the unit delay of every
    // channel, run side by side in vector lanes; it takes no lock.
    UhjIirNetwork uhjIirNetwork;

    // One background loader thread for all twelve convolutions; it must outlive them.
    juce::dsp::ConvolutionMessageQueue convolutionLoader;
    juce::OwnedArray<juce::dsp::Convolution> uhjDelayConvolutions, uhjPhaseConvolutions, binauralConvolutions;

    juce::CriticalSection filterLoadLock; // taken by loadBinauralFilters only, never by the audio thread
    std::atomic<FilterLoad*> pendingFilterLoad { nullptr };
    std::vector<std::unique_ptr<FilterLoad>> publishedFilterLoads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecodingEngine)
};
