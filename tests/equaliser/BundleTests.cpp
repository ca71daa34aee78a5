#include "Vst3TestHost.h"
#include "equaliser/EqualiserStateKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using lumo::test::setPlain;
using lumo::test::Vst3TestHost;

namespace
{
juce::File equaliserBundle() { return lumo::test::bundleFile (LUMOEQUALIZER_VST3_PATH); }

juce::AudioBuffer<float> sine (int samples, float frequency)
{
    return lumo::test::makeBuffer (4, samples, [frequency] (int c, int s) {
        return (float) (c + 1) * 0.2f * std::sin (2.0f * juce::MathConstants<float>::pi * frequency * (float) s / 48000.0f);
    });
}

bool allFinite (const juce::AudioBuffer<float>& b, int from)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int s = from; s < b.getNumSamples(); ++s)
            if (! std::isfinite (b.getSample (c, s)))
                return false;
    return true;
}

// Noise at 0.25 on all four channels, through the instance; the output's peak.
float peakOfNoise (juce::AudioProcessor& instance, int samples, int seed)
{
    juce::Random random (seed);
    auto buffer = lumo::test::makeBuffer (4, samples, [&] (int, int) { return 0.25f * (random.nextFloat() * 2.0f - 1.0f); });
    Vst3TestHost::process (instance, buffer, 512);

    float peak = 0.0f;
    for (int c = 0; c < 4; ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, samples));
    return peak;
}

// Hands the parameters set since the last block to the plug-in, then starts
// it again from silence on them: no glide, no crossfade.
void restartOnTheParameters (juce::AudioProcessor& instance, double rate = 48000.0)
{
    juce::AudioBuffer<float> silence (4, 64);
    silence.clear();
    Vst3TestHost::process (instance, silence, 64);

    // A host prepares an instance again only after releasing it.
    instance.releaseResources();
    Vst3TestHost::prepare (instance, rate, 512);
}

// Blocks of 512 frames of noise at 0.2 on all four channels, through the
// instance; the output's peak, infinite once a sample is not finite.
float peakOfNoiseBlocks (juce::AudioProcessor& instance, int blocks, juce::Random& random)
{
    juce::AudioBuffer<float> block (4, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 512; ++s)
                block.setSample (c, s, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
        instance.processBlock (block, midi);

        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 512; ++s)
            {
                const auto v = std::abs (block.getSample (c, s));
                peak = std::max (peak, std::isfinite (v) ? v : std::numeric_limits<float>::infinity());
            }
    }
    return peak;
}

// The forty band parameters, band by band: frequency, gain, Q, type, bypass;
// after the output gain where asked for, in the order the host lists them.
std::vector<juce::AudioProcessorParameter*> bandParameters (juce::AudioProcessor& instance, bool withOutputGain = false)
{
    std::vector<juce::AudioProcessorParameter*> parameters;
    if (withOutputGain)
        parameters.push_back (Vst3TestHost::findParameter (instance, "Output Gain"));
    for (int band = 1; band <= 8; ++band)
        for (const auto& name : { "EQ " + juce::String (band) + " frequency", "EQ " + juce::String (band) + " gain",
                                  "EQ " + juce::String (band) + " Q", "EQ" + juce::String (band) + " type",
                                  "EQ" + juce::String (band) + " bypass" })
            parameters.push_back (Vst3TestHost::findParameter (instance, name));
    return parameters;
}

} // namespace

// Its name, buses, layouts and choice parameters are checked with every bundle's, in tests/bundles.
TEST (EqualiserBundle, NamesItsBandTypes)
{
    auto instance = Vst3TestHost::loadOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (Vst3TestHost::findParameter (*instance, "EQ1 type")->getText (0.5f, 100), "Low pass");
}

