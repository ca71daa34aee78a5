#include "BandChain.h"

#include "BlockChunks.h"
#include "BufferSizing.h"

#include <algorithm>
#include <cmath>

namespace
{
// Within a factor of limit of each other, both positive; NaN is never within.
bool withinRatio (float a, float b, float limit) noexcept
{
    return a > 0.0f && b > 0.0f && a <= b * limit && b <= a * limit;
}

// Whether a band's move from one setting to the other glides; otherwise the
// chain crossfades. Measured at Q up to 24: within these limits a glide is
// never much louder than its ends, across them it can be many times louder.
// The gain of a type that has none changes nothing.
bool glides (const BandDesigner::Target& from, const BandDesigner::Target& to) noexcept
{
    // 12 dB is a factor of about 3.98 in the gain factor.
    return from.type == to.type && withinRatio (from.frequency, to.frequency, 2.0f) && withinRatio (from.q, to.q, 2.0f)
           && (! BandDesigner::hasGain (to.type)
               || withinRatio (std::max (1.0e-15f, from.gainFactor), std::max (1.0e-15f, to.gainFactor), 3.9810717f));
}

// Whether a band's values make a setting at all: the design clamps a NaN
// frequency to its lowest one and turns a NaN Q into a mute section, which
// are not what a host that sends a NaN means.
bool isSetting (const BandDesigner::Target& target, const BandDesigner::Coefficients& design) noexcept
{
    return std::isfinite (target.frequency) && std::isfinite (target.q) && target.q > 0.0f
           && std::all_of (design.begin(), design.end(), [] (float v) { return std::isfinite (v); });
}
} // namespace

BandChain::BandChain()
{
    // No band has a design yet: each starts from silence on its first one.
    // Until then a band holds the design of its default setting, a peak of
    // unity gain, which passes the signal unchanged at any rate.
    for (auto& flags : skipped)
        flags.fill (true);
    for (auto& chainDesigns : assignedDesigns)
        chainDesigns.fill (BandDesigner::coefficientsOf (BandDesigner::Target {}, BandDesigner::defaultSampleRate));
}

void BandChain::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& chain : chains)
        for (auto& filter : chain)
            filter.prepare (spec);

    preparedBlockSize = (int) spec.maximumBlockSize;
    setSizeAndWriteZeros (crossfadeBuffer, 4 * (int) chains[0][0].spec.numChannels, preparedBlockSize);
    reset();
}

void BandChain::setTargets (const Targets& newTargets, const Designs& newDesigns)
{
    targets = newTargets;
    designs = newDesigns;
    hasTargets = true;

    // The chain heard once any crossfade is over holds each band's latest
    // finite setting.
    const auto l = (size_t) live;
    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        if (isSetting (targets[k], designs[k]))
            continue;

        const auto bypassed = targets[k].bypassed;
        targets[k] = assigned[l][k];
        targets[k].bypassed = bypassed;
        designs[k] = assignedDesigns[l][k];
    }

    if (crossfading)
        pending = true;
    else
        apply();
}

void BandChain::apply()
{
    const auto l = (size_t) live;

    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        if (! targets[k].bypassed && ! skipped[l][k] && ! glides (assigned[l][k], targets[k]))
        {
            startCrossfade();
            return;
        }
    }

    bool switched = false;
    for (int k = 0; k < numBands; ++k)
    {
        const auto i = (size_t) k;
        if (targets[i].bypassed)
        {
            switched |= ! skipped[l][i];
            skipped[l][i] = true;
            continue;
        }

        assign (live, k);

        // Enabled again: what it held before it was bypassed belongs to a
        // signal long gone.
        if (skipped[l][i])
        {
            switched = true;
            skipped[l][i] = false;
            chains[l][i].reset();
        }
    }

    // Bands that leave or join at once take the new output gain with them:
    // ramped across the block, the old gain would meet the new bands.
    if (switched)
        chainGains[l] = outputGain;
}

