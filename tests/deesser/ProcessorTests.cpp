/*
 * Drives the de-esser processor directly, with no plugin host in between. A small Rig owns one
 * processor, prepares it at a given rate and block size, and feeds it buffers cut into host-sized
 * blocks. The tests check several things: the declared identity, buses, accepted layouts and
 * parameter table; how NaN parameters, other channel counts, empty or unprepared calls and
 * over-long blocks are handled; state save and restore, including unreadable blocks and a second
 * thread; and that no block after the first allocates while every parameter moves. Parameters are
 * set and read through shared test helpers in their own units.
 */
#include "deesser/PluginProcessor.h"

#include "deesser/DeesserStateKeys.h"

#include "AllocationCounter.h"
#include "DeesserSignals.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <thread>

using namespace deesser::test;

namespace
{
namespace ID = DeesserParameterIDs;

// Bundles a processor with its preparation, so each test starts from a processor ready to play, by
// default at 48 kHz with 512-sample blocks.
struct Rig
{
    explicit Rig (double sampleRate = 48000.0, int blockSize = 512)
    {
        prepare (sampleRate, blockSize);
    }

    // The rate and buffer size are stored on the processor before prepareToPlay receives the same
    // two values, so both routes report one configuration.
    void prepare (double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Takes the value in the parameter's own units, such as 7200 for the band centre in Hz or 1
    // for the monitor switch, not a normalised 0 to 1 value.
    void set (const char* id, float plain) { lumo::test::setParameter (processor, id, plain); }

    // Processes the buffer in place, in host blocks of the given size.
    void process (juce::AudioBuffer<float>& buffer, int hostBlock)
    {
        juce::MidiBuffer midi;
        // The last block may be shorter: 1041 samples at 256 per block give four full blocks and
        // one of 17.
        for (int start = 0; start < buffer.getNumSamples(); start += hostBlock)
        {
            const auto n = std::min (hostBlock, buffer.getNumSamples() - start);
            // This buffer refers to the caller's channel data from start onward without copying,
            // so the processor's output lands back in the buffer passed in.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor.processBlock (block, midi);
        }
    }

    // One processor per rig; tests that compare two behaviours build two rigs so neither inherits
    // the other's state.
    PexadeesserAudioProcessor processor;
};
} // namespace

TEST (DeesserProcessor, DeclaresItsIdentityBusesAndParameters)
{
    Rig rig;
    auto& p = rig.processor;
    EXPECT_EQ (p.getName(), "LumoDeesser");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.acceptsMidi() || p.producesMidi() || p.isMidiEffect());
    EXPECT_EQ (p.getLatencySamples(), 0);

