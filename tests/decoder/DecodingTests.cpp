#include "AllocationCounter.h"
#include "Vst3TestHost.h"
#include "DecoderTestSupport.h"

#include <gmock/gmock.h>

#include <cmath>
#include <complex>
#include <limits>
#include <thread>

using namespace decodertest;
using lumo::test::Vst3TestHost;

namespace
{
constexpr double pi = 3.141592653589793;

struct Prepared
{
    explicit Prepared (double rate = 48000.0, int block = 512)
    {
        processor.prepareToPlay (rate, block);
    }
    MorvaneAudioProcessor processor;
};

// Phase of a sinusoid of frequency f in the signal (radians), by projection
// onto sine and cosine over a whole number of periods at the end of the signal.
double phaseAt (const float* data, int length, double f, double rate)
{
    const auto period = rate / f;
    const auto periods = std::max (1, (int) std::floor (length / 2 / period));
    const auto span = (int) std::round (periods * period);
    std::complex<double> sum;
    for (int i = length - span; i < length; ++i)
        sum += (double) data[i] * std::exp (std::complex<double> (0.0, -2.0 * pi * f * i / rate));
    return std::arg (sum);
}

double wrapDegrees (double radians)
{
    auto d = radians * 180.0 / pi;
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}
} // namespace

TEST (DecoderProcessor, FreshStateHoldsParametersAndProperties)
{
    MorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "LumoMonitor");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Stereo Output");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (3), "");

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "LumoMonitorParams");
    EXPECT_EQ (xml->getStringAttribute ("defaultHRTF"), "1");
    EXPECT_EQ (xml->getStringAttribute ("customHRTFPath"), "");
    EXPECT_EQ (xml->getStringAttribute ("currentHRTF"), "Google Resonance (YouTube360)");

    std::map<juce::String, double> params;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        params[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    EXPECT_EQ (params, (std::map<juce::String, double> { { "method", 3.0 }, { "gain_dB", 0.0 } }));
}

TEST (DecoderProcessor, StateRoundTripsAndRejectsForeignBlocks)
{
    MorvaneAudioProcessor first, second;
    setParameter (first, "method", 1.0f);
    setParameter (first, "gain_dB", -12.5f);
    first.parameters.state.setProperty ("currentHRTF", "Mine", nullptr);
    first.parameters.state.setProperty ("customHRTFPath", "/somewhere/Mine.sofa", nullptr);

    juce::MemoryBlock state;
    first.getStateInformation (state);

    const auto untouched = [&second]
    {
        juce::MemoryBlock b;
        second.getStateInformation (b);
        return b;
    }();

    // Unreadable blocks and blocks of another plug-in change nothing.
    juce::MemoryBlock foreign;
    juce::XmlElement other ("SomethingElseParams");
    other.setAttribute ("currentHRTF", "x");
    juce::AudioProcessor::copyXmlToBinary (other, foreign);
    const char garbage[] = "VC2!\xff\xff\xff\x7f<not xml";
    for (const auto& bad : { foreign, juce::MemoryBlock (garbage, sizeof (garbage)), juce::MemoryBlock (state.getData(), 8) })
    {
        second.setStateInformation (bad.getData(), (int) bad.getSize());
        juce::MemoryBlock now;
        second.getStateInformation (now);
        EXPECT_EQ (now, untouched);
    }

    second.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (second.parameters.getRawParameterValue ("method")->load(), 1.0f);
    EXPECT_NEAR (second.parameters.getRawParameterValue ("gain_dB")->load(), -12.5f, 1e-4f);
    EXPECT_EQ (second.parameters.state.getProperty ("currentHRTF").toString(), "Mine");
    EXPECT_EQ (second.parameters.state.getProperty ("customHRTFPath").toString(), "/somewhere/Mine.sofa");
    EXPECT_EQ (second.parameters.state.getProperty ("defaultHRTF").toString(), "1");
}

