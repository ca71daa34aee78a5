#include "EqualiserTestSupport.h"
#include "equaliser/BandChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace eqtest;

namespace
{
using Target = BandDesigner::Target;
using Targets = BandChain::Targets;

constexpr double rate = 48000.0;

// The bands of a new equaliser: peaks at 0 dB, Q 1, from 50 Hz to 10 kHz.
Targets defaults()
{
    Targets targets;
    const float frequencies[] { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };
    for (size_t k = 0; k < targets.size(); ++k)
        targets[k] = { BandDesigner::peak, frequencies[k], 1.0f, 1.0f, false };
    return targets;
}

float decibels (float gainDb) { return BandDesigner::gainFactor (gainDb); }

// Each band designed as the processor's designer designs it.
BandChain::Designs designsOf (const Targets& targets, double sampleRate = rate)
{
    BandChain::Designs designs;
    for (size_t k = 0; k < targets.size(); ++k)
        designs[k] = BandDesigner::coefficientsOf (targets[k], sampleRate);
    return designs;
}

// A chain as the processor drives it: prepared for blocks of 512 samples on
// four channels, reset on its first settings (and output gain), new settings
// handed over between blocks.
struct ChainRig
{
    explicit ChainRig (const Targets& targets, double sampleRate = rate, float outputGain = 1.0f)
        : designRate (sampleRate)
    {
        chain.prepare ({ sampleRate, 512, 4 });
        chain.setOutputGain (outputGain);
        chain.setTargets (targets, designsOf (targets, sampleRate));
        chain.reset();
    }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal)
    {
        for (int start = 0; start < signal.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                            juce::jmin (512, signal.getNumSamples() - start));
            chain.process (block);
        }
        return signal;
    }

    void set (const Targets& targets) { chain.setTargets (targets, designsOf (targets, designRate)); }

    double designRate;
    BandChain chain;
};

// The eight bands as plain filters in series, each designed and started
// again on its own: what a chain should give.
struct PlainBands
{
    explicit PlainBands (const Targets& targets)
    {
        for (size_t k = 0; k < filters.size(); ++k)
        {
            filters[k].prepare ({ rate, 512, 4 });
            startAgain ((int) k, targets[k]);
        }
    }

    // The band takes the setting at once, from silence.
    void startAgain (int band, const Target& target)
    {
        auto& filter = filters[(size_t) band];
        const auto values = BandDesigner::coefficientsOf (target, rate);
        filter.coefficients->coefficients = juce::Array<float> (values.data(), (int) values.size());
        filter.reset();
    }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal)
    {
        std::array<MultiSmoothIIR<float>*, 8> inSeries {};
        for (size_t k = 0; k < filters.size(); ++k)
            inSeries[k] = &filters[k];

        for (int start = 0; start < signal.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                            juce::jmin (512, signal.getNumSamples() - start));
            MultiSmoothIIR<float>::processInSeries (inSeries.data(), (int) inSeries.size(), block);
        }
        return signal;
    }

    std::array<MultiSmoothIIR<float>, 8> filters;
};
} // namespace

TEST (BandChain, AChangeGlidesWhileTheOtherBandsStayBitIdentical)
{
    auto targets = defaults();
    targets[1].gainFactor = decibels (6.0f);
    ChainRig rig (defaults());
    rig.set (targets);
    rig.run (noise (4, 4096));

    std::vector<std::vector<float>> before;
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_FALSE (rig.chain.filter (k).isGliding);
        before.push_back (rig.chain.filter (k).targetCoefficients);
    }

    targets[3].gainFactor = decibels (-9.0f);
    rig.set (targets);
    rig.run (noise (4, 512));
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (rig.chain.filter (k).isGliding, k == 3) << k;
        if (k != 3)
        {
            EXPECT_EQ (rig.chain.filter (k).targetCoefficients, before[(size_t) k]) << k;
        }
    }
    EXPECT_NE (rig.chain.filter (3).targetCoefficients, before[3]);

    // Two more blocks end the 1024-sample glide.
    rig.run (noise (4, 1024));
    EXPECT_FALSE (rig.chain.filter (3).isGliding);
}