    using Set = juce::AudioChannelSet;
    // Only first order ambisonics in and out is accepted. Four discrete channels are refused even
    // though the channel count matches, and so are a stereo output and second order.
    const struct
    {
        Set in, out;
        bool accepted;
    } layouts[] = {
        { Set::ambisonic (1), Set::ambisonic (1), true },
        { Set::stereo(), Set::stereo(), false },
        { Set::ambisonic (2), Set::ambisonic (2), false },
        { Set::ambisonic (1), Set::stereo(), false },
        { Set::discreteChannels (4), Set::discreteChannels (4), false },
    };
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), l.accepted) << l.in.getDescription() << " -> " << l.out.getDescription();
    }

    // Rows follow the order of getParameters; the tenth parameter, the monitor switch, is a bool
    // and is checked on its own below.
    const struct
    {
        const char *id, *name;
        float start, end, step, defaultValue;
        const char *label, *defaultText;
    } table[] = {
        { ID::virtualMicAzimuth, "Virtual Mic Azimuth", -180, 180, 0.1f, 0, "deg", "0.0" },
        { ID::virtualMicElevation, "Virtual Mic Elevation", -90, 90, 0.1f, 0, "deg", "0.0" },
        { ID::virtualMicFocus, "Virtual Mic Focus", 0, 100, 1, 0, "%", "0" },
        { ID::bandCentre, "Band Centre Frequency", 1000, 14000, 1, 5000, "Hz", "5000" },
        { ID::bandWidth, "Band Width", 0.1f, 3, 0.1f, 1, "Octaves", "1.0" },
        { ID::threshold, "Threshold", -90, 0, 0.1f, -25, "dB", "-25.0" },
        { ID::ratio, "Ratio", 1, 20, 0.1f, 4, " : 1", "4.0" },
        { ID::attackTime, "Attack Time", 5, 250, 0.1f, 40, "ms", "40.0" },
        { ID::releaseTime, "Release Time", 5, 250, 0.1f, 40, "ms", "40.0" },
    };

    const auto& parameters = p.getParameters();
    // Ten parameters: the nine floats of the table at indices 0 to 8, then the monitor bool at
    // index 9.
    ASSERT_EQ (parameters.size(), 10);
    for (int i = 0; i < 9; ++i)
    {
        const auto& t = table[i];
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (f, nullptr) << t.id;
        EXPECT_EQ (f->paramID, t.id);
        EXPECT_EQ (f->name, t.name);
        EXPECT_FLOAT_EQ (f->range.start, t.start) << t.id;
        EXPECT_FLOAT_EQ (f->range.end, t.end) << t.id;
        EXPECT_FLOAT_EQ (f->range.interval, t.step) << t.id;
        // A skew of exactly 1 keeps the normalised to plain mapping linear across the whole range.
        EXPECT_EQ (f->range.skew, 1.0f) << t.id;
        EXPECT_FLOAT_EQ (f->get(), t.defaultValue) << t.id;
        EXPECT_EQ (f->getLabel(), t.label) << t.id;
        // The default text carries as many decimals as the step: a step of 0.1 shows 40 as "40.0",
        // a step of 1 shows 5000 as "5000".
        EXPECT_EQ (f->getCurrentValueAsText(), t.defaultText) << t.id;
    }

    auto* monitor = dynamic_cast<juce::AudioParameterBool*> (parameters[9]);
    ASSERT_NE (monitor, nullptr);
    EXPECT_EQ (monitor->paramID, ID::monitorBand);
    EXPECT_EQ (monitor->name, "Monitor");
    EXPECT_FALSE (monitor->get());
}

// A host may hand a parameter NaN; it reads as the default.
TEST (DeesserProcessor, ANonFiniteParameterReadsAsItsDefault)
{
    Rig withNaN, withDefaults;
    for (auto* parameter : withNaN.processor.getParameters())
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    // The helper reads NaN back, so the NaN really is stored; what is under test is that
    // processing treats it as the default.
    ASSERT_TRUE (std::isnan (lumo::test::getParameter (withNaN.processor, ID::virtualMicFocus)));

    auto a = encode (4096, 20.0, 0.0, sine (6000.0, 48000.0, 0.5));
    auto b = a;
    withNaN.process (a, 512);
    withDefaults.process (b, 512);
    // Both rigs get the same encoded 6 kHz sine, so the outputs must agree bit for bit on all four
    // channels.
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            ASSERT_EQ (a.getSample (c, s), b.getSample (c, s)) << c << " " << s;
}

// A host buffer need not match the buses: fewer channels lower the order,
// more never raise it beyond the first order the processor works at.
TEST (DeesserProcessor, OtherChannelCountsSetTheOrderAndSilenceTheRest)
{
    // For each channel count: the order the processor reports and how many leading channels keep
    // signal. Two channels or one give order 0 with one live channel. Nine or sixteen stay at
    // order 1 with four live channels, and all others are zeroed.
    const struct
    {
        int channels, order, active;
    } cases[] = { { 2, 0, 1 }, { 1, 0, 1 }, { 9, 1, 4 }, { 16, 1, 4 } };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.set (ID::virtualMicFocus, 100.0f);
        auto buffer = noise (c.channels, 512);
        // Every channel count must also process without allocating once its first block has run.
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, buffer, 4), 0u) << c.channels;
        EXPECT_EQ (rig.processor.readings().currentOrder.load(), c.order) << c.channels;
        EXPECT_TRUE (lumo::test::allFinite (buffer)) << c.channels;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            if (ch < c.active)
                EXPECT_GT (buffer.getMagnitude (ch, 0, 512), 0.01f) << c.channels << " " << ch;
            else
                EXPECT_EQ (buffer.getMagnitude (ch, 0, 512), 0.0f) << c.channels << " " << ch;
        }
    }
}