// A stored "nan" used to reach the parameters as it stood: an empty method
// text, "nan" dB, NaN saved again and cast to an int on the audio thread.
TEST (DecoderProcessor, NonFiniteStoredValuesFallBackToDefaults)
{
    MorvaneAudioProcessor source;
    setParameter (source, "method", 1.0f);
    setParameter (source, "gain_dB", -20.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        param->setAttribute ("value", param->getStringAttribute ("id") == "method" ? "nan" : "-inf");
    xml->setAttribute ("somethingNewer", "kept");
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    MorvaneAudioProcessor processor;
    processor.setStateInformation (edited.getData(), (int) edited.getSize());
    auto* method = processor.parameters.getParameter ("method");
    auto* gain = processor.parameters.getParameter ("gain_dB");
    EXPECT_EQ (method->getCurrentValueAsText(), "Binaural");
    EXPECT_EQ (gain->getCurrentValueAsText(), "0.0");
    EXPECT_EQ (processor.parameters.state.getProperty ("somethingNewer").toString(), "kept");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    std::map<juce::String, double> values;
    for (auto* param : savedXml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    EXPECT_EQ (values, (std::map<juce::String, double> { { "method", 3.0 }, { "gain_dB", 0.0 } }));

    processor.prepareToPlay (48000.0, 256);
    const auto out = process (processor, encodedNoise (0.0f, 0.0f, 512), 256);
    EXPECT_TRUE (std::isfinite (out.getMagnitude (0, 0, 512)));
    EXPECT_GT (out.getMagnitude (0, 0, 512), 0.0f);
}

TEST (DecoderProcessor, AcceptsOnlyFirstOrderInAndStereoOut)
{
    MorvaneAudioProcessor processor;
    const auto ambi = juce::AudioChannelSet::ambisonic (1);
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    };
    const Case cases[] = {
        { ambi, juce::AudioChannelSet::stereo(), true },
        { ambi, ambi, false }, // only in the two hosts that allow it
        { ambi, juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::discreteChannels (4), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (DecoderProcessor, MethodTexts)
{
    const std::pair<float, const char*> cases[] = { { 0.0f, "Stereo Decode" }, { 1.0f, "UHJ Super Stereo (IIR)" },
                                                     { 2.0f, "UHJ Super Stereo (FIR)" }, { 3.0f, "Binaural" },
                                                     { 3.7f, "Binaural" }, { 4.0f, "" }, { -1.0f, "" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (MorvaneAudioProcessor::methodToText (value, 100), text) << value;

    MorvaneAudioProcessor processor;
    auto* method = processor.parameters.getParameter ("method");
    EXPECT_EQ (method->getName (100), "Conversion Method");
    EXPECT_EQ (method->getText (method->convertTo0to1 (0.0f), 100), "Stereo Decode");
    EXPECT_EQ (processor.parameters.getParameter ("gain_dB")->getLabel(), "dB");
}

TEST (DecoderProcessor, LatencyFollowsTheFirMethod)
{
    Prepared p;
    auto& processor = p.processor;
    setParameter (processor, "method", 2.0f);
    processor.reset();
    EXPECT_EQ (processor.getLatencySamples(), 128);

    for (int method : { 1, 0, 3 })
    {
        setParameter (processor, "method", (float) method);
        process (processor, impulseOn (0, 64), 64);
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.getLatencySamples() == 0; }, 2000)) << method;
        EXPECT_EQ (processor.currentMethod.load(), method);
        setParameter (processor, "method", 2.0f);
        process (processor, impulseOn (0, 64), 64);
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.getLatencySamples() == 128; }, 2000)) << method;
    }
}

// Reporting a latency makes a host's wrapper post messages (a lock and an
// allocation): a method automated on the audio thread is reported from the
// message thread.
TEST (DecoderProcessor, LatencyIsReportedFromTheMessageThread)
{
    struct LatencyListener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere);
        }
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
    } listener;

    Prepared p;
    p.processor.juce::AudioProcessor::addListener (&listener);
    for (int method : { 2, 1, 2 })
    {
        setParameter (p.processor, "method", (float) method);
        std::thread audio ([&p] { process (p.processor, impulseOn (0, 256), 64); });
        audio.join();
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return p.processor.getLatencySamples() == (method == 2 ? 128 : 0); }, 2000))
            << method;
    }
    EXPECT_EQ (listener.elsewhere.load(), 0);
    EXPECT_EQ (listener.onMessageThread.load(), 3);
    p.processor.juce::AudioProcessor::removeListener (&listener);
}

