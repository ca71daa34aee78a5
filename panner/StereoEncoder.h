#pragma once

#include "AmbisonicsBase.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The angles of one block in degrees, as the processor reads them from its parameters.
struct StereoEncoderAngles
{
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float width = 0.0f;
};

// Encodes a stereo input as two point sources into a first-order scene (ACN,
// SN3D): the left channel at the azimuth plus half the width, the right one at
// the azimuth minus half the width, both at the elevation. When the angles
// change between blocks, every gain moves linearly from its old to its new
// value across the block. Host-free: the processor reads its parameters and
// hands the angles down once per block.
class StereoEncoder : private AmbisonicsBase
{
public:
    StereoEncoder();

    // Not while processing: nothing to size (the gains hold their entries from
    // construction on); the state goes back to zero.
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    // Not while processing: as built, the last block's angles are all 0, so the
    // next block ramps in from the front.
    void reset() noexcept;

    // Not while processing: the gains take these angles at once, so that the
    // next block starts there (a restored position) instead of ramping in; an
    // angle that is NaN or infinite keeps the last block's.
    void setAngles (const StereoEncoderAngles& angles) noexcept;

    // Audio thread, or not while processing: the angles with any that is NaN or
    // infinite (host automation can send one) replaced by the last block's.
    StereoEncoderAngles finiteAngles (const StereoEncoderAngles& angles) const noexcept;

    // Audio thread: the buffer carries the input in its first numInputs channels
    // (2, or 0 while the input is disabled) and returns the scene in its first
    // four; channels after min (numOutputs, 4) are cleared. An empty block
    // changes nothing, so that a change still ramps in the next block with samples.
    void process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, const StereoEncoderAngles& angles) noexcept;

private:
    static constexpr int numChannels = 4;


    // The gains of one block, halved (the output is half the sum of the two
    // sources), with their step per sample; the steps are 0 outside a ramp.
    struct BlockGains
    {
        std::array<float, numChannels> left {}, right {}, leftStep {}, rightStep {};
    };

    BlockGains blockGains (bool changed, int numSamples, bool hasLeft, bool hasRight) const noexcept;
    static void encode (float* const* outputs, const float* left, const float* right, int numSamples, BlockGains& gains) noexcept;
    static void encodeFixed (float* const* outputs, const float* left, const float* right, int numSamples, const BlockGains& gains) noexcept;
    static void encodeRamp (float* const* outputs, const float* left, const float* right, int numSamples, BlockGains& gains) noexcept;

    int order = 1; // first order: the gain vectors hold (order + 1)^2 = 4 entries

    // The angles of the last block, and the gains of the left and right
    // sources in ACN order, which at the end of every block describe them.
    float previousAzimuth = 0.0f, previousElevation = 0.0f, previousWidth = 0.0f;
    std::vector<float> leftGains, rightGains, targetGains;
    std::vector<float> leftStartGains, rightStartGains; // gains at the start of a ramped block
};
