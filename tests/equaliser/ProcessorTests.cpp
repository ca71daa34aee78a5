/*
 * Drives the equaliser processor end to end through its public interface: parameter layout and
 * texts, graph frequencies, the audio that comes out for given settings, processing without
 * allocation, the spectrum analysers and state save and restore. Rig builds a processor, lets an
 * optional callback set it up before preparing, and run feeds a signal through in blocks that are
 * views into one buffer, so the returned buffer is the processed signal. Results are checked
 * either against a fresh processor fed the same input or against values worked out with
 * BandDesigner at the same sample rate.
 */
#include "AllocationCounter.h"
#include "EqualiserTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

using namespace eqtest;

namespace
{
// Owns one processor, already prepared when construction finishes, so each test starts from a
// known rate and block size.
struct Rig
{
    explicit Rig (double rate = 48000.0, int blockSize = 512, const std::function<void (GandryAudioProcessor&)>& setUp = {})
    {
        // The callback runs before prepareToPlay, so whatever it sets is already in place when the
        // processor prepares.
        if (setUp)
            setUp (processor);
        // A host sets the stored rate and block size before preparing; doing the same keeps what
        // the processor reports in step with what prepareToPlay received.
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    // Runs the signal through in blocks of the given size; the output.
    juce::AudioBuffer<float> run (juce::AudioBuffer<float> signal, int blockSize = 512)
    {
        // Each block refers to the signal's own channel data at offset start, so processing writes
        // in place; the last block is shorter when the length is not a multiple, e.g. 3000 samples
        // at 512 give five blocks of 512 and one of 440.
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                            juce::jmin (blockSize, signal.getNumSamples() - start));
            process (processor, block);
        }
        // The signal was taken by value, so the caller's buffer is untouched and this copy holds
        // the output.
        return signal;
    }

    GandryAudioProcessor processor;
};

// The ASSERTs end this helper at the first mismatch and name its channel and sample; a tolerance
// of 0 demands identical samples; only a's channels are walked.
void expectEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f)
{
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            ASSERT_NEAR (a.getSample (c, s), b.getSample (c, s), tolerance) << "channel " << c << " sample " << s;
}

juce::MemoryBlock stateOf (GandryAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Packs the parsed XML in the binary form that copyXmlToBinary writes, to hand hand-written states
// to setStateInformation.
juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}
} // namespace

TEST (EqualiserProcessor, DeclaresItsIdentityBusesAndParameters)
{
    GandryAudioProcessor p;
    EXPECT_EQ (p.getName(), "LumoEqualizer");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getParameterState().state.getType().toString(), "LumoEqualizerParams");

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (stereo));
    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (juce::AudioChannelSet::ambisonic (1));
    mixed.outputBuses.add (juce::AudioChannelSet::ambisonic (2));
    EXPECT_FALSE (p.checkBusesLayoutSupported (mixed));

    const auto& params = p.getParameters();
    // 41 is the output gain plus eight bands of five parameters each (frequency, gain, Q, type,
    // bypass), in that order.
    ASSERT_EQ (params.size(), 41);

    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, interval, defaultValue;
        const char* label;
    };
    const Expected expected[] {
        { "outputGain", "Output Gain", -24, 24, 0.1f, 0, "dB" },
        { "EQ0_freq", "EQ 1 frequency", 20, 20000, 0.001f, 50, "Hz" },
        { "EQ0_dBgain", "EQ 1 gain", -24, 24, 0.01f, 0, "" },
        { "EQ0_Q", "EQ 1 Q", 0.1f, 24, 0.00001f, 1, "" },
        { "EQ0_type", "EQ1 type", 0, 6, 1, 2, "" },
        { "EQ0_bypass", "EQ1 bypass", 0, 1, 1, 0, "" },
        { "EQ7_freq", "EQ 8 frequency", 20, 20000, 0.001f, 10000, "Hz" },
    };
    // Positions in the parameter list of the rows above; 36 is 1 + 5 × 7, band 8's frequency.
    const int indices[] { 0, 1, 2, 3, 4, 5, 36 };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[indices[i]]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getName (100), e.name);
        EXPECT_EQ (param->getNormalisableRange().start, e.start) << e.id;
        EXPECT_EQ (param->getNormalisableRange().end, e.end) << e.id;
        EXPECT_EQ (param->getNormalisableRange().interval, e.interval) << e.id;
        // The tolerance grows with the default, e.g. 1e-2 for 10000 Hz but 1e-4 for 0, since the
        // skewed range loses precision on the way to 0–1 and back.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), e.defaultValue, std::max (1e-4f, 1e-6f * e.defaultValue)) << e.id;
        EXPECT_EQ (param->getLabel(), e.label) << e.id;
    }
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[1])->getNormalisableRange().skew, 0.4f);
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[3])->getNormalisableRange().skew, 0.5f);

    const float frequencies[] { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };
    // Each band k has its own default frequency, and its frequency and bypass sit at 1 + 5k and 5
    // + 5k.
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR (lumo::test::getParameter (p, ids::frequency (k)), frequencies[k], 1e-2f);
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[1 + 5 * k])->getParameterID(), ids::frequency (k));
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[5 + 5 * k])->getParameterID(), ids::bypass (k));
    }

    // The two choice-like parameters show, and read back, their own texts.
    auto& type = *p.getParameterState().getParameter (ids::type (2));
    auto& bypass = *p.getParameterState().getParameter (ids::bypass (2));
    // Type index 6 reads "Notch", the default (2) reads "Peak/cut", and "High shelf" parses back
    // to 4.
    EXPECT_EQ (type.getText (type.convertTo0to1 (6), 100), "Notch");
    EXPECT_EQ (type.getText (type.getDefaultValue(), 100), "Peak/cut");
    EXPECT_EQ (type.convertFrom0to1 (type.getValueForText ("High shelf")), 4.0f);
    EXPECT_EQ (bypass.getText (0.0f, 100), "Active");
    EXPECT_EQ (bypass.getText (1.0f, 100), "Bypass");
    EXPECT_EQ (bypass.getValueForText ("Bypass"), 1.0f);
    EXPECT_EQ (bypass.getValueForText ("Active"), 0.0f);
    // Any text other than "Bypass" parses as Active.
    EXPECT_EQ (bypass.getValueForText ("anything"), 0.0f);
}