TEST (BandChain, ANewTypeCrossfadesToAChainWhereBandsFromTheFirstChangedOneStartAgain)
{
    // Two bands change type at once. The output then moves from what the old
    // setting gives to what the bands give with those two started on their
    // new types from silence, the bands before them carried on and the bands
    // after the first of them started again on their settings, by equal-gain
    // weights over 1024 samples: two whole chains are mixed, never old and
    // new bands of different settings with each other.
    auto oldSetting = defaults();
    oldSetting[1].q = 6.0f;
    oldSetting[1].gainFactor = decibels (12.0f);
    oldSetting[2].q = 8.0f;
    oldSetting[2].gainFactor = decibels (9.0f);
    oldSetting[5].gainFactor = decibels (-6.0f);
    oldSetting[7].type = BandDesigner::lowPass;
    oldSetting[7].q = 4.0f;
    auto newSetting = oldSetting;
    newSetting[2].type = BandDesigner::lowPass;
    newSetting[5].type = BandDesigner::highShelf;

    ChainRig switched (oldSetting), stays (oldSetting);
    PlainBands started (oldSetting);
    const auto before = noise (4, 2048, 3);
    switched.run (before);
    stays.run (before);
    started.run (before);

    switched.set (newSetting);
    EXPECT_TRUE (switched.chain.isCrossfading());
    for (int band = 2; band < 8; ++band)
        started.startAgain (band, newSetting[(size_t) band]);

    const auto after = noise (4, 3072, 4);
    const auto out = switched.run (after), old = stays.run (after), expected = started.run (after);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 3072; ++s)
        {
            const auto w = std::min (1.0f, (float) (s + 1) / 1024.0f);
            ASSERT_NEAR (out.getSample (c, s), old.getSample (c, s) + w * (expected.getSample (c, s) - old.getSample (c, s)), 1e-5f)
                << "channel " << c << " sample " << s;
        }
    EXPECT_FALSE (switched.chain.isCrossfading());

    // Neither band glided from the old type to the new one.
    for (const int band : { 2, 5 })
    {
        EXPECT_FALSE (switched.chain.filter (band).isGliding);
        EXPECT_EQ (switched.chain.filter (band).currentCoefficients, started.filters[(size_t) band].currentCoefficients);
    }
}

TEST (BandChain, ABandAfterOneThatStartsAgainStartsAgainToo)
{
    // Band 0 lifts 200 Hz by 24 dB under an output gain of -24 dB; band 3, a
    // narrow lift there, rings for tens of milliseconds. Band 0 turns into a
    // low pass at 20 Hz and the gain goes to +24 dB. Carried into the new
    // chain, band 3's state would ring out what the old band 0 lifted, under
    // the new gain: far louder than either setting on its own.
    auto oldSetting = defaults();
    oldSetting[0] = { BandDesigner::peak, 200.0f, 4.0f, decibels (24.0f), false };
    oldSetting[3] = { BandDesigner::peak, 200.0f, 24.0f, decibels (12.0f), false };
    auto newSetting = oldSetting;
    newSetting[0].type = BandDesigner::lowPass;
    newSetting[0].frequency = 20.0f;

    const auto quiet = decibels (-24.0f), loud = decibels (24.0f);
    ChainRig changed (oldSetting, rate, quiet), old (oldSetting, rate, quiet), fresh (newSetting, rate, loud);
    const auto before = noise (4, 9600, 5), after = noise (4, 9600, 6);
    changed.run (before);
    const auto oldPeak = old.run (before).getMagnitude (0, 9600);

    changed.chain.setOutputGain (loud);
    changed.set (newSetting);
    const auto peak = changed.run (after).getMagnitude (0, 9600), newPeak = fresh.run (after).getMagnitude (0, 9600);
    EXPECT_LE (peak, 2.0f * std::max (oldPeak, newPeak)) << "the old setting peaks at " << oldPeak << ", the new at " << newPeak;
    EXPECT_FALSE (changed.chain.filter (3).isGliding);
}

TEST (BandChain, AGainChangeOfATypeWithoutGainChangesNothing)
{
    // High pass, low pass, band pass and notch have no gain: 24 dB more of it
    // neither glides nor crossfades, and the output stays what it was.
    for (const auto type : { BandDesigner::highPass, BandDesigner::lowPass, BandDesigner::bandPass, BandDesigner::notch })
    {
        auto targets = defaults();
        targets[4].type = type;
        targets[4].q = 4.0f;
        ChainRig rig (targets), untouched (targets);
        rig.run (noise (4, 1024));
        untouched.run (noise (4, 1024));

        targets[4].gainFactor = decibels (24.0f);
        rig.set (targets);
        const auto in = noise (4, 2048, 5);
        const auto out = rig.run (in), expected = untouched.run (in);
        EXPECT_FALSE (rig.chain.isCrossfading()) << "type " << type;
        EXPECT_FALSE (rig.chain.filter (4).isGliding) << "type " << type;
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 2048; ++s)
                ASSERT_EQ (out.getSample (c, s), expected.getSample (c, s)) << "type " << type << ", channel " << c << " sample " << s;
    }
}