TEST (DeesserProcessor, EmptyBlocksLetTheMetersDecayAndUnpreparedCallsPassThrough)
{
    Rig rig;
    auto loud = encode (4800, 0.0, 0.0, sine (5000.0, 48000.0, 0.8));
    rig.process (loud, 512);
    const auto band = rig.processor.readings().bandLevel.load(), gain = rig.processor.readings().gainLevel.load();
    ASSERT_GT (band, 0.0f);

    // A block of zero samples still lets the band and gain meters fall below their readings after
    // the loud sine.
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    rig.processor.processBlock (empty, midi);
    EXPECT_LT (rig.processor.readings().bandLevel.load(), band);
    EXPECT_LT (rig.processor.readings().gainLevel.load(), gain);

    // This processor is never prepared; reset alone must leave processBlock passing the noise
    // through with unchanged per-channel magnitude.
    PexadeesserAudioProcessor unprepared;
    unprepared.reset();
    auto buffer = noise (4, 256);
    const auto original = buffer;
    unprepared.processBlock (buffer, midi);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, 256), original.getMagnitude (c, 0, 256));
}

TEST (DeesserProcessor, ABlockWithoutChannelsLongerThanPreparedStaysInsideItsBuffers)
{
    Rig rig (48000.0, 256);
    // No channels but 1041 samples, over four times the prepared 256. The normal blocks that
    // follow must still give finite output that is not silent.
    juce::AudioBuffer<float> noChannels (0, 4 * 256 + 17);
    juce::MidiBuffer midi;
    rig.processor.processBlock (noChannels, midi);

    auto buffer = noise (4, 1024);
    rig.process (buffer, 256);
    EXPECT_TRUE (lumo::test::allFinite (buffer));
    EXPECT_GT (maxAbs (buffer), 0.01f);
}