TEST (EqualiserProcessor, TheGraphFrequenciesSpanTwentyHertzToTwentyKilohertz)
{
    GandryAudioProcessor p;
    ASSERT_EQ (p.getGraphFrequencies().size(), 200u);
    EXPECT_NEAR (p.getGraphFrequencies().front(), 20.0, 1e-3);
    EXPECT_NEAR (p.getGraphFrequencies().back(), 20000.0, 0.1);
    // The 200 points are spaced evenly in log frequency: point 100 is ln 20 + 100 × ln 1000 / 199,
    // i.e. 2.9957323 + 3.4712337.
    EXPECT_NEAR (p.getGraphLogFrequencies()[100], 2.9957323f + 3.4712337f, 1e-5f);
    EXPECT_NEAR (std::log (p.getGraphFrequencies()[100]), p.getGraphLogFrequencies()[100], 1e-6);
    // Before any band is changed the response is flat, so every point reads 1.
    EXPECT_EQ (p.getGraphMagnitudes(), std::vector<double> (200, 1.0));
}

TEST (EqualiserProcessor, DefaultsPassTheSceneUnchanged)
{
    Rig rig;
    const auto in = noise (4, 4096);
    // Noise on all four channels comes back within 1e-6 with every band at its default.
    expectEqual (rig.run (in), in, 1e-6f);
    EXPECT_EQ (rig.processor.readings().currentOrder.load(), 1);
}

