#include "Vst3TestHost.h"
#include "dynamics/DynamicsStateKeys.h"

#include <gtest/gtest.h>

#include <cmath>

using lumo::test::Vst3TestHost;

namespace
{
struct Bundle
{
    const char* name;
    juce::File file;
};

const Bundle bundles[] = {
    { "LumoCompressor", lumo::test::bundleFile (LUMOCOMPRESSOR_VST3_PATH) },
    { "LumoGate", lumo::test::bundleFile (LUMOGATE_VST3_PATH) },
};

std::unique_ptr<juce::AudioPluginInstance> load (const Bundle& bundle)
{
    juce::String error;
    auto instance = Vst3TestHost::load (bundle.file, 48000.0, 512, &error);
    EXPECT_NE (instance, nullptr) << bundle.name << ": " << error;
    if (instance != nullptr)
        Vst3TestHost::prepare (*instance, 48000.0, 512);
    return instance;
}

// Sets a parameter by the text a user would type, through the plug-in's own conversion.
void type (juce::AudioProcessor& instance, const char* name, const char* text)
{
    auto* p = Vst3TestHost::findParameter (instance, name);
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (p->getValueForText (text));
}

// Channel 0 a square wave at the level; the others scaled copies.
juce::AudioBuffer<float> squareWave (int samples, float levelDb)
{
    const auto amplitude = juce::Decibels::decibelsToGain (levelDb);
    return lumo::test::makeBuffer (4, samples, [&] (int c, int s) {
        return (float) (c + 1) * amplitude * ((s / 48) % 2 == 0 ? 1.0f : -1.0f);
    });
}

float gainDbAt (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int channel, int sample)
{
    return 20.0f * std::log10 (out.getSample (channel, sample) / in.getSample (channel, sample));
}
} // namespace

TEST (DynamicsBundles, DescribeThemselvesAndNegotiateLayouts)
{
    for (const auto& bundle : bundles)
    {
        EXPECT_TRUE (lumo::test::describesItselfAs (bundle.file, { bundle.name, "1.3.0", 4, 4, { "Fx", "Dynamics", "Ambisonics", "Spatial" } }));

        auto instance = load (bundle);
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getBus (true, 0)->getName(), "1st Order Input");
        EXPECT_EQ (instance->getBus (false, 0)->getName(), "1st Order Output");

        const auto firstOrder = instance->getBusesLayout();
        for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (2) })
        {
            juce::AudioProcessor::BusesLayout other;
            other.inputBuses.add (set);
            other.outputBuses.add (set);
            EXPECT_FALSE (Vst3TestHost::setLayout (*instance, other)) << bundle.name << " " << set.getDescription();
        }
        EXPECT_TRUE (Vst3TestHost::setLayout (*instance, firstOrder));

        EXPECT_TRUE (lumo::test::isChoiceParameter (*instance, "Level Detection", 2)) << bundle.name;
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*instance), juce::Rectangle<int> (0, 0, 590, 365)) << bundle.name;
        instance->releaseResources();
    }
}

TEST (DynamicsBundles, ProcessAKnownSignal)
{
    // The compressor takes a -20 dB square 5 dB down: threshold -30, ratio 2.
    auto compressor = load (bundles[0]);
    ASSERT_NE (compressor, nullptr);
    const auto loud = squareWave (48000, -20.0f);
    auto compressed = loud;
    Vst3TestHost::process (*compressor, compressed, 512);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR (gainDbAt (compressed, loud, channel, 47990), -5.0f, 0.01f) << channel;

    // The expander takes a -40 dB square 10 dB down, in peak detection too...
    auto gate = load (bundles[1]);
    ASSERT_NE (gate, nullptr);
    type (*gate, "Level Detection", "Peak");
    const auto quiet = squareWave (48000, -40.0f);
    auto expanded = quiet;
    Vst3TestHost::process (*gate, expanded, 512);
    EXPECT_NEAR (gainDbAt (expanded, quiet, 2, 47990), -10.0f, 0.01f);

    // ...and at ratio 20 it gates to silence.
    type (*gate, "Ratio", "20");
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
        auto first = load (bundle);
        auto second = load (bundle);
        ASSERT_TRUE (first != nullptr && second != nullptr);

        type (*first, "Threshold", "-42.5");
        type (*first, "Ratio", "6.5");
        type (*first, "Release", "120");
        type (*first, "Level Detection", "Peak");
        EXPECT_NE (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second));

        Vst3TestHost::restoreState (*second, Vst3TestHost::saveState (*first));
        EXPECT_EQ (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second)) << bundle.name;
        EXPECT_EQ (Vst3TestHost::findParameter (*second, "Threshold")->getCurrentValueAsText(), "-42.5");
    }
}

