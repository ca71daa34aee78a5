#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

using lumo::test::Vst3TestHost;

namespace
{
juce::File equaliserBundle() { return lumo::test::bundleFile (LUMOEQUALIZER_VST3_PATH); }

// Loaded and, unless a test negotiates its layout first, prepared.
std::unique_ptr<juce::AudioPluginInstance> loadEqualiser (bool prepared = true)
{
    juce::String error;
    auto instance = Vst3TestHost::load (equaliserBundle(), 48000.0, 512, &error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance != nullptr && prepared)
        Vst3TestHost::prepare (*instance, 48000.0, 512);
    return instance;
}

// Sets a hosted parameter by its name to a plain value, as typed into a host.
void setPlain (juce::AudioProcessor& instance, const juce::String& name, float plain)
{
    auto* p = Vst3TestHost::findParameter (instance, name);
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (p->getValueForText (juce::String (plain)));
}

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

} // namespace

// Its choice parameters are checked with every bundle's, in tests/bundles.
TEST (EqualiserBundle, DescribesItselfAndNegotiatesItsLayout)
{
    EXPECT_TRUE (lumo::test::describesItselfAs (equaliserBundle(), { "LumoEqualizer", "1.4.2", 4, 4, { "EQ", "Ambisonics", "Spatial" } }));

    auto instance = loadEqualiser (false);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (Vst3TestHost::findParameter (*instance, "EQ1 type")->getText (0.5f, 100), "Low pass");

    EXPECT_TRUE (lumo::test::acceptsOnlyFirstOrderScenes (*instance));
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 4);
}

TEST (EqualiserBundle, EqualisesASineRoundTripsStateAndOpensItsEditor)
{
    auto instance = loadEqualiser();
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
    auto second = loadEqualiser();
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
    auto instance = loadEqualiser();
    ASSERT_NE (instance, nullptr);
    setPlain (*instance, "EQ 3 gain", 9.0f);

    auto signal = sine (8192, 440.0f);
    signal.setSample (0, 1000, std::nanf (""));
    signal.setSample (2, 1500, std::numeric_limits<float>::infinity());
    Vst3TestHost::process (*instance, signal, 512);
    EXPECT_TRUE (allFinite (signal, 1536)) << "finite again from the next block";

    const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
        for (auto* param : xml.getChildIterator())
            if (param->getStringAttribute ("id") == "EQ2_dBgain" || param->getStringAttribute ("id") == "EQ0_type")
                param->setAttribute ("value", "nan");
    });
    auto second = loadEqualiser();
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