TEST (EqualiserProcessor, ASineComesOutWithTheBandsGainAfterTheGlide)
{
    struct Case
    {
        int band;
        float type, frequency, gainDb, q;
        float signalFrequency;
    };
    // One case per filter type, each on a different band, with a test sine placed where the
    // response is known.
    const Case cases[] {
        { 4, BandDesigner::peak, 1000, 12, 1, 1000 },          { 0, BandDesigner::lowShelf, 200, -12, 0.7f, 50 },
        { 7, BandDesigner::highShelf, 5000, 6, 0.7f, 15000 },  { 2, BandDesigner::notch, 3000, 0, 4, 3000 },
        { 5, BandDesigner::highPass, 2000, 0, 0.707f, 100 },   { 3, BandDesigner::bandPass, 800, 0, 2, 800 },
        { 1, BandDesigner::lowPass, 300, 0, 3, 300 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        set (rig.processor, ids::type (c.band), c.type);
        set (rig.processor, ids::frequency (c.band), c.frequency);
        set (rig.processor, ids::gain (c.band), c.gainDb);
        set (rig.processor, ids::q (c.band), c.q);

        // The expected gain comes from the designer at the test's 48 kHz with the same settings
        // the parameters received.
        const auto design = BandDesigner::normalise (
            BandDesigner::design ((int) c.type, c.frequency, c.q, BandDesigner::gainFactor (c.gainDb), 48000.0));
        const auto expectedGain = (float) BandDesigner::magnitude (design, c.signalFrequency, 48000.0);

        // The glide lasts 1024 samples; the rest lets the filter settle.
        const auto out = rig.run (sines (48000, c.signalFrequency, 48000.0));
        // Channel ch carries a sine of amplitude ch + 1, so dividing gives the gain; the 1e-3
        // absolute part of the tolerance lets near-zero gains, such as a notch at its centre,
        // still pass.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR (amplitudeOf (out, ch, 40000) / (float) (ch + 1), expectedGain, 0.005f * expectedGain + 1e-3f)
                << "band " << c.band << " type " << c.type << " channel " << ch;
    }
}

TEST (EqualiserProcessor, TheBypassParameterTakesTheBandOutOfTheChain)
{
    // How the chain lets a band go and takes it back: BandChain's tests.
    Rig rig;
    auto& p = rig.processor;
    set (p, ids::gain (4), 12.0f);
    // 4096 samples let the 12 dB boost take effect before the bypass.
    rig.run (noise (4, 4096));

    set (p, ids::bypass (4), 1.0f);
    const auto in = noise (4, 512, 7);
    // Once bypassed, the boosted band no longer touches the next 512 samples at all.
    expectEqual (rig.run (in), in, 1e-6f);
    EXPECT_EQ (p.getBypassState (4), 1);
}

TEST (EqualiserProcessor, TheOutputGainRampsAcrossOneBlock)
{
    // Blocks of 256 match the prepared size, so one run call is exactly one processBlock.
    Rig rig (48000.0, 256);
    auto& p = rig.processor;
    const auto ones = lumo::test::makeBuffer (4, 256, [] (int, int) { return 1.0f; });
    // A first block at 0 dB leaves the smoothed gain at 1.
    rig.run (ones, 256);

    set (p, ids::outputGain, -6.0f);
    const auto ramp = rig.run (ones, 256);
    // -6 dB is 10^(-6/20) = 10^-0.3 ≈ 0.501187.
    const auto target = std::pow (10.0f, -0.3f);
    for (int s = 0; s < 256; s += 17)
        EXPECT_NEAR (ramp.getSample (2, s), 1.0f + (float) s * (target - 1.0f) / 256.0f, 1e-5f) << s;

    // From the next block the gain holds the target.
    const auto steady = rig.run (ones, 256);
    for (int s = 0; s < 256; s += 17)
        EXPECT_NEAR (steady.getSample (0, s), 0.501187f, 1e-5f);
}

TEST (EqualiserProcessor, BlocksLongerThanPreparedRunAsPreparedBlocks)
{
    Rig longBlocks (48000.0, 64), shortBlocks (48000.0, 64);
    for (auto* p : { &longBlocks.processor, &shortBlocks.processor })
    {
        set (*p, ids::gain (2), 9.0f);
        set (*p, ids::outputGain, -3.0f);
    }

    const auto in = noise (4, 3000);
    // A tolerance of 0: one 3000-sample call must give exactly what 64-sample calls give.
    expectEqual (longBlocks.run (in, 3000), shortBlocks.run (in, 64));
}

TEST (EqualiserProcessor, NonFiniteInputLeavesNothingBehind)
{
    // The setup runs before prepare in both rigs, so both start with the boost, the low-pass band
    // and open analysers.
    const auto setUp = [] (GandryAudioProcessor& p)
    {
        set (p, ids::gain (4), 12.0f);
        set (p, ids::type (6), BandDesigner::lowPass);
        p.openAnalysers();
    };

    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        Rig poisoned (48000.0, 512, setUp), fresh (48000.0, 512, setUp);
        poisoned.run (noise (4, 4096));

        auto badBlock = noise (4, 512);
        badBlock.setSample (0, 100, bad);
        badBlock.setSample (3, 511, bad);
        poisoned.run (badBlock);

        // Every band starts the next block from silence, as a fresh processor does.
        const auto next = noise (4, 2048, 5);
        // The fresh rig never saw the earlier noise or the bad samples, so any filter state or
        // gain left over in the poisoned one would make the two differ.
        expectEqual (poisoned.run (next), fresh.run (next));

        auto& p = poisoned.processor;
        // Takes whatever frame was waiting, so the check below sees a frame built from audio after
        // the bad block.
        p.takeSpectrumFrames();
        poisoned.run (noise (4, 4096));
        ASSERT_TRUE (p.readings().outputAnalyser.isFrameReady());
        p.takeSpectrumFrames();
        for (int k = 0; k < GandryAudioProcessor::numSpectrumBins; ++k)
            ASSERT_TRUE (std::isfinite (p.getOutputSpectrum()[k]));
    }
}

