#include "AllocationCounter.h"
#include "DelayTestSupport.h"
#include "delay/NoteValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace
{
const float g6 = gainOf (-6.0f);

juce::String tapID (int tap, const char* suffix) { return HolletAudioProcessor::parameterID (tap, suffix); }

juce::MemoryBlock stateOf (HolletAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The processor's state with some PARAM values replaced by texts.
juce::MemoryBlock stateWithValues (HolletAudioProcessor& processor, const std::map<juce::String, juce::String>& values)
{
    const auto block = stateOf (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto found = values.find (param->getStringAttribute ("id"));
        if (found != values.end())
            param->setAttribute ("value", found->second);
    }
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return edited;
}
} // namespace

TEST (DelayProcessor, DeclaresItsBusesAndItsParametersInHostOrder)
{
    HolletAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "LumoDelay");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "1st Order Output");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);

    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    const auto first = juce::AudioChannelSet::ambisonic (1);
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (first, first)));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (first, juce::AudioChannelSet::ambisonic (2))));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), first)));

    struct Row
    {
        juce::String id, name;
        float start, end, interval, skew, defaultValue;
        juce::String label;
    };
    std::vector<Row> expected { { "dryGain_dB", "Dry gain", -60, 12, 0.1f, 1, 0, "dB" },
                                { "wetGain_dB", "Wet gain", -60, 12, 0.1f, 1, 0, "dB" } };
    for (int i = 0; i < 5; ++i)
    {
        const juce::String n (i + 1);
        const std::vector<Row> tap {
            { tapID (i, "_time"), "Delay " + n + " time", 0, 10000, 0.5f, 0.4f, 50, "ms" },
            { tapID (i, "_syncFactor"), "Delay " + n + " sync factor", 0, 19, 1, 1, 4, "beat" },
            { tapID (i, "_sync"), "Sync " + n, 0, 1, 1, 1, 0, "" },
            { tapID (i, "_dBgain"), "Delay " + n + " gain", -60, 6, 0.1f, 1, -6, "dB" },
            { tapID (i, "_dBfeedback"), "Delay " + n + " feedback", -60, 0, 0.1f, 1, -60, "dB" },
            { tapID (i, "_yaw"), "Delay " + n + " yaw", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, "_pitch"), "Delay " + n + " pitch", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, "_roll"), "Delay " + n + " roll", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, "_bypass"), "Delay " + n + " bypass", 0, 1, 1, 1, i == 0 ? 0.0f : 1.0f, "" },
        };
        expected.insert (expected.end(), tap.begin(), tap.end());
    }

    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 47);
    for (int index = 0; index < 47; ++index)
    {
        const auto& row = expected[(size_t) index];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (p->getLabel(), row.label);
    }

    // The choice-like ones show and accept their choices.
    auto* factor = processor.parameters.getParameter (tapID (0, "_syncFactor"));
    EXPECT_EQ (factor->getCurrentValueAsText(), "1/8");
    EXPECT_EQ (factor->convertFrom0to1 (factor->getValueForText ("3/2")), 13.0f);
    EXPECT_EQ (processor.parameters.getParameter (tapID (1, "_bypass"))->getCurrentValueAsText(), "Bypassed");
    EXPECT_EQ (processor.parameters.getParameter (tapID (1, "_sync"))->getCurrentValueAsText(), "Off");
    EXPECT_EQ (NoteValues::names().size(), (int) NoteValues::beats.size());
}

TEST (DelayProcessor, DefaultInstanceAddsTheFirstTapAt50MsAndMinus6Db)
{
    DelayRig rig (48000.0, 512);
    juce::AudioBuffer<float> buffer (4, 8000);
    buffer.clear();
    for (int c = 0; c < 4; ++c)
        buffer.setSample (c, 0, (float) (c + 1));
    rig.processInBlocks (buffer);

    // Dry at once, then repeats every 2400 samples, each 60 dB lower.
    const std::pair<int, float> response[] = { { 0, 1.0f }, { 2400, g6 }, { 4800, g6 * 0.001f }, { 7200, g6 * 1.0e-6f } };
    for (int c = 0; c < 4; ++c)
    {
        std::vector<float> expected (8000, 0.0f);
        for (const auto& [sample, value] : response)
            expected[(size_t) sample] = value * (float) (c + 1);
        for (int s = 0; s < 8000; ++s)
            ASSERT_NEAR (buffer.getSample (c, s), expected[(size_t) s], 1.0e-6f * std::abs (expected[(size_t) s]))
                << "channel " << c << " sample " << s;
    }
}

