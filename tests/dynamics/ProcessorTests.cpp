#include "AllocationCounter.h"
#include "DynamicsTestSupport.h"

#include <gtest/gtest.h>

using namespace dynamics_test;
using lumo::test::setParameter;

namespace
{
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
    EXPECT_EQ (processor.parameters.state.getType().toString(), juce::String (name) + "Params");

    const struct
    {
        const char* id;
        const char* name;
        float start, end, step, defaultValue;
        const char* label;
        float shown;
        const char* text;
    } parameters[] = {
        { "inputGain", "Input Gain", -60.0f, 24.0f, 0.1f, 0.0f, "", -12.34f, "-12.3" },
        { "threshold", "Threshold", -60.0f, 0.0f, 0.1f, -30.0f, "dB", -30.0f, "-30.0" },
        { "ratio", "Ratio", 1.0f, 20.0f, 0.1f, 2.0f, "", 4.0f, "4.0" },
        { "kneeWidth", "Knee Width", 0.0f, 10.0f, 0.1f, 0.0f, "dB", 2.5f, "2.5" },
        { "attack", "Attack", 0.5f, 200.0f, 0.5f, 10.0f, "ms", 0.5f, "0.5" },
        { "release", "Release", 0.5f, 200.0f, 0.5f, 50.0f, "ms", 150.0f, "150.0" },
        { "makeUpGain", "Make Up Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB", 6.0f, "6.0" },
        { "levelDetect", "Level Detection", 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, "Peak" },
    };

    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto& expected = parameters[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, expected.id);
        EXPECT_EQ (p->getName (100), expected.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, expected.start) << expected.id;
        EXPECT_EQ (range.end, expected.end) << expected.id;
        EXPECT_FLOAT_EQ (range.interval, expected.step) << expected.id;
        EXPECT_EQ (range.skew, 1.0f) << expected.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue) << expected.id;
        EXPECT_EQ (p->getLabel(), expected.label) << expected.id;
        EXPECT_EQ (p->getText (p->convertTo0to1 (expected.shown), 100), expected.text) << expected.id;
        EXPECT_TRUE (p->isAutomatable());
    }

    // The level detection is a choice: discrete, with its texts read back.
    auto* levelDetect = all[7];
    EXPECT_TRUE (levelDetect->isDiscrete());
    EXPECT_EQ (levelDetect->getText (1.0f, 100), "RMS");
    EXPECT_EQ (levelDetect->getValueForText ("peak"), 0.0f);
    EXPECT_EQ (levelDetect->getValueForText ("1"), 1.0f);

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

struct SteadyCase
{
    const char* what;
    bool compressor;
    float levelDetect, levelDb, threshold, ratio, knee, makeUp, inputGain, expectedGainDb;
};

template <typename Processor>
void expectSteadyGain (const SteadyCase& c)
{
    auto processor = prepared<Processor>();
    setParameter (*processor, "levelDetect", c.levelDetect);
    setParameter (*processor, "threshold", c.threshold);
    setParameter (*processor, "ratio", c.ratio);
    setParameter (*processor, "kneeWidth", c.knee);
    setParameter (*processor, "makeUpGain", c.makeUp);
    setParameter (*processor, "inputGain", c.inputGain);

    // One second: the 10 ms follower, attack and release have long settled.
    const auto input = squareWave (48000, c.levelDb);
    auto output = input;
    processInBlocks (*processor, output, 512);

    // Every channel gets the same gain, input gain included.
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR (gainDbAt (output, input, channel, 47990), c.inputGain + c.expectedGainDb, 0.01f) << c.what << ", channel " << channel;
    EXPECT_EQ (processor->currentOrder.load(), 1);
}
} // namespace

TEST (DynamicsProcessor, DeclaresItsIdentityParametersAndBuses)
{
    expectDeclarations<BrackelAudioProcessor> ("LumoCompressor");
    expectDeclarations<DunmereAudioProcessor> ("LumoGate");
}

TEST (DynamicsProcessor, SteadyStateGainChangeInRmsAndPeakModes)
{
    const SteadyCase cases[] = {
        { "compressor above the threshold, RMS", true, 1, -20, -30, 2, 0, 0, 0, -5 },
        { "compressor above the threshold, peak", true, 0, -20, -30, 2, 0, 0, 0, -5 },
        { "compressor in its knee", true, 1, -30, -30, 2, 10, 0, 0, -0.625f },
        { "compressor below the threshold with make-up", true, 0, -40, -30, 4, 0, 6, 0, 6 },
        { "compressor ratio 1", true, 1, -6, -30, 1, 0, -3, 0, -3 },
        { "compressor driven by the input gain", true, 1, -30, -30, 4, 0, 0, 12, -9 },
        { "expander below the threshold, RMS", false, 1, -40, -30, 2, 0, 0, 0, -10 },
        { "expander below the threshold, peak", false, 0, -40, -30, 2, 0, 0, 0, -10 },
        { "expander in its knee", false, 1, -30, -30, 2, 10, 0, 0, -1.25f },
        { "expander above the threshold", false, 0, -10, -30, 8, 0, 0, 0, 0 },
        { "expander at ratio 19.9", false, 1, -31, -30, 19.9f, 0, 0, 0, -18.9f },
    };

    for (const auto& c : cases)
    {
        if (c.compressor)
            expectSteadyGain<BrackelAudioProcessor> (c);
        else
            expectSteadyGain<DunmereAudioProcessor> (c);
    }
}