TEST (BandChain, AMoveGlidesAndAJumpCrossfades)
{
    // Band 4, a 1 kHz peak, moved within and beyond an octave, a factor of
    // two in Q and 12 dB.
    struct Case
    {
        const char* what;
        void (*move) (Target&, float);
        float from, to;
        bool glides;
    };
    const auto gain = [] (Target& t, float db) { t.gainFactor = decibels (db); };
    const auto frequency = [] (Target& t, float hz) { t.frequency = hz; };
    const auto q = [] (Target& t, float value) { t.q = value; };
    const Case cases[] {
        { "gain", gain, 0.0f, 11.0f, true },           { "gain", gain, 0.0f, 13.0f, false },
        { "frequency", frequency, 1000.0f, 1900.0f, true }, { "frequency", frequency, 1000.0f, 2100.0f, false },
        { "Q", q, 12.0f, 6.5f, true },                  { "Q", q, 12.0f, 5.5f, false },
    };

    for (const auto& c : cases)
    {
        auto targets = defaults();
        c.move (targets[4], c.from);
        ChainRig rig (targets);
        rig.run (noise (4, 512));

        c.move (targets[4], c.to);
        rig.set (targets);
        rig.run (noise (4, 512));
        EXPECT_EQ (rig.chain.filter (4).isGliding, c.glides) << c.what << " to " << c.to;
        EXPECT_EQ (rig.chain.isCrossfading(), ! c.glides) << c.what << " to " << c.to;
    }
}

TEST (BandChain, BypassLeavesTheChainAtOnceAndResumesWithoutAGlide)
{
    auto targets = defaults();
    ChainRig rig (targets);
    targets[4].gainFactor = decibels (12.0f);
    rig.set (targets);
    rig.run (noise (4, 4096));
    const auto frozen = rig.chain.filter (4).currentCoefficients;

    // The other bands are unity: what comes out is what went in.
    targets[4].bypassed = true;
    rig.set (targets);
    const auto in = noise (4, 512, 7);
    const auto bypassed = rig.run (in);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 512; ++s)
            ASSERT_NEAR (bypassed.getSample (c, s), in.getSample (c, s), 1e-6f) << "channel " << c << " sample " << s;

    targets[4].bypassed = false;
    rig.set (targets);
    const auto out = rig.run (noise (4, 512, 8));
    EXPECT_FALSE (rig.chain.filter (4).isGliding);
    EXPECT_EQ (rig.chain.filter (4).currentCoefficients, frozen);
    EXPECT_GT (out.getRMSLevel (0, 0, 512), noise (4, 512, 8).getRMSLevel (0, 0, 512));
}

TEST (BandChain, ASettingWithNoFiniteDesignLeavesTheBandAsItWas)
{
    // A host may send a NaN frequency or Q, block after block. The band
    // keeps its last section: nothing glides or crossfades, the output is
    // what it would have been, and the band's return to that setting is no
    // change either.
    struct Case
    {
        const char* what;
        void (*spoil) (Target&);
    };
    const Case cases[] {
        { "NaN frequency", [] (Target& t) { t.frequency = std::nanf (""); } },
        { "NaN Q", [] (Target& t) { t.q = std::nanf (""); } },
        { "Q of 0", [] (Target& t) { t.q = 0.0f; } },
    };

    for (const auto& c : cases)
    {
        auto targets = defaults();
        targets[4].q = 4.0f;
        targets[4].gainFactor = decibels (9.0f);
        ChainRig rig (targets), untouched (targets);
        auto spoiled = targets;
        c.spoil (spoiled[4]);

        for (int block = 0; block < 6; ++block)
        {
            rig.set (block >= 1 && block < 4 ? spoiled : targets);
            untouched.set (targets);
            const auto in = noise (4, 512, 20 + block);
            const auto out = rig.run (in), expected = untouched.run (in);

            EXPECT_FALSE (rig.chain.isCrossfading()) << c.what << ", block " << block;
            EXPECT_FALSE (rig.chain.filter (4).isGliding) << c.what << ", block " << block;
            for (int ch = 0; ch < 4; ++ch)
                for (int s = 0; s < 512; ++s)
                    ASSERT_EQ (out.getSample (ch, s), expected.getSample (ch, s)) << c.what << ", block " << block;
        }
    }
}