TEST (DelayProcessor, SynchronisedTimesFollowTheTempoAndKeepTheLastTimeWithoutOne)
{
    DelayRig rig (44100.0, 512);
    const auto time = tapID (0, "_time");

    struct Row
    {
        const char* what;
        bool hasPlayHead;
        std::optional<double> bpm;
        int factor;
        float ms;
        int echo;
    };
    const Row rows[] = {
        { "1/8 at 120 bpm", true, 120.0, 4, 62.5f, 2756 },
        { "a position without tempo", true, std::nullopt, 4, 62.5f, 2756 },
        { "a tempo of 0", true, 0.0, 4, 62.5f, 2756 },
        { "a negative tempo", true, -120.0, 4, 62.5f, 2756 },
        { "a tempo that is not a number", true, std::nan (""), 4, 62.5f, 2756 },
        { "an infinite tempo", true, std::numeric_limits<double>::infinity(), 4, 62.5f, 2756 },
        { "8 beats at 40 bpm, limited", true, 40.0, 19, 10000.0f, 441000 },
        { "1 beat at 60 bpm", true, 60.0, 12, 1000.0f, 44100 },
        { "no play head", false, 120.0, 4, 1000.0f, 44100 },
    };

    rig.setTap (0, "_sync", 1.0f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        rig.processor.setPlayHead (row.hasPlayHead ? &rig.playHead : nullptr);
        rig.playHead.setBpm (row.bpm);
        rig.setTap (0, "_syncFactor", (float) row.factor);
        rig.processSilence();
        rig.processor.reset(); // empty lines, so that only this row's impulse echoes

        EXPECT_EQ (rig.firstEcho (row.echo + 2 * rig.blockSize), row.echo);
        EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (time) == row.ms; }, 2000)) << rig.get (time);
    }
}

TEST (DelayProcessor, SynchronisedTimeReachesTheParameterOnTheMessageThreadOncePerChange)
{
    DelayRig rig (44100.0, 512);
    rig.playHead.setBpm (120.0);
    const auto time = tapID (0, "_time");
    auto& timeParameter = *rig.processor.parameters.getParameter (time);

    // Records every change of the time parameter and of the state tree, and
    // whether any came on another thread than the message thread.
    struct Watch : juce::AudioProcessorParameter::Listener, juce::ValueTree::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; check(); }
        void parameterGestureChanged (int, bool) override {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { check(); }
        void check()
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread = true;
        }
        std::atomic<int> changes { 0 };
        std::atomic<bool> offMessageThread { false };
    } watch;

    // 1/24 beat at 120 bpm is 20.833 ms, which the parameter's 0.5 ms step
    // cannot hold: it shows 21, the line uses 20.833.
    rig.setTap (0, "_syncFactor", 1.0f);
    rig.setTap (0, "_sync", 1.0f);
    timeParameter.addListener (&watch);
    rig.processor.parameters.state.addListener (&watch);

    const auto runOnAnAudioThread = [&] (int blocks) {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (4, 512);
            for (int i = 0; i < blocks; ++i)
            {
                block.clear();
                rig.process (block);
                std::this_thread::sleep_for (std::chrono::milliseconds (4));
            }
            done = true;
        });
        lumo::test::pumpUntil ([&] { return done.load(); }, 10000);
        audio.join();
        lumo::test::Vst3TestHost::pump (100);
    };

    runOnAnAudioThread (40);
    EXPECT_EQ (rig.get (time), 21.0f);
    EXPECT_EQ (watch.changes, 1);
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (2000), 918);

    rig.playHead.setBpm (100.0); // 25 ms
    runOnAnAudioThread (40);
    EXPECT_EQ (rig.get (time), 25.0f);
    EXPECT_EQ (watch.changes, 2);

    // Off again: the tap goes on with the time the parameter last showed.
    rig.setTap (0, "_sync", 0.0f);
    runOnAnAudioThread (10);
    EXPECT_EQ (watch.changes, 2);
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (2000), 1102);

    EXPECT_FALSE (watch.offMessageThread);
    rig.processor.parameters.state.removeListener (&watch);
    timeParameter.removeListener (&watch);
}

