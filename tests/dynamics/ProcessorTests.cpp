/*
 * Tests the two dynamics processors, the compressor and the gate, through the plug-in interface.
 * Each check is a template run once per processor type. The parameter check compares the plug-in's
 * output bit for bit with a DynamicsEngine fed the same settings directly. The other checks cover
 * one long call against 512-sample blocks, non-finite input, heap allocation while processing, and
 * what reset and prepareToPlay do to the engine and the gain-reduction history.
 */
#include "AllocationCounter.h"
#include "DynamicsTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace dynamics_test;
using lumo::test::getParameter;
using lumo::test::setParameter;

namespace
{
// Checks name, buses, channel counts, parameter table and accepted layouts for one processor type;
// the tests run it once with "LumoCompressor" and once with "LumoGate".
template <typename Processor>
void expectDeclarations (const char* name)
{
    Processor processor;
    EXPECT_EQ (processor.getName(), name);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 4);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_TRUE (processor.hasEditor());
    // The value tree's type is the plug-in name plus "Params", which is also the XML tag that
    // StateTests expects.
    EXPECT_EQ (processor.getValueTreeState().state.getType().toString(), juce::String (name) + "Params");

    // One row per parameter, in the order getParameters returns them: a plain value `shown` and
    // the exact `text` it must display.
    const struct
    {
        const char* id;
        const char* name;
        float start, end, step, defaultValue;
        const char* label;
        float shown;
        const char* text;
    } parameters[] = {
        { DynamicsParameterIDs::inputGain, "Input Gain", -60.0f, 24.0f, 0.1f, 0.0f, "", -12.34f, "-12.3" },
        { DynamicsParameterIDs::threshold, "Threshold", -60.0f, 0.0f, 0.1f, -30.0f, "dB", -30.0f, "-30.0" },
        { DynamicsParameterIDs::ratio, "Ratio", 1.0f, 20.0f, 0.1f, 2.0f, "", 4.0f, "4.0" },
        { DynamicsParameterIDs::kneeWidth, "Knee Width", 0.0f, 10.0f, 0.1f, 0.0f, "dB", 2.5f, "2.5" },
        { DynamicsParameterIDs::attack, "Attack", 0.5f, 200.0f, 0.5f, 10.0f, "ms", 0.5f, "0.5" },
        { DynamicsParameterIDs::release, "Release", 0.5f, 200.0f, 0.5f, 50.0f, "ms", 150.0f, "150.0" },
        { DynamicsParameterIDs::makeUpGain, "Make Up Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB", 6.0f, "6.0" },
        { DynamicsParameterIDs::levelDetect, "Level Detection", 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, "Peak" },
    };

    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto& expected = parameters[i];
        // A failed cast means a parameter without a normalisable range; the assertion stops the
        // check before it dereferences null.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, expected.id);
        EXPECT_EQ (p->getName (100), expected.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, expected.start) << expected.id;
        EXPECT_EQ (range.end, expected.end) << expected.id;
        EXPECT_FLOAT_EQ (range.interval, expected.step) << expected.id;
        EXPECT_EQ (range.skew, 1.0f) << expected.id;
        // The default is compared in plain units. For example, threshold's normalised default of
        // 0.5 maps onto -60..0 as -30.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue) << expected.id;
        EXPECT_EQ (p->getLabel(), expected.label) << expected.id;
        // Text goes through a round trip from plain to normalised and back. Input gain -12.34 must
        // show "-12.3" with one decimal, and level detection 0 must show "Peak".
        EXPECT_EQ (p->getText (p->convertTo0to1 (expected.shown), 100), expected.text) << expected.id;
        EXPECT_TRUE (p->isAutomatable());
    }

    // The level detection is a choice: discrete, with its texts read back.
    auto* levelDetect = all[7];
    EXPECT_TRUE (levelDetect->isDiscrete());
    EXPECT_EQ (levelDetect->getText (1.0f, 100), "RMS");
    // Text lookup ignores case, since "peak" matches "Peak". It also accepts an index, since "1"
    // gives RMS.
    EXPECT_EQ (levelDetect->getValueForText ("peak"), 0.0f);
    EXPECT_EQ (levelDetect->getValueForText ("1"), 1.0f);

    // Only first-order ambisonic on both sides is accepted. Stereo output alone, stereo on both
    // sides, and second order on both sides must each be rejected.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::ambisonic (1));
    layout.outputBuses.add (juce::AudioChannelSet::ambisonic (1));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::ambisonic (2);
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::ambisonic (2);
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout));
}