// One NaN or infinity in the input used to stay in a convolution's or an
// all-pass filter's state for good; now every method is finite (and audible)
// again at the latest one filter length after the bad samples.
TEST (DecoderProcessor, NonFiniteInputDoesNotSilenceAnyMethod)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    for (int method : { 0, 1, 2, 3 })
    {
        Prepared p (48000.0, 256);
        setParameter (p.processor, "method", (float) method);
        process (p.processor, encodedNoise (30.0f, 10.0f, 1024), 256);

        auto bad = encodedNoise (30.0f, 10.0f, 256);
        bad.setSample (0, 10, nan);
        bad.setSample (1, 20, inf);
        bad.setSample (3, 30, -inf);
        bad.setSample (2, 40, nan);
        process (p.processor, bad, 256);

        const auto after = process (p.processor, encodedNoise (30.0f, 10.0f, 2048), 256);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 257; i < after.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (after.getSample (c, i))) << "method " << method << ", channel " << c << ", sample " << i;
            EXPECT_GT (rms (after.getReadPointer (c, 1024), 1024), 1e-3f) << "method " << method << ", channel " << c;
        }
    }
}

// The first block after a preparation or a restore plays at the stored gain,
// not at full level ramping down to it.
TEST (DecoderProcessor, FirstBlockAfterPrepareOrRestoreStartsAtTheStoredGain)
{
    MorvaneAudioProcessor source;
    setParameter (source, "gain_dB", -39.0f);
    setParameter (source, "method", 0.0f);
    juce::MemoryBlock quiet;
    source.getStateInformation (quiet);
    const auto gain = juce::Decibels::decibelsToGain (-39.0f);

    // W of 2 gives 1 on both outputs before the gain.
    const auto twos = lumo::test::makeBuffer (4, 256, [] (int c, int) { return c == 0 ? 2.0f : 0.0f; });

    MorvaneAudioProcessor restoredFirst;
    restoredFirst.setStateInformation (quiet.getData(), (int) quiet.getSize());
    restoredFirst.prepareToPlay (48000.0, 256);
    auto first = process (restoredFirst, twos, 256);
    EXPECT_NEAR (first.getSample (0, 0), gain, 1e-6f);
    EXPECT_NEAR (first.getSample (1, 255), gain, 1e-6f);

    // Restored while playing at 0 dB.
    Prepared running (48000.0, 256);
    setParameter (running.processor, "method", 0.0f);
    EXPECT_NEAR (process (running.processor, twos, 256).getSample (0, 100), 1.0f, 1e-6f);
    running.processor.setStateInformation (quiet.getData(), (int) quiet.getSize());
    auto next = process (running.processor, twos, 256);
    EXPECT_NEAR (next.getSample (0, 0), gain, 1e-6f);
    EXPECT_NEAR (next.getSample (0, 128), gain, 1e-6f);
}

// A new preparation starts the UHJ network from silence: no ringing of the
// audio that came before it.
TEST (DecoderProcessor, PreparingClearsTheUhjNetwork)
{
    for (int method : { 1, 2 })
    {
        Prepared p (48000.0, 256);
        setParameter (p.processor, "method", (float) method);
        process (p.processor, encodedNoise (60.0f, 0.0f, 1024), 256);
        p.processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> silence (4, 512);
        silence.clear();
        const auto out = process (p.processor, silence, 256);
        EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f) << method;
        EXPECT_EQ (out.getMagnitude (1, 0, 512), 0.0f) << method;
    }
}