TEST (EqualiserBundle, EqualisesASineRoundTripsStateAndOpensItsEditor)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);

    auto pass = sine (4096, 1000.0f);
    const auto original = pass;
    Vst3TestHost::process (*instance, pass, 512);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 4096; s += 7)
            ASSERT_NEAR (pass.getSample (c, s), original.getSample (c, s), 1e-6f);

    // Band 5 (1000 Hz) lifted by 12 dB: the sine comes out 3.98 times louder once the glide is over.
    setPlain (*instance, "EQ 5 gain", 12.0f);
    auto lifted = sine (24000, 1000.0f);
    Vst3TestHost::process (*instance, lifted, 512);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR (lifted.getMagnitude (c, 16000, 8000) / (0.2f * (float) (c + 1)), 3.981f, 0.04f) << c;

    setPlain (*instance, "Output Gain", -6.0f);
    setPlain (*instance, "EQ2 type", 1.0f);
    setPlain (*instance, "EQ7 bypass", 1.0f);
    auto second = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, Vst3TestHost::saveState (*instance));
    EXPECT_EQ (Vst3TestHost::parameterValues (*second).getDescription(), Vst3TestHost::parameterValues (*instance).getDescription());

    const auto editorBounds = Vst3TestHost::openAndCloseEditor (*instance);
    EXPECT_EQ (editorBounds, juce::Rectangle<int> (0, 0, 450, 500));
    instance->releaseResources();
    second->releaseResources();
}

TEST (EqualiserBundle, RecoversFromNaNInputAndAStoredNaN)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);
    setPlain (*instance, "EQ 3 gain", 9.0f);

    auto signal = sine (8192, 440.0f);
    signal.setSample (0, 1000, std::nanf (""));
    signal.setSample (2, 1500, std::numeric_limits<float>::infinity());
    Vst3TestHost::process (*instance, signal, 512);
    EXPECT_TRUE (allFinite (signal, 1536)) << "finite again from the next block";

    const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
        for (auto* param : xml.getChildIterator())
            if (param->getStringAttribute ("id") == EqualiserParameterIDs::gain (2) || param->getStringAttribute ("id") == EqualiserParameterIDs::type (0))
                param->setAttribute ("value", "nan");
    });
    auto second = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, state);
    EXPECT_EQ (Vst3TestHost::findParameter (*second, "EQ 3 gain")->getValue(), 0.5f) << "the default, 0 dB";
    EXPECT_EQ (Vst3TestHost::findParameter (*second, "EQ1 type")->getText (Vst3TestHost::findParameter (*second, "EQ1 type")->getValue(), 100), "Peak/cut");

    auto after = sine (4096, 440.0f);
    const auto expected = after;
    Vst3TestHost::process (*second, after, 512);
    for (int s = 0; s < 4096; s += 5)
        ASSERT_NEAR (after.getSample (1, s), expected.getSample (1, s), 1e-6f);
    instance->releaseResources();
    second->releaseResources();
}

// One band at 1 kHz, Q 24, +12 dB, noise at 0.25 in: switching its type,
// to and from each of the seven, never peaks above twice the louder type.
TEST (EqualiserBundle, SwitchingABandsTypeAtHighQNeverBlasts)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);
    setPlain (*instance, "EQ 5 Q", 24.0f);
    setPlain (*instance, "EQ 5 gain", 12.0f);

    std::array<float, 7> steady {};
    for (int type = 0; type < 7; ++type)
    {
        setPlain (*instance, "EQ5 type", (float) type);
        restartOnTheParameters (*instance);
        peakOfNoise (*instance, 9600, 1);
        steady[(size_t) type] = peakOfNoise (*instance, 24000, 2);
    }

    for (int from = 0; from < 7; ++from)
    {
        for (int to = 0; to < 7; ++to)
        {
            if (from == to)
                continue;

            setPlain (*instance, "EQ5 type", (float) from);
            restartOnTheParameters (*instance);
            peakOfNoise (*instance, 9600, 3);

            setPlain (*instance, "EQ5 type", (float) to);
            const auto peak = peakOfNoise (*instance, 9600, 4);
            EXPECT_LE (peak, 2.0f * std::max (steady[(size_t) from], steady[(size_t) to])) << "from type " << from << " to " << to;
        }
    }
    instance->releaseResources();
}

