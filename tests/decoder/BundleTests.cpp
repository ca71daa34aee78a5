// The built bundle, loaded as a host loads it. Its name, buses and layouts
// are checked with every bundle's, in tests/bundles.
#include "DecoderTestSupport.h"
#include "EditorWindow.h"
#include "RawVst3Host.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"

#include <atomic>
#include <thread>

using lumo::test::Vst3TestHost;

namespace
{
juce::File bundle() { return lumo::test::bundleFile (LUMOMONITOR_VST3_PATH); }

// A hosted instance's saved state with another HRTF set, or another method.
juce::MemoryBlock withHrtfSet (const juce::MemoryBlock& hostState, const juce::String& set)
{
    return lumo::test::editPluginState (hostState, [&] (juce::XmlElement& xml) { xml.setAttribute (DecoderStateKeys::currentHRTF, set); });
}

juce::MemoryBlock withMethod (const juce::MemoryBlock& hostState, int method)
{
    return lumo::test::editPluginState (hostState, [&] (juce::XmlElement& xml)
                                        {
                                            if (auto* param = xml.getChildByAttribute ("id", DecoderParameterIDs::method))
                                                param->setAttribute ("value", method);
                                            else
                                                ADD_FAILURE() << "the state holds no method";
                                        });
}

// The method, set one way or the other in turn: every method, the FIR method
// both ways, each step a change.
struct MethodStep
{
    bool byState;
    int method;
};
constexpr MethodStep methodSteps[] = { { true, 2 }, { true, 0 }, { false, 2 }, { false, 1 },
                                       { true, 2 }, { true, 3 }, { false, 2 }, { false, 0 } };

juce::String describe (const MethodStep& step)
{
    return "method " + juce::String (step.method) + (step.byState ? " from a state" : " as a parameter");
}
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

// JUCE's hosting reads the latency after setting up and before activating,
// that is before the plug-in is prepared: a host that renders at once (a
// batch host, an export) compensates for what it read there. The method
// comes from a restored state or from the host's parameter, before the first
// preparation and between later ones, and nothing runs the message loop.
TEST (LumoMonitorBundle, LatencyIsReadBeforeActivationInJucesHosting)
{
    auto instance = Vst3TestHost::loadOrFail (bundle());
    ASSERT_NE (instance, nullptr);
    const auto saved = Vst3TestHost::saveState (*instance);

    for (const auto& step : methodSteps)
    {
        SCOPED_TRACE (describe (step));
        instance->releaseResources(); // the host's side skips a preparation that changes nothing
        if (step.byState)
            Vst3TestHost::restoreState (*instance, withMethod (saved, step.method));
        else
            lumo::test::setNormalised (*instance, "Conversion Method", (float) step.method / 3.0f);
        Vst3TestHost::prepare (*instance, 48000.0, 512);
        EXPECT_EQ (instance->getLatencySamples(), DecodingEngine::latencyOf ((DecodingMethod) step.method));
    }

    // Set while prepared, then prepared again at once: the bundle's message
    // thread may not have reported it yet.
    for (int method : { 2, 0, 2 })
    {
        SCOPED_TRACE ("method " + juce::String (method) + " as a parameter while prepared");
        lumo::test::setNormalised (*instance, "Conversion Method", (float) method / 3.0f);
        instance->releaseResources();
        Vst3TestHost::prepare (*instance, 48000.0, 512);
        EXPECT_EQ (instance->getLatencySamples(), DecodingEngine::latencyOf ((DecodingMethod) method));
    }
    instance->releaseResources();
}

// A host built on the SDK's hosting code may ask at any time after setting
// the plug-in up: as soon as a state or the host's parameter names the
// method, before setting up, after it, and between activations. While it
// runs, the change reaches the host through the bundle's message thread.
TEST (LumoMonitorBundle, LatencyIsReadAtAnyTimeInTheSdksHosting)
{
    lumo::test::RawVst3Module module (LUMOMONITOR_VST3_PATH);
    lumo::test::RawVst3Instance instance (module);
    ASSERT_TRUE (instance.isReady()) << instance.error();

    const auto apply = [&instance] (const MethodStep& step)
    {
        if (! step.byState)
            return instance.setParameter (u"Conversion Method", step.method / 3.0);
        MorvaneAudioProcessor source;
        lumo::test::setParameter (source, DecoderParameterIDs::method, (float) step.method);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return instance.setState (block.getData(), (int) block.getSize());
    };

    const auto eachStepIsReadAtOnce = [&] (const juce::String& phase)
    {
        for (const auto& step : methodSteps)
        {
            SCOPED_TRACE (describe (step) + ", " + phase);
            ASSERT_TRUE (apply (step));
            EXPECT_EQ (instance.latencySamples(), DecodingEngine::latencyOf ((DecodingMethod) step.method));
        }
    };

    eachStepIsReadAtOnce ("before setting up");
    ASSERT_TRUE (instance.setUp (48000.0, 512)) << instance.error();
    eachStepIsReadAtOnce ("set up");

    ASSERT_TRUE (instance.start (48000.0, 512)) << instance.error();
    for (const auto& step : { MethodStep { false, 2 }, MethodStep { true, 1 }, MethodStep { true, 2 }, MethodStep { false, 3 } })
    {
        SCOPED_TRACE (describe (step) + ", running");
        ASSERT_TRUE (apply (step));
        // The loop is pumped for a bundle that took this thread's run loop in an earlier test.
        const auto expected = DecodingEngine::latencyOf ((DecodingMethod) step.method);
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return instance.latencySamples() == expected; }, 5000)) << instance.latencySamples();
    }
    instance.stop();
    eachStepIsReadAtOnce ("after running");
}