TEST (DecoderProcessor, CardioidPairImpulses)
{
    Prepared p;
    setParameter (p.processor, "method", 0.0f);
    const std::array<std::pair<float, float>, 4> expected { { { 0.5f, 0.5f }, { 0.5f, -0.5f }, { 0.0f, 0.0f }, { 0.0f, 0.0f } } };
    for (int ch = 0; ch < 4; ++ch)
    {
        const auto out = process (p.processor, impulseOn (ch, 32), 32);
        EXPECT_FLOAT_EQ (out.getSample (0, 0), expected[(size_t) ch].first) << ch;
        EXPECT_FLOAT_EQ (out.getSample (1, 0), expected[(size_t) ch].second) << ch;
        EXPECT_EQ (out.getMagnitude (0, 1, 31), 0.0f);
        EXPECT_EQ (out.getMagnitude (2, 0, 32) + out.getMagnitude (3, 0, 32), 0.0f) << "outputs 3 and 4 stay silent";
    }
}

// With W alone, L + R = 0.9397 P and R - L = 0.342 Q: the outputs give the
// in-phase and quadrature paths back, whose phase difference is measured.
TEST (DecoderProcessor, UhjQuadratureIsNinetyDegreesAcrossTheBand)
{
    constexpr double rate = 48000.0;
    for (int method : { 1, 2 })
    {
        for (double f : { 50.0, 200.0, 1000.0, 5000.0, 12000.0, 20000.0 })
        {
            Prepared p (rate, 512);
            setParameter (p.processor, "method", (float) method);
            const auto length = (int) rate; // one second: the IIR network has long settled
            juce::AudioBuffer<float> input (4, length);
            input.clear();
            for (int i = 0; i < length; ++i)
                input.setSample (0, i, (float) std::sin (2.0 * pi * f * i / rate));

            const auto out = process (p.processor, input, 512);
            std::vector<float> inPhase ((size_t) length), quadrature ((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                inPhase[(size_t) i] = out.getSample (0, i) + out.getSample (1, i);
                quadrature[(size_t) i] = out.getSample (1, i) - out.getSample (0, i);
            }
            const auto lead = wrapDegrees (phaseAt (quadrature.data(), length, f, rate) - phaseAt (inPhase.data(), length, f, rate));
            // The IIR network's Q leads P, the FIR one's lags it.
            EXPECT_NEAR (lead, method == 1 ? 90.0 : -90.0, 1.0) << "method " << method << " at " << f << " Hz";
        }
    }
}

TEST (DecoderProcessor, UhjIgnoresZ)
{
    for (int method : { 1, 2 })
    {
        Prepared p;
        setParameter (p.processor, "method", (float) method);
        const auto out = process (p.processor, impulseOn (2, 1024), 256);
        EXPECT_EQ (out.getMagnitude (0, 0, 1024) + out.getMagnitude (1, 0, 1024), 0.0f) << method;
    }
}

// The FIR network delays by exactly its reported 128 samples, also at a rate
// that has no kernel files of its own.
TEST (DecoderProcessor, FirNetworkDelaysByItsLatency)
{
    for (double rate : { 48000.0, 192000.0, 32000.0 })
    {
        Prepared p (rate, 256);
        setParameter (p.processor, "method", 2.0f);
        p.processor.reset();
        EXPECT_EQ (p.processor.getLatencySamples(), 128) << rate;

        const auto out = process (p.processor, impulseOn (0, 512), 256);
        for (int i = 0; i < 512; ++i)
        {
            const auto inPhase = out.getSample (0, i) + out.getSample (1, i);
            EXPECT_NEAR (inPhase, i == 128 ? 0.9397f : 0.0f, 1e-5f) << rate << " at " << i;
        }
        // The quadrature part is antisymmetric about the same centre.
        const auto q = [&out] (int i) { return out.getSample (1, i) - out.getSample (0, i); };
        EXPECT_NEAR (q (129), -q (127), 1e-6f);
        EXPECT_NEAR (q (129), 0.342f * 0.6366118f, 1e-5f);
    }
}

TEST (DecoderProcessor, GainRampsToANewValueOverOneBlock)
{
    Prepared p (48000.0, 256);
    setParameter (p.processor, "method", 0.0f);
    juce::AudioBuffer<float> ones (4, 256);
    ones.clear();
    ones.clear (0, 0, 256);
    for (int i = 0; i < 256; ++i)
        ones.setSample (0, i, 2.0f); // outputs 0.5 * W = 1

    auto steady = process (p.processor, ones, 256);
    EXPECT_FLOAT_EQ (steady.getSample (0, 100), 1.0f);

    setParameter (p.processor, "gain_dB", -6.0f);
    const auto target = juce::Decibels::decibelsToGain (-6.0f);
    const auto ramped = process (p.processor, ones, 256);
    for (int i : { 0, 1, 128, 255 })
        EXPECT_NEAR (ramped.getSample (0, i), 1.0f + (float) i * (target - 1.0f) / 256.0f, 1e-6f) << i;

    const auto after = process (p.processor, ones, 256);
    EXPECT_FLOAT_EQ (after.getSample (1, 0), target);
    EXPECT_FLOAT_EQ (after.getSample (1, 255), target);

    // A block of no samples takes the new gain without ramping anything.
    setParameter (p.processor, "gain_dB", 6.0f);
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    p.processor.processBlock (empty, midi);
    const auto unramped = process (p.processor, ones, 256);
    EXPECT_FLOAT_EQ (unramped.getSample (0, 0), juce::Decibels::decibelsToGain (6.0f));
}

// A host that sends more samples than it announced gets them processed in
// prepared-size pieces, with the same result as announced blocks.
TEST (DecoderProcessor, OversizedBlocksAreProcessedInPieces)
{
    juce::Random random (7);
    auto input = lumo::test::makeBuffer (4, 64 * 7 + 13, [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    for (int method : { 0, 1, 2, 3 })
    {
        Prepared announced (48000.0, 64), oversized (48000.0, 64);
        setParameter (announced.processor, "method", (float) method);
        setParameter (oversized.processor, "method", (float) method);
        const auto expected = process (announced.processor, input, 64);
        const auto actual = process (oversized.processor, input, input.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (actual.getSample (c, i), expected.getSample (c, i), 1e-5f) << method << " " << c << " " << i;
    }
}

TEST (DecoderProcessor, UnpreparedProcessorOutputsSilence)
{
    MorvaneAudioProcessor processor;
    auto buffer = lumo::test::makeBuffer (4, 128, [] (int, int) { return 1.0f; });
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
}

TEST (DecoderProcessor, ProcessBlockDoesNotAllocate)
{
    for (int method : { 0, 1, 2, 3 })
    {
        MorvaneAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        setParameter (processor, "method", (float) method);
        juce::AudioBuffer<float> buffer (4, 512);
        juce::Random random (method);
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (processor, buffer, 16, [&] (juce::AudioBuffer<float>& b, int block)
                                                           {
                                                               // Method and gain move as automation moves them.
                                                               setParameter (processor, "gain_dB", -20.0f + (float) block);
                                                               if (block >= 4)
                                                                   setParameter (processor, "method", (float) ((method + block) % 4));
                                                               if (block == 8)
                                                                   b.setSize (4, 300, false, false, true);
                                                               if (block == 12)
                                                                   b.setSize (4, 1100); // longer than prepared
                                                               for (int c = 0; c < 4; ++c)
                                                                   for (int i = 0; i < b.getNumSamples(); ++i)
                                                                       b.setSample (c, i, random.nextFloat() - 0.5f);
                                                           }),
                   0u)
            << method;
    }
}

// New filters from the message thread are taken by the audio thread without
// allocating there, while it keeps processing.
TEST (DecoderProcessor, TakingNewHrtfFiltersDoesNotAllocate)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (4, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int round = 0; round < 4; ++round)
    {
        processor.loadSHHRTF (round % 2 == 0 ? "missing set" : processor.defaultHRTFName);
        lumo::test::ScopedAllocationCount count;
        for (int i = 0; i < 4; ++i)
            processor.processBlock (buffer, midi);
        EXPECT_EQ (count.count(), 0u) << round;
    }
}