// Every band's parameters set at random every block: the output stays within
// twice the loudest of the settings it passes through, each measured on its
// own (or of the input, where all of them are quieter than it).
TEST (EqualiserBundle, RandomAutomationOfEveryBandStaysBounded)
{
    auto automated = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    auto still = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (automated, nullptr);
    ASSERT_NE (still, nullptr);
    const auto parameters = bandParameters (*automated), stillParameters = bandParameters (*still);

    const auto setBoth = [&] (size_t i, float normalised)
    {
        parameters[i]->setValueNotifyingHost (normalised);
        stillParameters[i]->setValueNotifyingHost (normalised);
    };
    const auto setBothPlain = [&] (size_t i, float plain) { setBoth (i, parameters[i]->getValueForText (juce::String (plain))); };

    enum Automation
    {
        everything,     // every parameter anywhere, a band bypassed one block in five
        lowPassJumps,   // every band a low pass at Q 24, its frequency and gain anywhere
        moves           // the types stay; frequency, Q and gain move by up to an octave, a factor of two and 12 dB
    };
    const std::pair<Automation, int> cases[] { { everything, 1 }, { lowPassJumps, 5 }, { moves, 4 } };

    for (const auto& [automation, seed] : cases)
    {
        juce::Random random (seed);
        std::array<float, 8> frequency {}, q {}, gain {};
        for (size_t band = 0; band < 8; ++band)
        {
            frequency[band] = 20.0f * std::pow (1000.0f, random.nextFloat());
            q[band] = automation == lowPassJumps ? 24.0f : 24.0f * std::pow (0.5f, 2.0f * random.nextFloat());
            gain[band] = 48.0f * random.nextFloat() - 24.0f;
            setBothPlain (5 * band, frequency[band]);
            setBothPlain (5 * band + 1, gain[band]);
            setBothPlain (5 * band + 2, q[band]);
            setBothPlain (5 * band + 3, automation == lowPassJumps ? 3.0f : (float) random.nextInt (7));
            setBoth (5 * band + 4, 0.0f);
        }
        restartOnTheParameters (*automated);

        float peak = 0.0f, loudest = 0.25f;
        for (int block = 0; block < 40; ++block)
        {
            for (size_t band = 0; band < 8; ++band)
            {
                if (automation != moves)
                {
                    for (size_t i = 0; i < (automation == everything ? 4u : 2u); ++i)
                        setBoth (5 * band + i, random.nextFloat());
                    if (automation == everything)
                        setBoth (5 * band + 4, random.nextFloat() < 0.2f ? 1.0f : 0.0f);
                    continue;
                }

                const auto step = [&random] { return 2.0f * random.nextFloat() - 1.0f; };
                frequency[band] = juce::jlimit (20.0f, 20000.0f, frequency[band] * std::pow (2.0f, 0.95f * step()));
                gain[band] = juce::jlimit (-24.0f, 24.0f, gain[band] + 11.5f * step());
                q[band] = juce::jlimit (0.1f, 24.0f, q[band] * std::pow (2.0f, 0.95f * step()));
                setBothPlain (5 * band, frequency[band]);
                setBothPlain (5 * band + 1, gain[band]);
                setBothPlain (5 * band + 2, q[band]);
            }

            peak = std::max (peak, peakOfNoise (*automated, 512, 100 + block));
            restartOnTheParameters (*still);
            loudest = std::max (loudest, peakOfNoise (*still, 8192, 7));
        }
        peak = std::max (peak, peakOfNoise (*automated, 8192, 99));

        EXPECT_LE (peak, 2.0f * loudest) << "automation " << automation << ", seed " << seed;
    }
    automated->releaseResources();
    still->releaseResources();
}