// A state restored into a running instance plays the HRTF set it names
// within moments, as a fresh instance given that state does, when the host
// restores on its message thread and on a thread of its own (JUCE's hosting
// then holds the message thread meanwhile): from the built-in set to a user
// set and back. The convolutions cross-fade: no block drops out.
TEST (LumoMonitorBundle, RestoredHrtfSetPlaysWhileRunning)
{
    const juce::String userSet ("Restored while running"), builtIn ("Google Resonance (YouTube360)");
    juce::Random random (45);
    std::vector<std::vector<float>> filters (4, std::vector<float> (64));
    for (auto& filter : filters)
        for (auto& tap : filter)
            tap = 0.5f * (random.nextFloat() - 0.5f);
    decodertest::writeWav (HrtfSets::userFilterFile (userSet, 1, 48000), filters, 48000);

    auto running = Vst3TestHost::loadPreparedOrFail (bundle());
    ASSERT_NE (running, nullptr);
    const auto saved = Vst3TestHost::saveState (*running);

    // With its editor on screen the bundle takes the host's run loop: this
    // thread is then the bundle's message thread as well.
    std::unique_ptr<lumo::test::EditorWindow> window;
    if (lumo::test::hasDisplay())
    {
        window = std::make_unique<lumo::test::EditorWindow> (*running, juce::Point<int> { 20, 20 });
        ASSERT_TRUE (window->isOpen());
    }

    constexpr int blockSize = 512, alikeBlocksWanted = 16;
    const auto noise = decodertest::encodedNoise (60.0f, 20.0f, 48000);
    const auto blockAt = [&noise] (int index)
    {
        juce::AudioBuffer<float> block (4, blockSize);
        const auto start = (index * blockSize) % (noise.getNumSamples() - blockSize);
        for (int c = 0; c < 4; ++c)
            block.copyFrom (c, 0, noise, c, start, blockSize);
        return block;
    };

    for (const auto& [set, onHostThread] : { std::pair { userSet, false }, std::pair { builtIn, false },
                                            std::pair { userSet, true }, std::pair { builtIn, true } })
    {
        SCOPED_TRACE (set + (onHostThread ? ", restored on a host's thread" : ", restored on the message thread"));
        const auto state = withHrtfSet (saved, set);
        auto fresh = Vst3TestHost::loadOrFail (bundle());
        ASSERT_NE (fresh, nullptr);
        Vst3TestHost::restoreState (*fresh, state);
        Vst3TestHost::prepare (*fresh, 48000.0, blockSize);

        if (onHostThread)
        {
            std::atomic<bool> restored { false };
            std::thread host ([&] { Vst3TestHost::restoreState (*running, state); restored = true; });
            EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return restored.load(); }, 10000));
            host.join();
        }
        else
        {
            Vst3TestHost::restoreState (*running, state);
        }

        int blocks = 0, alike = 0;
        for (const auto end = juce::Time::getMillisecondCounter() + 5000; alike < alikeBlocksWanted && juce::Time::getMillisecondCounter() < end; ++blocks)
        {
            auto heard = blockAt (blocks), expected = heard;
            Vst3TestHost::process (*running, heard, blockSize);
            Vst3TestHost::process (*fresh, expected, blockSize);

            float difference = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < blockSize; ++i)
                    difference = juce::jmax (difference, std::abs (heard.getSample (c, i) - expected.getSample (c, i)));
                ASSERT_GT (heard.getRMSLevel (c, 0, blockSize), 0.1f * expected.getRMSLevel (c, 0, blockSize)) << "block " << blocks;
            }
            alike = difference <= 1e-5f * expected.getMagnitude (0, blockSize) ? alike + 1 : 0;
        }
        EXPECT_EQ (alike, alikeBlocksWanted);
        EXPECT_GT (blocks, alikeBlocksWanted) << "the sets sound alike";
        fresh->releaseResources();
    }
    window.reset();
    running->releaseResources();
}
