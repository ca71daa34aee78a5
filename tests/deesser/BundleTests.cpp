/*
 * Loads the built VST3 bundle into a test host at 48 kHz and drives it through host parameters,
 * saved state and processed buffers. The first test checks the monitored band against the analytic
 * band-pass magnitude, then checks that compression acts only on a tone inside the band. The
 * second round-trips state into a second instance, restores a NaN threshold, feeds non-finite
 * audio and opens the editor. Each test prepares its own instances and releases them at its end.
 */
#include "DeesserSignals.h"
#include "deesser/DeesserStateKeys.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using lumo::test::setNormalised;
using lumo::test::Vst3TestHost;
using namespace deesser::test;

namespace
{
constexpr double fs = 48000.0;

// The bundle path is set by the build through the LUMODEESSER_VST3_PATH macro.
juce::File deesserBundle() { return lumo::test::bundleFile (LUMODEESSER_VST3_PATH); }

// Returns -1 when the parameter is missing, which lies outside the 0 to 1 normalised range, so a
// following EXPECT_NEAR fails as well as the EXPECT_NE.
float normalisedValue (juce::AudioProcessor& instance, const char* name)
{
    auto* p = Vst3TestHost::findParameter (instance, name);
    EXPECT_NE (p, nullptr) << name;
    return p != nullptr ? p->getValue() : -1.0f;
}
} // namespace

// Its name, buses and layouts are checked with every bundle's, in tests/bundles.
TEST (DeesserBundle, OnlyTheBandIsCompressed)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (deesserBundle(), fs);
    ASSERT_NE (instance, nullptr);

    // Monitor on, no compression: a 5 kHz tone comes out through the band
    // pass between the default edges, 5000 / sqrt 2 and 5000 * sqrt 2.
    setNormalised (*instance, "Monitor", 1.0f);
    // The normalised threshold runs linearly over -90 to 0 dB (65/90 is -25 dB), so 1.0 puts it at
    // 0 dB.
    setNormalised (*instance, "Threshold", 1.0f);
    const auto tone = sine (5000.0, fs, 0.25);
    // Encoded straight ahead, W and X (channels 0 and 3) carry the tone at unity, while Y and Z
    // carry nothing.
    auto band = encode (24000, 0.0, 0.0, tone);
    Vst3TestHost::process (*instance, band, 512);
    const auto expected = LinkwitzRiley::magnitude (true, 5000.0 / std::sqrt (2.0), 5000.0, fs)
                          * LinkwitzRiley::magnitude (false, 5000.0 * std::sqrt (2.0), 5000.0, fs);
    // Measuring only the second half skips the filters' start-up. Dividing by 0.25/√2, the input
    // sine's RMS, leaves the band's gain.
    EXPECT_NEAR (rms (band, 0, 12000, 12000) / (0.25 / std::sqrt (2.0)), expected, 0.005);
    EXPECT_NEAR (rms (band, 3, 12000, 12000) / (0.25 / std::sqrt (2.0)), expected, 0.005);
    // Y had no input, so it must come out silent.
    EXPECT_LT (band.getMagnitude (1, 0, 24000), 1e-6f);

    // At the default threshold a loud tone in the band is pulled down, a loud
    // tone far below it passes at its own level.
    setNormalised (*instance, "Monitor", 0.0f);
    setNormalised (*instance, "Threshold", (90.0f - 25.0f) / 90.0f);
    for (const auto frequency : { 5000.0, 200.0 })
    {
        auto loud = encode (48000, 0.0, 0.0, sine (frequency, fs, 0.9));
        Vst3TestHost::process (*instance, loud, 512);
        // RMS of the last quarter second, after the attack has settled, relative to the input
        // sine's RMS and expressed in dB.
        const auto gainDb = 20.0 * std::log10 (rms (loud, 0, 36000, 12000) / (0.9 / std::sqrt (2.0)));
        // 5 kHz lies inside the band and must lose more than 2.5 dB. 200 Hz lies far below the
        // lower edge near 3.5 kHz and must pass within 0.1 dB.
        if (frequency > 1000.0)
            EXPECT_LT (gainDb, -2.5) << frequency;
        else
            EXPECT_NEAR (gainDb, 0.0, 0.1) << frequency;
    }
    instance->releaseResources();
}

TEST (DeesserBundle, RoundTripsStateSurvivesNaNAndOpensItsEditor)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (deesserBundle(), fs);
    ASSERT_NE (instance, nullptr);

    setNormalised (*instance, "Virtual Mic Azimuth", 0.25f);
    setNormalised (*instance, "Band Centre Frequency", 0.6f);
    setNormalised (*instance, "Ratio", 0.3f);
    setNormalised (*instance, "Monitor", 1.0f);
    const auto state = Vst3TestHost::saveState (*instance);

    auto second = Vst3TestHost::loadPreparedOrFail (deesserBundle(), fs);
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, state);
    // Comparing every parameter's description checks both the four changed settings and the
    // untouched ones.
    EXPECT_EQ (Vst3TestHost::parameterValues (*second).getDescription(), Vst3TestHost::parameterValues (*instance).getDescription());

    // A stored NaN reads as the parameter's default, -25 dB.
    Vst3TestHost::restoreState (*second, lumo::test::editPluginState (state, [] (juce::XmlElement& xml) {
                                    // Only the threshold's PARAM element gets the string nan;
                                    // every other saved value stays as it was.
                                    for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                                        if (param->getStringAttribute ("id") == DeesserParameterIDs::threshold)
                                            param->setAttribute ("value", "nan");
                                }));
    // 65/90 is -25 dB on the -90 to 0 dB range. Ratio keeps its saved 0.3, so one bad value does
    // not reset the others.
    EXPECT_NEAR (normalisedValue (*second, "Threshold"), 65.0f / 90.0f, 1e-4f);
    EXPECT_NEAR (normalisedValue (*second, "Ratio"), 0.3f, 0.01f);

    // NaN and infinite input, then finite output.
    auto bad = encode (1024, 10.0, 0.0, sine (6000.0, fs, 0.5));
    // A NaN on W and an infinity on Z. The clean block processed after them must come out finite,
    // with its last 2048 samples above 0.01, so the output is not silenced.
    bad.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (2, 700, std::numeric_limits<float>::infinity());
    Vst3TestHost::process (*second, bad, 512);
    auto after = encode (4096, 10.0, 0.0, sine (6000.0, fs, 0.5));
    Vst3TestHost::process (*second, after, 512);
    EXPECT_TRUE (lumo::test::allFinite (after));
    EXPECT_GT (after.getMagnitude (0, 2048, 2048), 0.01f);

    // The first instance's editor must open at 350 by 410.
    EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*instance), juce::Rectangle<int> (0, 0, 350, 410));
    instance->releaseResources();
    second->releaseResources();
}
