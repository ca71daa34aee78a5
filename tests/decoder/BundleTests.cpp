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

// Bypassed through the host's switch, the FIR method still delays by the
// latency it reports, so that a host compensating for it keeps the track in
// time: an impulse on W comes out on the left that late, one on Y on the
// right, at every rate and block size. The framework's bypass passed them on
// at once. Text that names no method leaves the method as it is.
TEST (LumoMonitorBundle, BypassedFirMethodKeepsItsLatency)
{
    auto instance = Vst3TestHost::loadOrFail (bundle());
    ASSERT_NE (instance, nullptr);
    const juce::String fir ("UHJ Super Stereo (FIR)");
    lumo::test::setText (*instance, "Conversion Method", fir);
    for (const auto* typed : { "abc", "", " " })
    {
        lumo::test::setText (*instance, "Conversion Method", typed);
        EXPECT_EQ (lumo::test::textOf (*instance, "Conversion Method"), fir) << '"' << typed << '"';
    }
    lumo::test::setNormalised (*instance, "Bypass", 1.0f);

    for (const auto& [rate, blockSize] : { std::pair { 44100.0, 64 }, std::pair { 48000.0, 512 }, std::pair { 96000.0, 64 } })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
        instance->releaseResources(); // the host's side skips a preparation that changes nothing
        Vst3TestHost::prepare (*instance, rate, blockSize);
        ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return instance->getLatencySamples() == DecodingEngine::uhjFirLatency; }, 5000));

        constexpr int onY = 700;
        juce::AudioBuffer<float> buffer (4, 2048);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, onY, 1.0f);
        Vst3TestHost::process (*instance, buffer, blockSize);

        const auto latency = instance->getLatencySamples();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), i == latency ? 1.0f : 0.0f) << "left at " << i;
            ASSERT_EQ (buffer.getSample (1, i), i == onY + latency ? 1.0f : 0.0f) << "right at " << i;
        }
    }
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
