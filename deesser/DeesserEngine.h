#pragma once

#include "AmbiMic.h"
#include "BandSplitter.h"
#include "MonoCompressor.h"
#include "MultiSmoothIIR.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

// What the processor hands the engine, in the parameters' own units.
struct DeesserSettings
{
    float azimuth = 0.0f;     // of the virtual microphone, degrees
    float elevation = 0.0f;   // degrees
    float focus = 0.0f;       // percent: 0 omnidirectional, 100 cardioid
    float centre = 5000.0f;   // of the band, Hz
    float width = 1.0f;       // octaves
    float threshold = -25.0f; // dB
    float ratio = 4.0f;
    float attack = 40.0f;     // ms
    float release = 40.0f;    // ms
    bool monitor = false;     // the treated band alone
};

// The de-esser's audio work, without a host. A virtual microphone aimed at
// the singer feeds a band-passed detector and an RMS compressor; every
// channel of the scene is split into three bands at the band edges and only
// the middle band takes the compressor's gain. It also keeps the two meters
// the editor shows.
class DeesserEngine
{
public:
    // The channels of the first-order scene it works on.
    static constexpr int numChannels = BandSplitter::numChannels;

    struct BandEdges
    {
        float lower, upper;
    };

    // The band edges in Hz for a centre frequency and a width in octaves at a
    // sample rate: centre / 2^(width/2) and centre * 2^(width/2), the upper one
    // capped at 20 kHz. Both stay below Nyquist (at most 0.45 fs), where the
    // crossover sections are stable, and the lower stays below the upper.
    static BandEdges bandEdges (float centre, float widthOctaves, double sampleRate);

    DeesserEngine();

    // Not while processing: the rate and the largest block; the channel count
    // is always four. Ends in reset().
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Not while processing: clears the filters and the compressor and aims
    // the microphone as the last settings and order say, so that the first
    // block does not ramp from silence. The meters keep their readings.
    void reset();

    // Audio thread: the settings the next block works with; before a
    // prepare() or reset(), the ones it aims the microphone with.
    void setSettings (const DeesserSettings& newSettings) noexcept { settings = newSettings; }

    // Audio thread: computes the crossover and detector sections again when a
    // band edge moved since the last call (each block makes this call first);
    // the filters then glide to them.
    void updateFilterParameters() noexcept;

    // Audio thread: de-esses the buffer in place, in pieces of at most the
    // prepared block size. Its first numInputChannels channels carry the
    // scene (NaN and infinities count as silence), of which order's channels
    // are worked on; the other channels come out silent. A change of order
    // clears the crossover. A buffer without samples lets the meters decay.
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int order) noexcept;

    // Audio thread: smoothed RMS of the band-passed detector and of the
    // compressor's gains, both linear, as the last block left them.
    float getBandLevel() const noexcept { return bandLevel; }
    float getGainLevel() const noexcept { return gainLevel; }

    // Audio thread: the edges the sections were last computed for, and the
    // detector's gain for an input channel at the end of the last block (0
    // for channels the microphone does not use).
    BandEdges currentBandEdges() const noexcept { return { lowerEdge, upperEdge }; }
    float detectorGain (int channel) const;

private:
    void processPiece (juce::AudioBuffer<float>& piece, int numInputChannels, int order) noexcept;
    void setCompressorParameters() noexcept;
    void primeMicrophone();
    void updateMicrophone (const juce::AudioBuffer<float>& input, int numInputs, int numSamples);
    void mixDetector (const juce::AudioBuffer<float>& input, int numInputs, int numSamples, const float* fromGains,
                      const float* toGains) noexcept;

    DeesserSettings settings;
    int currentOrder = 1;
    double sampleRate = 0.0;
    int maximumBlockSize = 0;

    BandSplitter crossover;
    MonoSmoothIIR<float> detectorLowPass, detectorHighPass;

    // The edges the sections were computed for, 0 before the first block;
    // the edges of the band settings last seen, and those settings (a power
    // costs more than a short block's comparisons).
    float lowerEdge = 0.0f, upperEdge = 0.0f;
    BandEdges edges { 0.0f, 0.0f };
    float edgesCentre = 0.0f, edgesWidth = 0.0f;
    bool edgesComputed = false;

    juce::AudioBuffer<float> detectorBuffer;
    MonoCompressor compressor;
    std::vector<float> meterGains;
    float meterCoefficient = 0.08869696f;
    float bandLevel = 0.0f, gainLevel = 1.0f;

    // The microphone is steered again only when its direction or its
    // fractional order (focus times the scene's order) moved: the spherical
    // harmonics cost more than a short block's audio work. The gains each
    // channel had at the end of the last block.
    AmbiMic mic { 1 };
    bool microphoneSteered = false;
    float steeredAzimuth = 0.0f, steeredElevation = 0.0f, steeredFractionalOrder = 0.0f;
    float detectorGains[numChannels] {};

    JUCE_DECLARE_NON_COPYABLE (DeesserEngine)
};