TEST (DelayProcessor, TapRotatedByYaw90TurnsTheWetPathOnly)
{
    DelayRig rig (48000.0, 512);
    rig.setTap (0, "_time", 10.0f); // 480 samples
    rig.setTap (0, "_yaw", 90.0f);
    rig.processSilence(); // the turn ramps in over these blocks

    // Input channel, then the output at the echo: X becomes Y, Y becomes -X.
    const std::pair<int, std::array<float, 4>> cases[] = { { 0, { g6, 0, 0, 0 } },
                                                           { 1, { 0, 0, 0, -g6 } },
                                                           { 2, { 0, 0, g6, 0 } },
                                                           { 3, { 0, g6, 0, 0 } } };
    for (const auto& [input, echo] : cases)
    {
        SCOPED_TRACE (input);
        rig.processor.reset();
        juce::AudioBuffer<float> block (4, 512);
        block.clear();
        block.setSample (input, 0, 1.0f);
        rig.process (block);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_NEAR (block.getSample (c, 0), c == input ? 1.0f : 0.0f, 1.0e-6f); // the dry scene is not turned
            EXPECT_NEAR (block.getSample (c, 480), echo[(size_t) c], 1.0e-6f);
        }
    }
}

TEST (DelayProcessor, BypassedTapsKeepTheirLinesAndLeaveTheDryScene)
{
    DelayRig rig (48000.0, 512);
    rig.setTap (0, "_time", 100.0f); // 4800 samples
    rig.processSilence();
    rig.processor.reset();

    juce::AudioBuffer<float> block (4, 512);
    for (int i = 0; i < 5; ++i)
    {
        block.clear();
        if (i == 0)
            block.setSample (0, 0, 1.0f);
        rig.process (block);
    }

    // All taps bypassed: the output is the dry factor times the input.
    rig.setTap (0, "_bypass", 1.0f);
    rig.set ("dryGain_dB", -60.0f);
    for (int i = 0; i < 12; ++i)
    {
        auto input = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return std::sin (0.01f * (float) (s + c)); });
        block.makeCopyOf (input);
        rig.process (block);
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 512; ++s)
                ASSERT_EQ (block.getSample (c, s), input.getSample (c, s) * gainOf (-60.0f));
    }

    // Active again, the line plays on from where it stopped: the echo is due
    // 4800 - 5 x 512 samples later.
    rig.setTap (0, "_bypass", 0.0f);
    rig.set ("dryGain_dB", 0.0f);
    int echo = -1;
    for (int i = 0; i < 6 && echo < 0; ++i)
    {
        block.clear();
        rig.process (block);
        for (int s = 0; s < 512 && echo < 0; ++s)
            if (block.getSample (0, s) > 0.1f)
                echo = i * 512 + s;
    }
    EXPECT_EQ (echo, 4800 - 5 * 512);
}

TEST (DelayProcessor, BlocksLongerThanPreparedMatchPreparedBlocks)
{
    DelayRig whole (48000.0, 256), pieces (48000.0, 256);
    for (auto* rig : { &whole, &pieces })
    {
        rig->playHead.setBpm (140.0);
        for (int i = 0; i < 5; ++i)
        {
            rig->setTap (i, "_bypass", 0.0f);
            rig->setTap (i, "_time", 3.0f + 9.0f * (float) i);
            rig->setTap (i, "_dBfeedback", -3.0f);
            rig->setTap (i, "_yaw", 30.0f * (float) i);
            rig->setTap (i, "_roll", -20.0f);
        }
        rig->setTap (2, "_sync", 1.0f);
        rig->setTap (2, "_syncFactor", 0.0f);
    }

    juce::Random random (3);
    auto input = lumo::test::makeBuffer (4, 3000, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    auto a = input, b = input;
    whole.process (a); // one block of 3000 samples
    pieces.processInBlocks (b);

    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 3000; ++s)
            ASSERT_NEAR (a.getSample (c, s), b.getSample (c, s), 1.0e-6f) << c << " " << s;
}

TEST (DelayProcessor, ABlockWithoutChannelsLongerThanPreparedStaysInsideTheTapBuffers)
{
    // Every tap runs, so that every line, rotator and buffer sees the block.
    DelayRig rig (48000.0, 256);
    for (int i = 0; i < 5; ++i)
        rig.setTap (i, "_bypass", 0.0f);

    // A block first: a buffer still marked clear is never cleared again.
    rig.processSilence (1);
    juce::AudioBuffer<float> noChannels (0, 4 * 256 + 17);
    rig.process (noChannels);

    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (3000), 2400);
}

