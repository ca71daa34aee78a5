/*
 * Loads the built compressor and gate VST3 bundles through Vst3TestHost and tests them as a host
 * would: editor size, gain on known square waves, state round trips between instances and between
 * the two bundles, and recovery from NaN input and stored NaN values. Each instance comes prepared
 * from loadPreparedOrFail and is released or dropped at the end of its test.
 */
#include "Vst3TestHost.h"
#include "dynamics/DynamicsStateKeys.h"

#include <gtest/gtest.h>

#include <cmath>

using lumo::test::setText;
using lumo::test::textOf;
using lumo::test::Vst3TestHost;

namespace
{
struct Bundle
{
    const char* name;
    juce::File file;
};

// Index 0 is the compressor and index 1 the gate; the cross-state test relies on 1 - i picking the
// other bundle.
const Bundle bundles[] = {
    { "LumoCompressor", lumo::test::bundleFile (LUMOCOMPRESSOR_VST3_PATH) },
    { "LumoGate", lumo::test::bundleFile (LUMOGATE_VST3_PATH) },
};

// Channel 0 a square wave at the level; the others scaled copies.
juce::AudioBuffer<float> squareWave (int samples, float levelDb)
{
    const auto amplitude = juce::Decibels::decibelsToGain (levelDb);
    return lumo::test::makeBuffer (4, samples, [&] (int c, int s) {
        // A period of 96 samples with channel c scaled by c + 1, so sample 47990 (47990 / 48 =
        // 999, odd) is on a negative half on every channel.
        return (float) (c + 1) * amplitude * ((s / 48) % 2 == 0 ? 1.0f : -1.0f);
    });
}

float gainDbAt (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int channel, int sample)
{
    // Output over input at one sample, in dB; both share a sign wherever gain is applied, so the
    // ratio stays positive.
    return 20.0f * std::log10 (out.getSample (channel, sample) / in.getSample (channel, sample));
}
} // namespace

// Their names, buses, layouts and choice parameters are checked with every
// bundle's, in tests/bundles.
TEST (DynamicsBundles, OpenTheirEditors)
{
    for (const auto& bundle : bundles)
    {
        auto instance = Vst3TestHost::loadPreparedOrFail (bundle.file);
        ASSERT_NE (instance, nullptr);
        // Both bundles open an editor with the same 590 by 365 bounds.
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*instance), juce::Rectangle<int> (0, 0, 590, 365)) << bundle.name;
        instance->releaseResources();
    }
}

TEST (DynamicsBundles, ProcessAKnownSignal)
{
    // The compressor takes a -20 dB square 5 dB down: threshold -30, ratio 2.
    auto compressor = Vst3TestHost::loadPreparedOrFail (bundles[0].file);
    ASSERT_NE (compressor, nullptr);
    const auto loud = squareWave (48000, -20.0f);
    auto compressed = loud;
    // Processed in 512-sample blocks, as a host would.
    Vst3TestHost::process (*compressor, compressed, 512);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR (gainDbAt (compressed, loud, channel, 47990), -5.0f, 0.01f) << channel;

    // The expander takes a -40 dB square 10 dB down, in peak detection too...
    auto gate = Vst3TestHost::loadPreparedOrFail (bundles[1].file);
    ASSERT_NE (gate, nullptr);
    setText (*gate, "Level Detection", "Peak");
    const auto quiet = squareWave (48000, -40.0f);
    auto expanded = quiet;
    Vst3TestHost::process (*gate, expanded, 512);
    // -40 dB is 10 dB under the -30 default threshold, and the expander adds another 10 dB of
    // reduction.
    EXPECT_NEAR (gainDbAt (expanded, quiet, 2, 47990), -10.0f, 0.01f);

    // ...and at ratio 20 it gates to silence.
    setText (*gate, "Ratio", "20");
    auto gated = quiet;
    Vst3TestHost::process (*gate, gated, 512);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ (gated.getMagnitude (channel, 24000, 24000), 0.0f) << channel;

    compressor->releaseResources();
    gate->releaseResources();
}

TEST (DynamicsBundles, RoundTripStateIntoASecondInstance)
{
    for (const auto& bundle : bundles)
    {
        auto first = Vst3TestHost::loadPreparedOrFail (bundle.file);
        auto second = Vst3TestHost::loadPreparedOrFail (bundle.file);
        ASSERT_TRUE (first != nullptr && second != nullptr);

        setText (*first, "Threshold", "-42.5");
        setText (*first, "Ratio", "6.5");
        setText (*first, "Release", "120");
        setText (*first, "Level Detection", "Peak");
        // The edited values must differ from a fresh instance, or the round trip would prove
        // nothing.
        EXPECT_NE (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second));

        Vst3TestHost::restoreState (*second, Vst3TestHost::saveState (*first));
        EXPECT_EQ (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second)) << bundle.name;
        EXPECT_EQ (textOf (*second, "Threshold"), "-42.5");
    }
}