TEST (DynamicsProcessor, RatioTwentyGatesToExactSilence)
{
    auto gate = prepared<DunmereAudioProcessor>();
    setParameter (*gate, "ratio", 20.0f);
    setParameter (*gate, "makeUpGain", 24.0f); // not even the make-up opens it

    auto output = squareWave (24000, -31.0f); // 1 dB below the threshold
    processInBlocks (*gate, output, 512);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ (output.getMagnitude (channel, 12000, 12000), 0.0f) << channel;

    // The compressor at ratio 20 leaves the same signal alone.
    auto compressor = prepared<BrackelAudioProcessor>();
    setParameter (*compressor, "ratio", 20.0f);
    const auto input = squareWave (24000, -31.0f);
    auto passed = input;
    processInBlocks (*compressor, passed, 512);
    EXPECT_NEAR (gainDbAt (passed, input, 3, 23990), 0.0f, 1.0e-4f);
}

template <typename Processor>
void expectLongBlocksAndBadInputHandled()
{
    // One call of 5000 samples against a preparation for 512: the same as a host's blocks.
    auto longBlocks = prepared<Processor>();
    auto hostBlocks = prepared<Processor>();
    for (auto* p : { longBlocks.get(), hostBlocks.get() })
    {
        setParameter (*p, "threshold", -40.0f);
        setParameter (*p, "ratio", 4.0f);
        setParameter (*p, "attack", 1.0f);
    }
    auto a = squareWave (5000, -20.0f);
    auto b = a;
    process (*longBlocks, a);
    processInBlocks (*hostBlocks, b, 512);
    for (int channel = 0; channel < 4; ++channel)
        for (int s = 0; s < 5000; s += 7)
            ASSERT_EQ (a.getSample (channel, s), b.getSample (channel, s)) << channel << " " << s;

    // NaN and infinity in the input: finite output again right after them.
    auto bad = squareWave (2048, -20.0f);
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (0, 11, std::numeric_limits<float>::infinity());
    bad.setSample (3, 12, -std::numeric_limits<float>::infinity());
    process (*longBlocks, bad);
    EXPECT_TRUE (allFiniteFrom (bad, 13));
    auto after = squareWave (512, -20.0f);
    process (*longBlocks, after);
    EXPECT_TRUE (lumo::test::allFinite (after));
    EXPECT_GT (after.getMagnitude (0, 0, 512), 0.0f);
}

TEST (DynamicsProcessor, LongBlocksAndNonFiniteInput)
{
    expectLongBlocksAndBadInputHandled<BrackelAudioProcessor>();
    expectLongBlocksAndBadInputHandled<DunmereAudioProcessor>();
}

template <typename Processor>
std::size_t allocationsWithEveryParameterMoving()
{
    auto processor = prepared<Processor>();
    processor->visualiser.setSize (360, 162); // as an open editor sizes it: columns are written
    auto buffer = squareWave (512, -20.0f);
    const char* ids[] = { "inputGain", "threshold", "ratio", "kneeWidth", "attack", "release", "makeUpGain", "levelDetect" };
    return lumo::test::allocationsAfterFirstBlock (*processor, buffer, 40, [&] (auto& b, int block) {
        b = squareWave (512, block % 2 == 0 ? -10.0f : -50.0f);
        for (auto* id : ids)
        {
            auto* p = processor->parameters.getParameter (id);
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
    auto processor = prepared<BrackelAudioProcessor> (48000.0, 512);
    processor->visualiser.setSize (360, 162);
    EXPECT_EQ (processor->visualiser.getHistory().getSamplesPerBin(), 1067);

    auto buffer = squareWave (1067 * 3, -10.0f);
    processInBlocks (*processor, buffer, 512);
    EXPECT_EQ (processor->visualiser.getHistory().getWriteIndex(), 3);
    EXPECT_LT (processor->getEngine().getSmoothedGainDb(), -1.0);

    processor->reset();
    EXPECT_EQ (processor->getEngine().getSmoothedGainDb(), 0.0);
    EXPECT_EQ (processor->getEngine().getDetectorState(), 0.0);
    EXPECT_EQ (processor->visualiser.getHistory().getWriteIndex(), 3); // reset leaves the history

    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor->visualiser.getHistory().getWriteIndex(), 0);
    EXPECT_EQ (processor->visualiser.getHistory().getSamplesPerBin(), 1067); // until the next resize
}
