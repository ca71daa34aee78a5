#pragma once

#include "MultiSmoothIIR.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// Splits every channel of a first-order scene into three bands with
// second-order Linkwitz-Riley sections at two edges and sums them again, the
// middle band times a gain per sample:
//
//     low  = AP_upper (LP_lower (x)), AP = LP - HP, the all-pass a pair sums to
//     mid  = -LP_upper (HP_lower (x)), negated: a second-order pair sums in
//            phase only with one side inverted
//     high = HP_upper (x)
//     out  = low + mid * g + high, or mid * g alone
//
// A new edge glides to its sections over 1024 samples (MultiSmoothIIR). While
// nothing glides, the usual case, the six sections run in one pass over the
// frames, all four channels in one vector, with the arithmetic of the filters
// one by one, so that the result is the same to the last bit.
class BandSplitter
{
public:
    // The four channels of a first-order scene.
    static constexpr int numChannels = 4;

    // The two sections at one edge, as b0, b1, b2, a0, a1, a2.
    struct Sections
    {
        std::array<float, 6> lowPass, highPass;
    };

    // The Linkwitz-Riley sections at an edge in Hz (below half the rate).
    static Sections sectionsAt (double edge, double sampleRate);

    BandSplitter();

    // The vectors the one pass runs on: four lanes everywhere, or eight where
    // the processor has AVX. Both give the same result to the last bit.
    enum class Vectors
    {
        sse2,
        avx
    };

    // Any thread: the widest this processor has.
    static Vectors widestVectors() noexcept;

    // Not while processing: room for spec.maximumBlockSize samples (the
    // channel count is always four); the one pass uses the widest vectors
    // the processor has, up to widest. Ends in reset().
    void prepare (const juce::dsp::ProcessSpec& spec, Vectors widest = Vectors::avx);

    // Not while processing: clears the filters' state and takes their
    // sections as they are, without a glide.
    void reset();

    // Audio thread: the sections for the lower or the upper edge; the next
    // block glides to them.
    void setLowerEdge (const Sections& sections);
    void setUpperEdge (const Sections& sections);

    // Audio thread: the channels of the scene's order, for which the filters
    // run; they start again from silence, since their state belongs to
    // another scene.
    void setActiveChannels (int activeChannels);

    // Audio thread: splits the buffer's first activeChannels channels in place
    // (channels from numInputChannels on read as silence) and clears the
    // others; midGains holds one gain per sample.
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, int activeChannels, const float* midGains,
                  bool midBandOnly) noexcept;

private:
    struct Block
    {
        int numInputs, active;
        const float* midGains;
        bool midBandOnly;
    };

    bool canRunInOnePass() const noexcept;
    void processInOnePass (juce::AudioBuffer<float>& buffer, const Block& block) noexcept;
    void processFilterByFilter (juce::AudioBuffer<float>& buffer, const Block& block) noexcept;
    std::array<MultiSmoothIIR<float>*, 4> filters() noexcept;

    // The two sections at the upper edge serve two bands each, so each runs
    // as one filter over twice the channels: two groups side by side.
    // upperLowPass filters the mid band (second stage) in its first group and
    // the low band's all-pass (low-pass part) in its second; upperHighPass the
    // high band in its first and the all-pass's high-pass part in its second.
    MultiSmoothIIR<float> lowBandLowPass, midBandHighPass, upperLowPass, upperHighPass;

    // The filters one by one, while one of them glides.
    juce::AudioBuffer<float> lowBand, upperLowPassBuffer, upperHighPassBuffer;

    int maximumBlockSize = 0;
    int filteredChannels = numChannels;
    Vectors vectors = Vectors::sse2;

    JUCE_DECLARE_NON_COPYABLE (BandSplitter)
};