TEST (EqualiserProcessor, BandsAboveNyquistStayStableAtLowRates)
{
    // Four type indices, each with band 8 at 20 kHz, above the 16 kHz Nyquist limit of a 32 kHz
    // rate.
    for (const int type : { 0, 2, 4, 3 })
    {
        Rig rig (32000.0, 512);
        set (rig.processor, ids::type (7), (float) type);
        set (rig.processor, ids::frequency (7), 20000.0f);
        set (rig.processor, ids::gain (7), 12.0f);
        set (rig.processor, ids::q (7), 8.0f);

        const auto out = rig.run (noise (4, 32000));
        // The input noise stays within ±1, so a peak of 40 in the second half of the second means
        // the band has run away.
        EXPECT_LT (out.getMagnitude (0, 16000, 16000), 40.0f) << "type " << type;
    }
}

TEST (EqualiserProcessor, DesignsAt44100BeforeTheFirstPrepare)
{
    GandryAudioProcessor p;
    // An unprepared processor designs at 44100 Hz.
    EXPECT_EQ (p.getDesignSampleRate(), 44100.0);
    set (p, ids::gain (4), 6.0f);
    p.updateCoefficients();

    BandDesigner expected;
    // The same settings designed by hand at 44100 Hz must give identical coefficients for band 4.
    expected.update (p.readBandSettings(), 44100.0);
    const auto& values = p.getFilter (4).coefficients->coefficients;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (values[i], expected.coefficients (4)[(size_t) i]);

    // Processing before any prepare does no harm.
    auto buffer = noise (4, 256);
    process (p, buffer);
}

TEST (EqualiserProcessor, TheAnalysersHearOnlyWhileEnabled)
{
    Rig rig;
    auto& p = rig.processor;
    rig.run (noise (4, 8192));
    // Closed analysers take in nothing, so no frame is ready after 8192 samples.
    EXPECT_FALSE (p.readings().inputAnalyser.isFrameReady());
    EXPECT_FALSE (p.readings().outputAnalyser.isFrameReady());

    // The input before the gain, the output after it: a sine on bin 64
    // through a 24 dB cut, taken as an editor takes it until the smoothing
    // has settled.
    p.openAnalysers();
    set (p, ids::outputGain, -24.0f);
    for (int frame = 0; frame < 80; ++frame)
    {
        // 64 × 48000 / 1024 = 3000 Hz lands on bin 64; the offset of 2048 per call keeps the
        // sine's phase continuous between calls.
        rig.run (sines (2048, 64.0f * 48000.0f / 1024.0f, 48000.0, 2048 * frame));
        p.takeSpectrumFrames();
    }
    rig.run (sines (2048, 64.0f * 48000.0f / 1024.0f, 48000.0, 2048 * 80));
    ASSERT_TRUE (p.readings().inputAnalyser.isFrameReady());
    ASSERT_TRUE (p.readings().outputAnalyser.isFrameReady());
    p.takeSpectrumFrames();
    // Channel 0 has amplitude 1, which reads 0 dB on the input; the output reads the 24 dB cut.
    EXPECT_NEAR (p.getInputSpectrum()[64], 0.0f, 0.05f);
    EXPECT_NEAR (p.getOutputSpectrum()[64], -24.0f, 0.1f);
}