TEST (DynamicsBundles, AStateOfTheOtherBundleKeepsTheParametersButNotAMissingRange)
{
    // Reads visualiserRange back from a freshly saved state.
    const auto savedRange = [] (juce::AudioProcessor& instance) {
        double range = 0.0;
        lumo::test::editPluginState (Vst3TestHost::saveState (instance),
                                     [&] (juce::XmlElement& xml) { range = xml.getDoubleAttribute ("visualiserRange"); });
        return range;
    };

    for (int i = 0; i < 2; ++i)
    {
        auto instance = Vst3TestHost::loadPreparedOrFail (bundles[i].file);
        auto other = Vst3TestHost::loadPreparedOrFail (bundles[1 - i].file);
        ASSERT_TRUE (instance != nullptr && other != nullptr);

        setText (*instance, "Ratio", "8");
        // The range is set to 30 by restoring an edited copy of the instance's own state.
        Vst3TestHost::restoreState (*instance, lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
            xml.setAttribute ("visualiserRange", 30.0);
        }));
        ASSERT_EQ (savedRange (*instance), 30.0);

        setText (*other, "Ratio", "3");
        Vst3TestHost::restoreState (*instance, lumo::test::editPluginState (Vst3TestHost::saveState (*other), [] (juce::XmlElement& xml) {
            xml.removeAttribute ("visualiserRange");
        }));
        // The other bundle's Ratio of 3 is not taken: the instance keeps its own 8.
        EXPECT_EQ (textOf (*instance, "Ratio"), "8.0") << bundles[i].name;
        // Without the attribute the range falls back to 12 rather than keeping 30.
        EXPECT_EQ (savedRange (*instance), 12.0) << bundles[i].name;
    }
}

TEST (DynamicsBundles, SurviveNaNInputAndStoredNaNValues)
{
    for (const auto& bundle : bundles)
    {
        auto instance = Vst3TestHost::loadPreparedOrFail (bundle.file);
        ASSERT_NE (instance, nullptr);

        auto bad = squareWave (2048, -20.0f);
        // NaN across samples 100 to 199 of channel 0 and one infinity on channel 1.
        for (int s = 100; s < 200; ++s)
            bad.setSample (0, s, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (1, 300, std::numeric_limits<float>::infinity());
        Vst3TestHost::process (*instance, bad, 512);

        auto after = squareWave (1024, -20.0f);
        Vst3TestHost::process (*instance, after, 512);
        // A clean buffer afterwards must come out finite and not silent, so no NaN is left in the
        // detector state.
        EXPECT_TRUE (lumo::test::allFinite (after)) << bundle.name;
        EXPECT_GT (after.getMagnitude (0, 0, 1024), 0.0f);

        // Stored NaN values read as the defaults; the others as stored.
        setText (*instance, "Ratio", "8");
        // Stores NaN for threshold, level detection and the visualiser range, leaving Ratio at its
        // stored 8.
        const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
            for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
                if (const auto id = child->getStringAttribute ("id");
                    id == DynamicsParameterIDs::threshold || id == DynamicsParameterIDs::levelDetect)
                    child->setAttribute ("value", "nan");
            xml.setAttribute ("visualiserRange", "nan");
        });
        auto second = Vst3TestHost::loadPreparedOrFail (bundle.file);
        ASSERT_NE (second, nullptr);
        Vst3TestHost::restoreState (*second, state);
        // NaN reads as the defaults: a -30 dB threshold and RMS detection.
        EXPECT_EQ (textOf (*second, "Threshold"), "-30.0") << bundle.name;
        EXPECT_EQ (textOf (*second, "Level Detection"), "RMS") << bundle.name;
        EXPECT_EQ (textOf (*second, "Ratio"), "8.0") << bundle.name;

        auto processed = squareWave (1024, -20.0f);
        Vst3TestHost::process (*second, processed, 512);
        EXPECT_GT (processed.getMagnitude (0, 0, 1024), 0.0f);
        // The editor still opens at full width with a NaN range in the restored state.
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*second).getWidth(), 590);
    }
}