void BandChain::startCrossfade()
{
    // The chain heard so far runs on as it is. In the other one, a band that
    // can glide to its new setting carries on from where it is in the chain
    // heard so far, so that what it holds down stays held down through the
    // fade; a band that cannot starts on its new setting from silence, and so
    // do the bands after it (or after one that joins or leaves): their state
    // holds what the old bands before them made of the signal, and rung out
    // through the new bands after them and the new gain it was heard up to
    // 36 dB above either setting.
    const auto heard = (size_t) live;
    live = 1 - live;
    const auto l = (size_t) live;

    bool sameInput = true;
    for (int k = 0; k < numBands; ++k)
    {
        const auto i = (size_t) k;
        skipped[l][i] = targets[i].bypassed;
        if (targets[i].bypassed)
        {
            sameInput &= skipped[heard][i];
            continue;
        }

        const auto couldGlide = ! skipped[heard][i] && glides (assigned[heard][i], targets[i]);
        const auto carriesOn = sameInput && couldGlide;
        sameInput = carriesOn;

        // One that could glide but starts again takes over what the chain
        // heard so far worked out for it all the same (the reset keeps it).
        if (couldGlide)
            chains[l][i].continueFrom (chains[heard][i]);

        assign (live, k);

        if (! carriesOn)
            chains[l][i].reset();
    }

    chainGains[l] = outputGain;
    crossfading = true;
    crossfadePosition = 0;
}

void BandChain::assign (int chain, int band)
{
    const auto c = (size_t) chain, k = (size_t) band;
    assigned[c][k] = targets[k];
    assignedDesigns[c][k] = designs[k];

    // Written in place: the object holds five values from its construction
    // on. Values equal to the filter's target start no glide.
    const auto& values = designs[k];
    auto& object = chains[c][k].coefficients->coefficients;
    object.resize ((int) values.size());
    for (int i = 0; i < (int) values.size(); ++i)
        object.setUnchecked (i, values[(size_t) i]);
}

void BandChain::reset()
{
    const auto l = (size_t) live;
    for (int k = 0; hasTargets && k < numBands; ++k)
    {
        const auto i = (size_t) k;
        skipped[l][i] = targets[i].bypassed;
        if (! targets[i].bypassed)
            assign (live, k);
    }

    for (auto& chain : chains)
        for (auto& filter : chain)
            filter.reset();

    chainGains.fill (outputGain);
    crossfading = pending = false;
    crossfadePosition = 0;
}

void BandChain::setActiveGroups (int groups)
{
    for (auto& chain : chains)
        for (auto& filter : chain)
            filter.activeGroups = juce::jmin ((int) filter.spec.numChannels, groups);
}

void BandChain::process (juce::AudioBuffer<float>& buffer)
{
    if (pending && ! crossfading)
    {
        pending = false;
        apply();
    }

    if (! crossfading)
    {
        runChain (live, buffer);

        auto& gain = chainGains[(size_t) live];
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGainRamp (c, 0, buffer.getNumSamples(), gain, outputGain);
        gain = outputGain;
        return;
    }

    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& piece) { processPiece (piece); });
}

void BandChain::processPiece (juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();
    const auto channels = n <= crossfadeBuffer.getNumSamples() ? juce::jmin (buffer.getNumChannels(), crossfadeBuffer.getNumChannels()) : 0;

    for (int c = 0; c < channels; ++c)
        crossfadeBuffer.copyFrom (c, 0, buffer, c, 0, n);

    // A view of the room prepared for it: nothing is allocated.
    juce::AudioBuffer<float> incoming (crossfadeBuffer.getArrayOfWritePointers(), channels, n);
    runChain (1 - live, buffer);
    runChain (live, incoming);

    // Equal-gain weights: both outputs come from one input, and the mix is
    // never louder than the louder of them, each at its own output gain.
    const auto gainOut = chainGains[(size_t) (1 - live)], gainIn = chainGains[(size_t) live];
    buffer.applyGain (gainOut);
    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        const auto* in = incoming.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const auto w = juce::jmin (1.0f, (float) (crossfadePosition + i + 1) / (float) crossfadeSamples);
            out[i] += w * (gainIn * in[i] - out[i]);
        }
    }

    crossfadePosition += n;
    crossfading = crossfadePosition < crossfadeSamples;
}

void BandChain::runChain (int chain, juce::AudioBuffer<float>& buffer)
{
    int count = 0;
    for (int k = 0; k < numBands; ++k)
        if (! skipped[(size_t) chain][(size_t) k])
            inSeries[(size_t) count++] = &chains[(size_t) chain][(size_t) k];

    MultiSmoothIIR<float>::processInSeries (inSeries.data(), count, buffer);
}