TEST (DeesserProcessor, StateRoundTripsAndUnreadableBlocksChangeNothing)
{
    Rig rig;
    // Covers an angle, a frequency, a ratio and the bool switch, all away from their defaults.
    rig.set (ID::virtualMicAzimuth, -45.5f);
    rig.set (ID::bandCentre, 7200.0f);
    rig.set (ID::ratio, 8.5f);
    rig.set (ID::monitorBand, 1.0f);

    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);

    Rig second;
    second.processor.setStateInformation (state.getData(), (int) state.getSize());
    // Threshold was never set, so this also checks that a default value survives the round trip.
    for (const auto* id : { ID::virtualMicAzimuth, ID::bandCentre, ID::ratio, ID::monitorBand, ID::threshold })
        EXPECT_EQ (lumo::test::getParameter (second.processor, id), lumo::test::getParameter (rig.processor, id)) << id;

    // A state block with these values under this root.
    const auto stored = [] (const char* root, std::initializer_list<std::pair<const char*, const char*>> values) {
        // Builds PARAM children with id and value attributes under the given root and wraps them
        // with copyXmlToBinary, so the processor reads the block like a saved state.
        juce::XmlElement xml (root);
        for (const auto& [id, value] : values)
        {
            auto* param = xml.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    };

    // Three unreadable blocks: half of a real state, plain text, and well-formed XML under another
    // root type. None of them may move the ratio from its restored 8.5.
    const juce::MemoryBlock truncated (state.getData(), state.getSize() / 2);
    const juce::MemoryBlock garbage ("not a state block at all", 24);
    const auto otherType = stored ("LumoRotateParams", { { ID::ratio, "2.0" } });
    for (const auto* block : { &truncated, &garbage, &otherType })
    {
        second.processor.setStateInformation (block->getData(), (int) block->getSize());
        EXPECT_NEAR (lumo::test::getParameter (second.processor, ID::ratio), 8.5f, 1e-4f);
    }

    // The root type is compared ignoring case; a stored NaN reads as the default.
    const auto nanBlock = stored ("lumodeesserparams", { { ID::ratio, "nan" }, { ID::bandCentre, "9000" } });
    // One NaN value does not reject the block: the ratio falls back to its default of 4 while the
    // band centre of 9000 from the same block is applied.
    second.processor.setStateInformation (nanBlock.getData(), (int) nanBlock.getSize());
    EXPECT_NEAR (lumo::test::getParameter (second.processor, ID::ratio), 4.0f, 1e-4f);
    EXPECT_NEAR (lumo::test::getParameter (second.processor, ID::bandCentre), 9000.0f, 1e-2f);

    // A host may save and restore from another thread while blocks run.
    const auto otherState = stored ("LumoDeesserParams", { { ID::ratio, "nan" }, { ID::threshold, "-60" } });
    // Fifty rounds of saving and then restoring either the first state or one with a NaN ratio and
    // a -60 dB threshold, all while the main thread runs 200 blocks. Only finite output is
    // required, since which state a block sees depends on timing.
    std::thread host ([&] {
        for (int i = 0; i < 50; ++i)
        {
            juce::MemoryBlock saved;
            second.processor.getStateInformation (saved);
            const auto& next = i % 2 == 0 ? state : otherState;
            second.processor.setStateInformation (next.getData(), (int) next.getSize());
        }
    });
    for (int block = 0; block < 200; ++block)
    {
        auto buffer = noise (4, 256, 0.5f, block);
        second.process (buffer, 256);
        ASSERT_TRUE (lumo::test::allFinite (buffer));
    }
    host.join();
}

TEST (DeesserProcessor, ProcessBlockNeverAllocatesWhileEveryParameterMoves)
{
    Rig rig (48000.0, 512);
    auto buffer = encode (512, 0.0, 0.0, sine (6000.0, 48000.0, 0.7));
    const auto source = buffer;

    // Given a block number, this refills every channel from the four source channels (channel c
    // takes c % 4) and moves each parameter to f = (block % 7) / 6. Block 3, for example, gives f
    // = 0.5: azimuth 0, band centre 7500 Hz, ratio 10.5. Focus is 0 on every third block, monitor
    // toggles every block, and block 5 also carries a NaN input sample.
    const auto moveEverything = [&] (juce::AudioBuffer<float>& b, int block) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.copyFrom (c, 0, source, c % 4, 0, std::min (b.getNumSamples(), source.getNumSamples()));
        const auto f = (float) (block % 7) / 6.0f;
        rig.set (ID::virtualMicAzimuth, -180.0f + 360.0f * f);
        rig.set (ID::virtualMicElevation, -90.0f + 180.0f * f);
        rig.set (ID::virtualMicFocus, block % 3 == 0 ? 0.0f : 100.0f * f);
        rig.set (ID::bandCentre, 1000.0f + 13000.0f * f);
        rig.set (ID::bandWidth, 0.1f + 2.9f * f);
        rig.set (ID::threshold, -90.0f * f);
        rig.set (ID::ratio, 1.0f + 19.0f * f);
        rig.set (ID::attackTime, 5.0f + 245.0f * f);
        rig.set (ID::releaseTime, 250.0f - 245.0f * f);
        rig.set (ID::monitorBand, (float) (block % 2));
        if (block == 5)
            b.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    };

    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, buffer, 40, moveEverything), 0u);

    // A 1500-sample block, nearly three times the prepared 512; only its first 512 samples receive
    // the source, and it must still not allocate.
    juce::AudioBuffer<float> longBlock (4, 1500);
    longBlock.clear();
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, longBlock, 10, moveEverything), 0u);
}