// A 50 Hz hum held down by band 1 (a notch, Q 20) stays held down when band 2
// jumps past what it may glide, and so crossfades: the notch carries on
// through the fade instead of starting again from silence.
TEST (EqualiserBundle, ACrossfadeInOneBandKeepsWhatAnotherHoldsDown)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);

    int phase = 0;
    const auto humPeak = [&] (int samples)
    {
        auto hum = lumo::test::makeBuffer (4, samples, [phase] (int, int s) {
            return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * (double) (phase + s) / 48000.0);
        });
        phase = (phase + samples) % 48000;
        Vst3TestHost::process (*instance, hum, 512);
        float peak = 0.0f;
        for (int c = 0; c < 4; ++c)
            peak = std::max (peak, hum.getMagnitude (c, 0, samples));
        return peak;
    };

    struct Change
    {
        const char* name;
        float from, to;
    };
    const Change changes[] { { "EQ 2 gain", 0.0f, 24.0f }, { "EQ2 type", 2.0f, 0.0f }, { "EQ 2 frequency", 2000.0f, 8000.0f } };

    for (const auto& change : changes)
    {
        setPlain (*instance, "EQ1 type", 6.0f);
        setPlain (*instance, "EQ 1 frequency", 50.0f);
        setPlain (*instance, "EQ 1 Q", 20.0f);
        setPlain (*instance, "EQ2 type", 2.0f);
        setPlain (*instance, "EQ 2 frequency", 2000.0f);
        setPlain (*instance, "EQ 2 gain", 0.0f);
        for (int band = 3; band <= 8; ++band)
            setPlain (*instance, "EQ" + juce::String (band) + " bypass", 1.0f);
        setPlain (*instance, change.name, change.from);
        restartOnTheParameters (*instance);

        humPeak (96000);
        const auto steady = humPeak (24000);
        setPlain (*instance, change.name, change.to);
        const auto after = humPeak (24000);
        EXPECT_LE (after, 2.0f * steady) << change.name << " from " << change.from << " to " << change.to << ": steady " << steady;
    }
    instance->releaseResources();
}

// A band bypassed while it rang keeps that state frozen; enabled again, it
// does not play it back: silence in, (next to) silence out.
TEST (EqualiserBundle, ABandEnabledAgainStartsFromSilence)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (equaliserBundle());
    ASSERT_NE (instance, nullptr);
    setPlain (*instance, "EQ5 type", 3.0f);
    setPlain (*instance, "EQ 5 Q", 24.0f);
    peakOfNoise (*instance, 9600, 1);

    const auto silence = lumo::test::makeBuffer (4, 2048, [] (int, int) { return 0.0f; });
    setPlain (*instance, "EQ5 bypass", 1.0f);
    auto whileBypassed = silence;
    Vst3TestHost::process (*instance, whileBypassed, 512);

    setPlain (*instance, "EQ5 bypass", 0.0f);
    auto enabled = silence;
    Vst3TestHost::process (*instance, enabled, 512);
    for (int c = 0; c < 4; ++c)
        EXPECT_LT (enabled.getMagnitude (c, 0, 2048), 1.0e-6f) << c;
    instance->releaseResources();
}

// A session at 384 kHz in which the host sets every parameter at random every
// 3000 blocks (4 s): each stretch between two jumps stays finite and within
// twice the louder of the settings on either side, each heard on its own from
// silence. Bands near 20 Hz sit within a float's step of the unit circle
// there; the first setting of this sequence that once rang without bound
// comes at 428 s.
TEST (EqualiserBundle, RandomJumpsAtTheHighestRateStayFiniteAndBounded)
{
    constexpr double rate = 384000.0;
    constexpr int blocksPerJump = 3000, jumps = 108;
    auto automated = Vst3TestHost::loadPreparedOrFail (equaliserBundle(), rate, 512);
    auto still = Vst3TestHost::loadPreparedOrFail (equaliserBundle(), rate, 512);
    ASSERT_NE (automated, nullptr);
    ASSERT_NE (still, nullptr);
    const auto parameters = bandParameters (*automated, true), stillParameters = bandParameters (*still, true);

    juce::Random values (12345), noise (1), stillNoise (2);
    auto before = 0.2f; // the defaults pass the noise unchanged
    for (int jump = 0; jump < jumps; ++jump)
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto value = values.nextFloat();
            parameters[i]->setValueNotifyingHost (value);
            stillParameters[i]->setValueNotifyingHost (value);
        }

        restartOnTheParameters (*still, rate);
        const auto setting = peakOfNoiseBlocks (*still, blocksPerJump / 2, stillNoise);
        const auto peak = peakOfNoiseBlocks (*automated, blocksPerJump, noise);
        const auto seconds = jump * blocksPerJump * 512 / (int) rate;
        ASSERT_TRUE (std::isfinite (setting)) << "the setting of " << seconds << " s held still";
        ASSERT_TRUE (std::isfinite (peak)) << "from " << seconds << " s on";

        EXPECT_LE (peak, 2.0f * std::max (before, setting)) << "from " << seconds << " s on";
        before = setting;
    }
    automated->releaseResources();
    still->releaseResources();
}