TEST (EqualiserProcessor, ProcessBlockAllocatesNothingWhileEveryParameterMoves)
{
    Rig rig;
    auto& p = rig.processor;
    p.openAnalysers();
    auto buffer = noise (4, 512);
    const auto params = p.getParameters();

    // Every block gives each parameter the value ((block × 7 + i × 3) mod 11) / 10, e.g. block 2,
    // parameter 1: 17 mod 11 = 6, so 0.6, so every band keeps being redesigned.
    const auto allocations = lumo::test::allocationsAfterFirstBlock (p, buffer, 40, [&] (juce::AudioBuffer<float>& b, int block) {
        b = noise (4, 512, block);
        for (int i = 0; i < params.size(); ++i)
            params[i]->setValueNotifyingHost ((float) ((block * 7 + i * 3) % 11) / 10.0f);
    });
    EXPECT_EQ (allocations, 0u);

    // 2000 samples is longer than the prepared 512 and must allocate nothing either.
    auto longBlock = noise (4, 2000);
    lumo::test::ScopedAllocationCount counter;
    process (p, longBlock);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (EqualiserProcessor, StateRoundTripsAndBadBlocksChangeNothing)
{
    GandryAudioProcessor a;
    set (a, ids::frequency (2), 321.0f);
    set (a, ids::type (5), BandDesigner::notch);
    set (a, ids::bypass (6), 1.0f);
    set (a, ids::outputGain, -4.5f);
    const auto saved = stateOf (a);

    GandryAudioProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    // Every parameter of b reads what a held when saved.
    for (auto* param : a.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (lumo::test::getParameter (b, id), lumo::test::getParameter (a, id)) << id;
    }

    // The Values the handles use follow the restored tree.
    b.parameterValue (2) = 777.0;
    EXPECT_NEAR (lumo::test::getParameter (b, ids::frequency (2)), 777.0f, 1e-2f);

    const auto garbage = juce::MemoryBlock ("not a state", 11);
    const auto otherType = blockOf ("<LumoRotateParams><PARAM id=\"EQ2_freq\" value=\"99\"/></LumoRotateParams>");
    // Neither unreadable bytes nor a tree with another root type may change a value or cut the
    // handles from their parameters.
    for (const auto& bad : { garbage, otherType })
    {
        b.setStateInformation (bad.getData(), (int) bad.getSize());
        EXPECT_NEAR (lumo::test::getParameter (b, ids::frequency (2)), 777.0f, 1e-2f);
        b.parameterValue (2) = 500.0;
        EXPECT_NEAR (lumo::test::getParameter (b, ids::frequency (2)), 500.0f, 1e-2f);
        b.parameterValue (2) = 777.0;
    }

    // A stored NaN reads as the parameter's default.
    const auto withNaN = blockOf ("<LumoEqualizerParams><PARAM id=\"EQ0_freq\" value=\"nan\"/><PARAM id=\"EQ0_type\" value=\"nan\"/>"
                                  "<PARAM id=\"outputGain\" value=\"nan\"/></LumoEqualizerParams>");
    b.setStateInformation (withNaN.getData(), (int) withNaN.getSize());
    // Each NaN falls back to its default: 50 Hz, type 2 and 0 dB.
    EXPECT_NEAR (lumo::test::getParameter (b, ids::frequency (0)), 50.0f, 1e-2f);
    EXPECT_EQ (lumo::test::getParameter (b, ids::type (0)), 2.0f);
    EXPECT_EQ (lumo::test::getParameter (b, ids::outputGain), 0.0f);
}

// The Values stand for the parameters themselves: a restore on a host
// thread reaches them at once, with nothing to re-attach, and their
// listeners hear of it on the message thread.
TEST (EqualiserProcessor, AStateRestoredOffTheMessageThreadReachesTheValues)
{
    GandryAudioProcessor a, b;
    set (a, ids::gain (1), 5.0f);
    const auto saved = stateOf (a);

    struct Heard : juce::Value::Listener
    {
        void valueChanged (juce::Value&) override { heard = true; }
        bool heard = false;
    } listener;
    juce::Value gain (b.parameterValue (17));
    gain.addListener (&listener);

    // Joining before checking means the restore has ended on the other thread when the Value is
    // read.
    std::thread host ([&] { b.setStateInformation (saved.getData(), (int) saved.getSize()); });
    host.join();
    EXPECT_NEAR ((double) gain.getValue(), 5.0, 1e-3);
    // The listener hears of the change only once the message loop runs, so it is pumped until
    // then.
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return listener.heard; }));

    // Writing the Value writes the parameter, also after a restore on another thread.
    gain = -7.0;
    EXPECT_NEAR (lumo::test::getParameter (b, ids::gain (1)), -7.0f, 1e-3f);
    gain.removeListener (&listener);
}