TEST (DelayProcessor, NonFiniteInputLeavesNoTrace)
{
    DelayRig rig (48000.0, 512);
    for (int i = 0; i < 5; ++i)
    {
        rig.setTap (i, "_bypass", 0.0f);
        rig.setTap (i, "_time", 1.0f + 4.0f * (float) i);
        rig.setTap (i, "_dBfeedback", 0.0f); // repeats forever
        rig.setTap (i, "_pitch", 45.0f);
    }

    auto bad = lumo::test::makeBuffer (4, 512, [] (int c, int s) {
        if (s % 97 == c)
            return std::nanf ("");
        if (s == 300)
            return std::numeric_limits<float>::infinity();
        return 0.5f;
    });
    rig.process (bad);

    for (int i = 0; i < 100; ++i)
    {
        auto block = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return 0.1f * std::sin (0.02f * (float) (s + 7 * c)); });
        rig.process (block);
        ASSERT_TRUE (allFinite (block)) << "block " << i;
    }
}

TEST (DelayProcessor, StateRoundTripsAndBadBlocksChangeNothing)
{
    DelayRig source;
    source.setTap (2, "_bypass", 0.0f);
    source.setTap (2, "_time", 333.5f);
    source.setTap (2, "_yaw", -45.0f);
    source.setTap (4, "_syncFactor", 17.0f);
    source.set ("wetGain_dB", -12.0f);
    const auto saved = stateOf (source.processor);

    DelayRig target;
    target.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (stateOf (target.processor), saved);
    EXPECT_EQ (target.get (tapID (2, "_time")), 333.5f);
    EXPECT_EQ (target.get (tapID (4, "_syncFactor")), 17.0f);

    // Unreadable blocks and the state of another plug-in of the suite.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("LumoRotateParams"), foreign);
    const juce::MemoryBlock bad[] = { {}, juce::MemoryBlock ("garbage", 7), juce::MemoryBlock (saved.getData(), saved.getSize() / 2), foreign };
    for (const auto& block : bad)
    {
        target.processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (stateOf (target.processor), saved);
    }
}

TEST (DelayProcessor, StoredNonFiniteValuesReadAsDefaultsAndRestoredTimesReachTheLine)
{
    DelayRig rig (48000.0, 512);
    rig.playHead.setBpm (std::nullopt);
    rig.setTap (0, "_sync", 1.0f); // no tempo: the tap keeps its time
    rig.processSilence();

    const auto stored = stateWithValues (rig.processor, { { tapID (0, "_time"), "200" } });
    rig.processor.setStateInformation (stored.getData(), (int) stored.getSize());
    rig.processSilence();
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (12000), 9600);

    const auto nans = stateWithValues (rig.processor, { { tapID (0, "_time"), "nan" },
                                                        { tapID (0, "_syncFactor"), "nan" },
                                                        { tapID (0, "_yaw"), "inf" },
                                                        { "dryGain_dB", "nan" } });
    rig.processor.setStateInformation (nans.getData(), (int) nans.getSize());
    EXPECT_EQ (rig.get (tapID (0, "_time")), 50.0f);
    EXPECT_EQ (rig.get (tapID (0, "_syncFactor")), 4.0f);
    EXPECT_EQ (rig.get (tapID (0, "_yaw")), 0.0f);
    EXPECT_EQ (rig.get ("dryGain_dB"), 0.0f);

    rig.processSilence();
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (3000), 2400);
}

TEST (DelayProcessor, ProcessBlockDoesNotAllocateWhileEveryParameterMoves)
{
    DelayRig rig (48000.0, 512);
    rig.playHead.setBpm (128.0);
    auto& parameters = rig.processor.getParameters();

    const auto moveEverything = [&] (juce::AudioBuffer<float>& buffer, int block) {
        for (int index = 0; index < parameters.size(); ++index)
            parameters[index]->setValueNotifyingHost ((float) ((index * 7 + block * 3) % 11) / 10.0f);
        // Keep taps active and some synchronised, whatever the sweep set.
        for (int i = 0; i < 5; ++i)
        {
            rig.setTap (i, "_bypass", i == 4 && block % 2 == 1 ? 1.0f : 0.0f);
            rig.setTap (i, "_sync", i % 2 == 0 ? 1.0f : 0.0f);
        }
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                buffer.setSample (c, s, std::sin (0.05f * (float) (s + block + c)));
    };

    juce::AudioBuffer<float> block (4, 512);
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, block, 30, moveEverything), 0u);

    juce::AudioBuffer<float> longer (4, 1500); // longer than prepared
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, longer, 10, moveEverything), 0u);
}