// The processor's parameters, read once a block, reach the engine as they
// are: its output is an engine's given the same settings, bit for bit.
template <typename Processor, typename Curve>
void expectParametersReachTheEngine (bool rms)
{
    namespace ids = DynamicsParameterIDs;
    // Both the processor and the engine below run at 48 kHz with 512-sample blocks and 4 channels,
    // so that any difference comes from how the settings are passed.
    auto processor = prepared<Processor>();
    const std::pair<const char*, float> values[] = { { ids::inputGain, 3.7f }, { ids::threshold, -33.3f }, { ids::ratio, 5.5f },
                                                     { ids::kneeWidth, 4.2f }, { ids::attack, 2.5f },     { ids::release, 80.0f },
                                                     { ids::makeUpGain, -2.1f }, { ids::levelDetect, rms ? 1.0f : 0.0f } };
    // The values go in through the parameters, so each one is snapped to its step. Ratio 5.5 and
    // attack 2.5 already lie on their steps of 0.1 and 0.5.
    for (const auto& [id, value] : values)
        setParameter (*processor, id, value);

    DynamicsSettings settings;
    // Each setting is read back from the processor, not copied from the list above, so the engine
    // gets whatever rounding the parameter applied.
    settings.inputGainDb = getParameter (*processor, ids::inputGain);
    settings.thresholdDb = getParameter (*processor, ids::threshold);
    settings.ratio = getParameter (*processor, ids::ratio);
    settings.kneeWidthDb = getParameter (*processor, ids::kneeWidth);
    settings.attackMs = getParameter (*processor, ids::attack);
    settings.releaseMs = getParameter (*processor, ids::release);
    settings.makeUpGainDb = getParameter (*processor, ids::makeUpGain);
    settings.rmsDetection = rms;

    // Bursts and pauses, so that attack and release both act.
    const auto input = lumo::test::makeBuffer (4, 8192, [] (int c, int s) {
        // Channel c is scaled by c + 1, and the level switches every 1500 samples. For example,
        // sample 1600 gives 1600 / 1500 = 1, which is odd, so it falls in a 0.003 pause.
        return (float) (c + 1) * ((s / 1500) % 2 == 0 ? 0.3f : 0.003f) * std::sin (0.07f * (float) s);
    });
    auto output = input, expected = input;
    // The processor gets sixteen blocks of 512 samples, while the engine gets all 8192 samples in
    // one call. Exact equality therefore also requires that block boundaries leave no trace.
    processInBlocks (*processor, output, 512);

    DynamicsEngine<Curve> engine;
    engine.prepare ({ 48000.0, 512, 4 });
    GainReductionHistory history;
    auto writer = history.startWriting();
    engine.process (expected, 4, settings, writer);

    for (int channel = 0; channel < 4; ++channel)
        for (int s = 0; s < input.getNumSamples(); ++s)
            ASSERT_EQ (output.getSample (channel, s), expected.getSample (channel, s)) << channel << " " << s;
    // With four channels the processor reports first order.
    EXPECT_EQ (processor->readings().currentOrder.load(), 1);
}
} // namespace

TEST (DynamicsProcessor, DeclaresItsIdentityParametersAndBuses)
{
    expectDeclarations<BrackelAudioProcessor> ("LumoCompressor");
    expectDeclarations<DunmereAudioProcessor> ("LumoGate");
}

TEST (DynamicsProcessor, HandsItsParametersToTheEngine)
{
    // Both detection modes are run, each processor with the curve its engine uses.
    for (const auto rms : { true, false })
    {
        expectParametersReachTheEngine<BrackelAudioProcessor, CompressorCurve> (rms);
        expectParametersReachTheEngine<DunmereAudioProcessor, ExpanderCurve> (rms);
    }
}

