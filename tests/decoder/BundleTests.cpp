// The built bundle, loaded as a host loads it. Its name, buses and layouts
// are checked with every bundle's, in tests/bundles.
#include "DecoderTestSupport.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"

using lumo::test::Vst3TestHost;

namespace
{
juce::File bundle() { return lumo::test::bundleFile (LUMOMONITOR_VST3_PATH); }
} // namespace

TEST (LumoMonitorBundle, DecodesSavesAndRestores)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (bundle());
    ASSERT_NE (instance, nullptr);

    // Binaural, the default: a source at +90 degrees is louder on the left.
    const auto left = decodertest::encodedNoise (90.0f, 0.0f, 24000);
    auto binaural = left;
    Vst3TestHost::process (*instance, binaural, 512);
    EXPECT_GT (decodertest::rms (binaural.getReadPointer (0), 24000), 1.5f * decodertest::rms (binaural.getReadPointer (1), 24000));

    // The cardioid pair, chosen through the host.
    auto* method = Vst3TestHost::findParameter (*instance, "Conversion Method");
    ASSERT_NE (method, nullptr);
    method->setValueNotifyingHost (0.0f);
    EXPECT_EQ (method->getCurrentValueAsText(), "Stereo Decode");
    auto cardioid = left;
    Vst3TestHost::process (*instance, cardioid, 512);
    EXPECT_NEAR (cardioid.getSample (0, 1000), left.getSample (0, 1000), 1e-6f);
    EXPECT_NEAR (cardioid.getSample (1, 1000), 0.0f, 1e-6f);

    // The FIR method reports its latency to the host.
    method->setValueNotifyingHost (2.0f / 3.0f);
    auto fir = left;
    Vst3TestHost::process (*instance, fir, 512);
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return instance->getLatencySamples() == 128; }, 5000));

    const auto state = Vst3TestHost::saveState (*instance);
    auto second = Vst3TestHost::loadOrFail (bundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, state);
    EXPECT_EQ (Vst3TestHost::parameterValues (*instance), Vst3TestHost::parameterValues (*second));
    instance->releaseResources();
}

// A project that names a set whose file must be refused plays silence, never
// a non-finite sample or the filters of an earlier set, and a pipe in the
// file's place does not hold up the host's preparation.
TEST (LumoMonitorBundle, ProjectNamingAHostileSetPlaysSilence)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (bundle());
    ASSERT_NE (instance, nullptr);
    const auto saved = Vst3TestHost::saveState (*instance);

    for (const auto& set : decodertest::makeHostileSets (48000))
    {
        decodertest::Watchdog watchdog ("preparing with the set " + set.quoted(), 20000);
        Vst3TestHost::restoreState (*instance, lumo::test::editPluginState (saved, [&] (juce::XmlElement& xml)
                                                                            { xml.setAttribute (DecoderStateKeys::currentHRTF, set); }));
        instance->releaseResources(); // the host's side skips a preparation that changes nothing
        Vst3TestHost::prepare (*instance, 48000.0, 512);

        // The silent filters are cross-faded in by the convolutions' loader thread.
        bool quiet = false;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 3000; ! quiet && juce::Time::getMillisecondCounter() < deadline;)
        {
            auto out = decodertest::encodedNoise (30.0f, 20.0f, 4096);
            Vst3TestHost::process (*instance, out, 512);
            quiet = lumo::test::allFinite (out) && out.getMagnitude (0, 0, 4096) == 0.0f && out.getMagnitude (1, 0, 4096) == 0.0f;
        }
        EXPECT_TRUE (quiet) << set;
    }
    instance->releaseResources();
}

TEST (LumoMonitorBundle, OpensAndClosesItsEditor)
{
    auto instance = Vst3TestHost::loadOrFail (bundle());
    ASSERT_NE (instance, nullptr);
    const auto bounds = Vst3TestHost::openAndCloseEditor (*instance);
    EXPECT_GT (bounds.getWidth(), 0);
    EXPECT_GT (bounds.getHeight(), 0);
}
