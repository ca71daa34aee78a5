#pragma once

#include "BandDesigner.h"
#include "MultiSmoothIIR.h"

#include <array>

// The equaliser's eight bands in series on every channel of the scene. A
// band moved within its type by at most an octave, a factor of two in Q and
// 12 dB glides (MultiSmoothIIR); a gain change of a type that has no gain
// changes nothing. A new type, or a larger jump, crossfades the whole chain
// into a second one in which that band starts on its new setting from
// silence: glides across those pass through sections many times louder than
// either end. The bands before it carry on in the second chain from where
// they were, their state and any glide with them; the bands after it start
// again too, as their state belongs to the old bands before them (and so
// do the bands after one that joins or leaves). Whole chains are mixed, not
// the two filters of one band, as bands faded one by one multiply old and
// new settings of different bands; settings that arrive during a crossfade
// wait for its end. A bypassed band leaves at once; enabled again, it starts
// on its present design from silence.
//
// The output gain belongs to the setting too. It ramps across a block to
// its new value, except where the bands do not move smoothly: a crossfade
// mixes the chain faded out at the gain it had with the chain faded in at
// the latest one (which a newer gain waits for, as new settings do), and
// bands that leave or join at once take the new gain at once. Ramped across
// such a change, the gain would meet the other setting's bands: a band
// lifted by 40 dB under an output gain of -24 dB, heard for a moment at
// +24 dB.
class BandChain
{
public:
    static constexpr int numBands = BandDesigner::numBands;
    static constexpr int crossfadeSamples = 1024;
    using Targets = std::array<BandDesigner::Target, numBands>;
    using Designs = std::array<BandDesigner::Coefficients, numBands>;

    BandChain();

    // Not while processing: sizes the filters (groups of four channels) and
    // the crossfade's buffer, then resets.
    void prepare (const juce::dsp::ProcessSpec& spec);

    // Audio thread: the bands' new settings and their designs (also while
    // not processing, before a reset). A band given a NaN frequency or Q, a
    // Q of 0 or a design that is not finite stays on its last setting: it
    // neither glides nor crossfades. Allocates nothing.
    void setTargets (const Targets& newTargets, const Designs& newDesigns);

    // Audio thread: the output gain, a factor (also while not processing,
    // before a reset).
    void setOutputGain (float gain) noexcept { outputGain = gain; }

    // Not while processing: takes the latest settings and output gain at
    // once, state cleared, no glide, no crossfade. Allocates nothing.
    void reset();

    // Audio thread: four-channel groups filtered, as MultiSmoothIIR::activeGroups.
    void setActiveGroups (int groups);

    // Audio thread: filters the buffer in place and applies the output gain.
    // Allocates nothing.
    void process (juce::AudioBuffer<float>& buffer);

    // Not while processing: the filter of band k in the chain that is heard
    // once a crossfade is over, and whether one is under way.
    const MultiSmoothIIR<float>& filter (int band) const noexcept { return chains[(size_t) live][(size_t) band]; }
    bool isCrossfading() const noexcept { return crossfading; }

private:
    using Chain = std::array<MultiSmoothIIR<float>, numBands>;

    void apply();
    void startCrossfade();
    void assign (int chain, int band);
    void processPiece (juce::AudioBuffer<float>& buffer);
    void runChain (int chain, juce::AudioBuffer<float>& buffer);

    std::array<Chain, 2> chains;
    int live = 0;
    std::array<MultiSmoothIIR<float>*, numBands> inSeries {};

    Targets targets {};
    Designs designs {};
    bool hasTargets = false, pending = false;

    // What each chain's bands were last given, and whether they are skipped.
    std::array<Targets, 2> assigned {};
    std::array<Designs, 2> assignedDesigns {};
    std::array<std::array<bool, numBands>, 2> skipped {};

    // The latest output gain, and the one each chain's output had last.
    float outputGain = 1.0f;
    std::array<float, 2> chainGains { 1.0f, 1.0f };

    bool crossfading = false;
    int crossfadePosition = 0;
    juce::AudioBuffer<float> crossfadeBuffer;
    int preparedBlockSize = 0;
};