// Runs two tests on one processor type: a single call longer than the prepared block size must
// match host-sized blocks, and non-finite samples must not leave lasting non-finite output.
template <typename Processor>
void expectLongBlocksAndBadInputHandled()
{
    // One call of 5000 samples against a preparation for 512: the same as a host's blocks.
    auto longBlocks = prepared<Processor>();
    auto hostBlocks = prepared<Processor>();
    for (auto* p : { longBlocks.get(), hostBlocks.get() })
    {
        setParameter (*p, DynamicsParameterIDs::threshold, -40.0f);
        setParameter (*p, DynamicsParameterIDs::ratio, 4.0f);
        setParameter (*p, DynamicsParameterIDs::attack, 1.0f);
    }
    // 5000 samples is nine blocks of 512 plus a final block of 392, so the last block is a short
    // one.
    auto a = squareWave (5000, -20.0f);
    auto b = a;
    process (*longBlocks, a);
    processInBlocks (*hostBlocks, b, 512);
    for (int channel = 0; channel < 4; ++channel)
        for (int s = 0; s < 5000; s += 7)
            ASSERT_EQ (a.getSample (channel, s), b.getSample (channel, s)) << channel << " " << s;

    // NaN and infinity in the input: finite output again right after them.
    auto bad = squareWave (2048, -20.0f);
    // The non-finite values sit at samples 10 to 12, on channel 0 and on channel 3.
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (0, 11, std::numeric_limits<float>::infinity());
    bad.setSample (3, 12, -std::numeric_limits<float>::infinity());
    process (*longBlocks, bad);
    // Checking from sample 13 means that output must recover at the first sample after the last
    // bad one.
    EXPECT_TRUE (allFiniteFrom (bad, 13));
    auto after = squareWave (512, -20.0f);
    process (*longBlocks, after);
    EXPECT_TRUE (lumo::test::allFinite (after));
    // A nonzero magnitude shows that recovery did not just mute the output.
    EXPECT_GT (after.getMagnitude (0, 0, 512), 0.0f);
}

TEST (DynamicsProcessor, LongBlocksAndNonFiniteInput)
{
    expectLongBlocksAndBadInputHandled<BrackelAudioProcessor>();
    expectLongBlocksAndBadInputHandled<DunmereAudioProcessor>();
}

// Returns how many allocations happen during 40 blocks after the first one, while every parameter
// and the input level change in each block.
template <typename Processor>
std::size_t allocationsWithEveryParameterMoving()
{
    auto processor = prepared<Processor>();
    // With bins set, the history stores columns as it runs, so that writing path is counted as
    // well.
    processor->getHistory().setNumBins (360); // as an open editor sizes it: columns are written
    auto buffer = squareWave (512, -20.0f);
    namespace ids = DynamicsParameterIDs;
    const char* all[] = { ids::inputGain, ids::threshold, ids::ratio,      ids::kneeWidth,
                          ids::attack,    ids::release,   ids::makeUpGain, ids::levelDetect };
    return lumo::test::allocationsAfterFirstBlock (*processor, buffer, 40, [&] (auto& b, int block) {
        // The level alternates between -10 and -50 each block, so gain reduction both rises and
        // falls.
        b = squareWave (512, block % 2 == 0 ? -10.0f : -50.0f);
        for (auto* id : all)
        {
            auto* p = processor->getValueTreeState().getParameter (id);
            // The normalised value is one of the ten steps 0, 1/9 ... 1. Adding 7 mod 10 each
            // block moves every parameter to a different step in each block.
            p->setValueNotifyingHost ((float) ((block * 7 + (int) (id[0])) % 10) / 9.0f);
        }
    });
}

TEST (DynamicsProcessor, ProcessBlockDoesNotAllocate)
{
    EXPECT_EQ (allocationsWithEveryParameterMoving<BrackelAudioProcessor>(), 0u);
    EXPECT_EQ (allocationsWithEveryParameterMoving<DunmereAudioProcessor>(), 0u);
}

TEST (DynamicsProcessor, FeedsTheHistoryWithoutAnEditorAndResets)
{
    // The history is fed by the audio thread even though no editor is open.
    auto processor = prepared<BrackelAudioProcessor> (48000.0, 512);
    processor->getHistory().setNumBins (360);
    // 1067 samples per bin at 48 kHz with 360 bins means 1067 * 3 samples fill exactly three bins,
    // so the write index must then be 3.
    EXPECT_EQ (processor->getHistory().getSamplesPerBin(), 1067);

    auto buffer = squareWave (1067 * 3, -10.0f);
    processInBlocks (*processor, buffer, 512);
    EXPECT_EQ (processor->getHistory().getWriteIndex(), 3);
    // A square wave at -10 dB, under the default threshold of -30, has to produce more than 1 dB
    // of gain reduction.
    EXPECT_LT (processor->getEngine().getSmoothedGainDb(), -1.0);

    // reset returns the engine's smoothed gain and its detector to zero.
    processor->reset();
    EXPECT_EQ (processor->getEngine().getSmoothedGainDb(), 0.0);
    EXPECT_EQ (processor->getEngine().getDetectorState(), 0.0);
    EXPECT_EQ (processor->getHistory().getWriteIndex(), 3); // reset leaves the history

    // A new preparation restarts the write index but keeps samples-per-bin until setNumBins is
    // called again, even though the new rate is 44.1 kHz.
    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor->getHistory().getWriteIndex(), 0);
    EXPECT_EQ (processor->getHistory().getSamplesPerBin(), 1067); // until the next resize
}