TEST (BandChain, TheJumpThatOnceRangWithoutBoundStaysBoundedAtEveryRate)
{
    // Every band of a host's random session jumping at once, as at 428 s of
    // it: band 0 turned into a high pass at 20.9 Hz, Q 5.08, whose poles lay
    // outside the unit circle at 384 kHz. At every rate the output stays
    // finite and within twice the louder of the two settings, each run on
    // its own from silence.
    Targets before, after;
    for (auto* setting : { &before, &after })
        for (auto& band : *setting)
            band.bypassed = true;
    before[1] = { BandDesigner::peak, 10571.8f, 2.3197f, 0.76384f, false };
    before[5] = { BandDesigner::lowShelf, 1756.9f, 2.2001f, 1.0304f, false };
    before[6] = { BandDesigner::lowPass, 17927.7f, 18.56f, 1.0f, false };
    after[0] = { BandDesigner::highPass, 20.894f, 5.0802f, 1.0f, false };
    after[4] = { BandDesigner::notch, 728.07f, 0.18988f, 1.0f, false };

    const auto peakOf = [] (const juce::AudioBuffer<float>& b)
    {
        float peak = 0.0f;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int s = 0; s < b.getNumSamples(); ++s)
                peak = std::max (peak, std::isfinite (b.getSample (c, s)) ? std::abs (b.getSample (c, s)) : std::numeric_limits<float>::infinity());
        return peak;
    };

    for (const double fs : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        ChainRig jumped (before, fs), old (before, fs), fresh (after, fs);
        const auto lead = noise (4, (int) fs / 4, 1), rest = noise (4, 2 * (int) fs, 2);
        jumped.run (lead);
        const auto oldPeak = peakOf (old.run (lead));

        jumped.set (after);
        const auto peak = peakOf (jumped.run (rest)), freshPeak = peakOf (fresh.run (rest));
        EXPECT_TRUE (std::isfinite (freshPeak)) << "the new setting on its own at " << fs << " Hz";
        EXPECT_LE (peak, 2.0f * std::max (oldPeak, freshPeak)) << "at " << fs << " Hz";
    }
}

TEST (BandChain, TheOutputGainChangesAsTheBandsDo)
{
    // The output gain jumps from -24 to +24 dB while band 4, a peak lifted by
    // 24 dB, changes type or leaves. A crossfade mixes the old bands at the
    // old gain with the new bands at the new one; a band that leaves at once
    // takes the old gain with it. Either way the lift never meets the new gain.
    const auto quiet = decibels (-24.0f), loud = decibels (24.0f);
    auto oldSetting = defaults();
    oldSetting[4].q = 4.0f;
    oldSetting[4].gainFactor = decibels (24.0f);

    for (const auto leaves : { false, true })
    {
        auto newSetting = oldSetting;
        if (leaves)
            newSetting[4].bypassed = true;
        else
            newSetting[4].type = BandDesigner::lowPass;

        ChainRig changed (oldSetting, rate, quiet), stays (oldSetting);
        PlainBands started (oldSetting);
        const auto before = noise (4, 2048, 3);
        changed.run (before);
        stays.run (before);
        started.run (before);

        changed.chain.setOutputGain (loud);
        changed.set (newSetting);
        EXPECT_EQ (changed.chain.isCrossfading(), ! leaves);
        started.startAgain (4, leaves ? Target {} : newSetting[4]); // a unity peak stands for a band that left

        const auto after = noise (4, 2048, 4);
        const auto out = changed.run (after), old = stays.run (after), expected = started.run (after);
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 2048; ++s)
            {
                const auto w = leaves ? 1.0f : std::min (1.0f, (float) (s + 1) / 1024.0f);
                const auto mix = quiet * old.getSample (c, s) + w * (loud * expected.getSample (c, s) - quiet * old.getSample (c, s));
                ASSERT_NEAR (out.getSample (c, s), mix, 1e-5f * std::max (1.0f, std::abs (mix)))
                    << (leaves ? "leaving" : "new type") << ", channel " << c << " sample " << s;
            }
    }
}