TEST (DynamicsBundles, AStateOfTheOtherBundleKeepsTheParametersButNotAMissingRange)
{
    const auto savedRange = [] (juce::AudioProcessor& instance) {
        double range = 0.0;
        lumo::test::editPluginState (Vst3TestHost::saveState (instance),
                                     [&] (juce::XmlElement& xml) { range = xml.getDoubleAttribute ("visualiserRange"); });
        return range;
    };

    for (int i = 0; i < 2; ++i)
    {
        auto instance = load (bundles[i]);
        auto other = load (bundles[1 - i]);
        ASSERT_TRUE (instance != nullptr && other != nullptr);

        type (*instance, "Ratio", "8");
        Vst3TestHost::restoreState (*instance, lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
            xml.setAttribute ("visualiserRange", 30.0);
        }));
        ASSERT_EQ (savedRange (*instance), 30.0);

        type (*other, "Ratio", "3");
        Vst3TestHost::restoreState (*instance, lumo::test::editPluginState (Vst3TestHost::saveState (*other), [] (juce::XmlElement& xml) {
            xml.removeAttribute ("visualiserRange");
        }));
        EXPECT_EQ (Vst3TestHost::findParameter (*instance, "Ratio")->getCurrentValueAsText(), "8.0") << bundles[i].name;
        EXPECT_EQ (savedRange (*instance), 12.0) << bundles[i].name;
    }
}

TEST (DynamicsBundles, SurviveNaNInputAndStoredNaNValues)
{
    for (const auto& bundle : bundles)
    {
        auto instance = load (bundle);
        ASSERT_NE (instance, nullptr);

        auto bad = squareWave (2048, -20.0f);
        for (int s = 100; s < 200; ++s)
            bad.setSample (0, s, std::numeric_limits<float>::quiet_NaN());
        bad.setSample (1, 300, std::numeric_limits<float>::infinity());
        Vst3TestHost::process (*instance, bad, 512);

        auto after = squareWave (1024, -20.0f);
        Vst3TestHost::process (*instance, after, 512);
        EXPECT_TRUE (lumo::test::allFinite (after)) << bundle.name;
        EXPECT_GT (after.getMagnitude (0, 0, 1024), 0.0f);

        // Stored NaN values read as the defaults; the others as stored.
        type (*instance, "Ratio", "8");
        const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
            for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
                if (const auto id = child->getStringAttribute ("id");
                    id == DynamicsParameterIDs::threshold || id == DynamicsParameterIDs::levelDetect)
                    child->setAttribute ("value", "nan");
            xml.setAttribute ("visualiserRange", "nan");
        });
        auto second = load (bundle);
        ASSERT_NE (second, nullptr);
        Vst3TestHost::restoreState (*second, state);
        EXPECT_EQ (Vst3TestHost::findParameter (*second, "Threshold")->getCurrentValueAsText(), "-30.0") << bundle.name;
        EXPECT_EQ (Vst3TestHost::findParameter (*second, "Level Detection")->getCurrentValueAsText(), "RMS") << bundle.name;
        EXPECT_EQ (Vst3TestHost::findParameter (*second, "Ratio")->getCurrentValueAsText(), "8.0") << bundle.name;

        auto processed = squareWave (1024, -20.0f);
        Vst3TestHost::process (*second, processed, 512);
        EXPECT_GT (processed.getMagnitude (0, 0, 1024), 0.0f);
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*second).getWidth(), 590);
    }
}
