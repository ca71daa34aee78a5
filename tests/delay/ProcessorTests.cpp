/*
 * Checks the delay plug-in's processor through a DelayRig: the parameter list hosts see, the
 * impulse response of the default instance, tempo-synchronised tap times and the thread they are
 * published on, state saving and restoring with bad or non-finite input, bit-exact agreement with
 * a bare DelayEngine, and audio-thread behaviour (no allocation, resident buffers after a
 * re-prepare). Several tests depend on their row order, because a tap keeps its last time when a
 * row gives it no usable tempo. The two helpers in the anonymous namespace produce state blocks
 * that setStateInformation can read back.
 */
#include "AllocationCounter.h"
#include "DelayTestSupport.h"
#include "TestHelpers.h"
#include "delay/NoteValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace
{
// The linear factor the echoes are expected to carry at a tap's -6 dB default gain.
const float g6 = gainOf (-6.0f);

juce::String tapID (int tap, Tap parameter) { return DelayParameterIDs::forTap (tap, parameter); }

// The state block exactly as a host would store it.
juce::MemoryBlock stateOf (HolletAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The processor's state with some PARAM values replaced by texts.
juce::MemoryBlock stateWithValues (HolletAudioProcessor& processor, const std::map<juce::String, juce::String>& values)
{
    // Starts from the live state, so every PARAM not named in the map keeps the processor's
    // current value.
    const auto block = stateOf (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        // Map keys that match no PARAM id are ignored and add nothing to the state.
        const auto found = values.find (param->getStringAttribute ("id"));
        if (found != values.end())
            param->setAttribute ("value", found->second);
    }
    juce::MemoryBlock edited;
    // Re-encodes the edited XML in the binary form that getXmlFromBinary reads, so
    // setStateInformation takes it like a host-saved block.
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return edited;
}
} // namespace

// Pins what hosts see: names, buses, supported layouts, and each parameter's index, ID, name,
// range, default and label.
TEST (DelayProcessor, DeclaresItsBusesAndItsParametersInHostOrder)
{
    HolletAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "LumoDelay");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "1st Order Output");
    // Zero tail even though the taps have feedback.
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
    // Only first-order ambisonics on both sides is accepted; plain stereo, a second-order output
    // and a disabled input are all refused.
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
    // Built in host order: the two global gains first, then nine rows per tap, so index 2 + 9 *
    // tap + k is the tap's k-th row.
    std::vector<Row> expected { { DelayParameterIDs::dryGain, "Dry gain", -60, 12, 0.1f, 1, 0, "dB" },
                                { DelayParameterIDs::wetGain, "Wet gain", -60, 12, 0.1f, 1, 0, "dB" } };
    for (int i = 0; i < 5; ++i)
    {
        const juce::String n (i + 1);
        // The time range has a 0.4 skew; the sync factor is an index from 0 to 19 into the note
        // values, and its default of 4 reads as 1/8.
        const std::vector<Row> tap {
            { tapID (i, Tap::time), "Delay " + n + " time", 0, 10000, 0.5f, 0.4f, 50, "ms" },
            { tapID (i, Tap::syncFactor), "Delay " + n + " sync factor", 0, 19, 1, 1, 4, "beat" },
            { tapID (i, Tap::sync), "Sync " + n, 0, 1, 1, 1, 0, "" },
            { tapID (i, Tap::gain), "Delay " + n + " gain", -60, 6, 0.1f, 1, -6, "dB" },
            { tapID (i, Tap::feedback), "Delay " + n + " feedback", -60, 0, 0.1f, 1, -60, "dB" },
            { tapID (i, Tap::yaw), "Delay " + n + " yaw", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, Tap::pitch), "Delay " + n + " pitch", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, Tap::roll), "Delay " + n + " roll", -180, 180, 1, 1, 0, "deg" },
            { tapID (i, Tap::bypass), "Delay " + n + " bypass", 0, 1, 1, 1, i == 0 ? 0.0f : 1.0f, "" },
        };
        expected.insert (expected.end(), tap.begin(), tap.end());
    }

    const auto& parameters = processor.getParameters();
    // 2 global parameters plus 5 taps of 9 each make 47.
    ASSERT_EQ (parameters.size(), 47);
    for (int index = 0; index < 47; ++index)
    {
        const auto& row = expected[(size_t) index];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p->getParameterID(), row.id);
        // A length of 100 is long enough for getName not to shorten any of these names.
        EXPECT_EQ (p->getName (100), row.name);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, row.skew);
        // The default is stored normalised, so it is converted back into the parameter's own units
        // before comparing.
        EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (p->getLabel(), row.label);
    }

    // The choice-like ones show and accept their choices.
    auto* factor = processor.getValueTreeState().getParameter (tapID (0, Tap::syncFactor));
    EXPECT_EQ (factor->getCurrentValueAsText(), "1/8");
    // Text input maps a note name to its index: "3/2" selects index 13.
    EXPECT_EQ (factor->convertFrom0to1 (factor->getValueForText ("3/2")), 13.0f);
    EXPECT_EQ (processor.getValueTreeState().getParameter (tapID (1, Tap::bypass))->getCurrentValueAsText(), "Bypassed");
    EXPECT_EQ (processor.getValueTreeState().getParameter (tapID (1, Tap::sync))->getCurrentValueAsText(), "Off");
    EXPECT_EQ (NoteValues::names().size(), (int) NoteValues::beats.size());
}

// With only tap 0 active at 50 ms and a -60 dB feedback default, an impulse comes back every 2400
// samples at 48 kHz, each repeat 0.001 times the one before.
TEST (DelayProcessor, DefaultInstanceAddsTheFirstTapAt50MsAndMinus6Db)
{
    DelayRig rig (48000.0, 512);
    // 8000 samples hold the echoes at 2400, 4800 and 7200 and nothing after them.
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

// Rows run in order and share one rig: a row without a usable tempo expects the time the previous
// row left. 1/8 beat at 120 bpm is 62.5 ms, or 2756 samples at 44.1 kHz; 8 beats at 40 bpm is
// 12000 ms, held at the 10000 ms maximum.
TEST (DelayProcessor, SynchronisedTimesFollowTheTempoAndKeepTheLastTimeWithoutOne)
{
    DelayRig rig (44100.0, 512);
    const auto time = tapID (0, Tap::time);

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

    rig.setTap (0, Tap::sync, 1.0f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A null play head is the last row: the tap keeps the 1000 ms set by the 60 bpm row.
        rig.processor.setPlayHead (row.hasPlayHead ? &rig.playHead : nullptr);
        rig.playHead.setBpm (row.bpm);
        rig.setTap (0, Tap::syncFactor, (float) row.factor);
        // The processor reads the tempo while processing, so it needs these blocks before the time
        // changes.
        rig.processSilence();
        rig.processor.reset(); // empty lines, so that only this row's impulse echoes

        // The search window covers the expected echo plus two blocks.
        EXPECT_EQ (rig.firstEcho (row.echo + 2 * rig.blockSize), row.echo);
        // The parameter shows the synchronised time only after queued messages run, so it is
        // polled for up to 2000 while the message thread is pumped.
        EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (time) == row.ms; }, 2000)) << rig.get (time);
    }
}

// Processes on a separate thread while the main thread pumps messages, checking that the time
// parameter changes once per new tempo and only ever on the message thread.
TEST (DelayProcessor, SynchronisedTimeReachesTheParameterOnTheMessageThreadOncePerChange)
{
    DelayRig rig (44100.0, 512);
    rig.playHead.setBpm (120.0);
    const auto time = tapID (0, Tap::time);
    auto& timeParameter = *rig.processor.getValueTreeState().getParameter (time);

    // Records every change of the time parameter and of the state tree, and
    // whether any came on another thread than the message thread.
    struct Watch : juce::AudioProcessorParameter::Listener, juce::ValueTree::Listener
    {
        // Counts value changes; a second change for the same tempo would mean the audio thread
        // republishes on every block.
        void parameterValueChanged (int, float) override { ++changes; check(); }
        void parameterGestureChanged (int, bool) override {}
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { check(); }
        void check()
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                offMessageThread = true;
        }
        // Atomic because the callbacks may arrive on the audio thread, which is exactly what
        // check() looks for.
        std::atomic<int> changes { 0 };
        std::atomic<bool> offMessageThread { false };
    } watch;

    // 1/24 beat at 120 bpm is 20.833 ms, which the parameter's 0.5 ms step
    // cannot hold: it shows 21, the line uses 20.833.
    rig.setTap (0, Tap::syncFactor, 1.0f);
    rig.setTap (0, Tap::sync, 1.0f);
    timeParameter.addListener (&watch);
    rig.processor.getValueTreeState().state.addListener (&watch);

    // Each block sleeps 4 ms so that the message thread, pumped below, runs while the audio is
    // still processing.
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
        // Pumps up to 10000 until the audio thread is done, then pumps once more so updates posted
        // by its last blocks are delivered.
        lumo::test::pumpUntil ([&] { return done.load(); }, 10000);
        audio.join();
        lumo::test::Vst3TestHost::pump (100);
    };

    runOnAnAudioThread (40);
    // 20.833 ms rounded to the 0.5 ms step shows as 21.
    EXPECT_EQ (rig.get (time), 21.0f);
    // One change across 40 blocks at an unchanged tempo.
    EXPECT_EQ (watch.changes, 1);
    rig.processor.reset();
    // 20.833 ms at 44.1 kHz is 918.75 samples, so the echo at 918 shows the line kept the
    // unrounded time; 21 ms would give 926.
    EXPECT_EQ (rig.firstEcho (2000), 918);

    rig.playHead.setBpm (100.0); // 25 ms
    runOnAnAudioThread (40);
    EXPECT_EQ (rig.get (time), 25.0f);
    // 1/24 beat at 100 bpm is 25 ms, which the step holds exactly.
    EXPECT_EQ (watch.changes, 2);

    // Off again: the tap goes on with the time the parameter last showed.
    rig.setTap (0, Tap::sync, 0.0f);
    runOnAnAudioThread (10);
    // Turning sync off writes nothing to the parameter.
    EXPECT_EQ (watch.changes, 2);
    rig.processor.reset();
    // The line now follows the parameter: 25 ms is 1102.5 samples, giving 1102.
    EXPECT_EQ (rig.firstEcho (2000), 1102);

    // Across all three runs, no listener callback came off the message thread.
    EXPECT_FALSE (watch.offMessageThread);
    rig.processor.getValueTreeState().state.removeListener (&watch);
    timeParameter.removeListener (&watch);
}

// The host may tear its side down once it has released the processor: a
// synchronised time waits, and reaches the parameter (and the host) after the
// next prepare.
TEST (DelayProcessor, ASynchronisedTimeWaitsWhileReleasedForTheNextPrepare)
{
    DelayRig rig (44100.0, 512);
    rig.playHead.setBpm (120.0);
    const auto time = tapID (0, Tap::time);
    rig.setTap (0, Tap::syncFactor, 1.0f);
    rig.setTap (0, Tap::sync, 1.0f);
    // Counts the changes the host side receives.
    const lumo::test::HostSideListener host (rig.processor);

    rig.processSilence(); // the last blocks before the release synchronise the tap
    rig.processor.releaseResources();
    lumo::test::Vst3TestHost::pump (200);
    // While released, the parameter still shows its 50 ms default and the host has heard nothing.
    EXPECT_EQ (rig.get (time), 50.0f);
    EXPECT_EQ (host.changes(), 0);

    // The pending 21 ms is published after this prepare, and the host hears it once.
    rig.processor.prepareToPlay (44100.0, 512);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.get (time) == 21.0f; }));
    EXPECT_EQ (host.changes(), 1);
}

// Builds Settings from the processor's parameters read back, so any quantisation is the same on
// both sides.
TEST (DelayProcessor, HandsItsParametersToTheEngine)
{
    // Every parameter off its default, two taps bypassed: the processor's
    // output is an engine's given the same settings, bit for bit.
    DelayRig rig (48000.0, 512);
    rig.set (DelayParameterIDs::dryGain, -3.3f);
    rig.set (DelayParameterIDs::wetGain, -7.1f);
    for (int i = 0; i < 5; ++i)
    {
        // Taps 1 and 3 are bypassed; taps 0, 2 and 4 run with times of 5, 19 and 33 ms.
        rig.setTap (i, Tap::bypass, i % 2 == 1 ? 1.0f : 0.0f);
        rig.setTap (i, Tap::time, 5.0f + 7.0f * (float) i);
        rig.setTap (i, Tap::gain, -1.5f * (float) i);
        rig.setTap (i, Tap::feedback, -4.0f - (float) i);
        rig.setTap (i, Tap::yaw, 20.0f * (float) i - 50.0f);
        rig.setTap (i, Tap::pitch, -10.0f * (float) i);
        rig.setTap (i, Tap::roll, 33.0f);
    }

    DelayEngine::Settings settings;
    settings.dryGain = gainOf (rig.get (DelayParameterIDs::dryGain));
    settings.wetGain = gainOf (rig.get (DelayParameterIDs::wetGain));
    for (int i = 0; i < 5; ++i)
    {
        auto& tap = settings.taps[(size_t) i];
        // A bypass value of 0 marks the tap active.
        tap.active = rig.get (tapID (i, Tap::bypass)) == 0.0f;
        tap.timeMs = rig.get (tapID (i, Tap::time));
        tap.gainDb = rig.get (tapID (i, Tap::gain));
        tap.feedbackDb = rig.get (tapID (i, Tap::feedback));
        tap.yaw = rig.get (tapID (i, Tap::yaw));
        tap.pitch = rig.get (tapID (i, Tap::pitch));
        tap.roll = rig.get (tapID (i, Tap::roll));
    }
    DelayEngine engine;
    // Prepared at the same rate and block size, with the four first-order channels.
    engine.prepare ({ 48000.0, 512, 4 });

    // A fixed seed gives the same input on every run.
    juce::Random random (5);
    const auto input = lumo::test::makeBuffer (4, 3000, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    auto output = input, expected = input;
    rig.processInBlocks (output);
    // The rig splits the input into its blocks while the engine takes all 3000 samples in one
    // call, and the results must still agree bit for bit.
    engine.process (expected, settings);

    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 3000; ++s)
            ASSERT_EQ (output.getSample (c, s), expected.getSample (c, s)) << c << " " << s;
    // The processor reports first order as its current order.
    EXPECT_EQ (rig.processor.readings().currentOrder.load(), 1);
}

// One 3000-sample block against 256-sample blocks at a 256-sample prepare; tap 2 is synchronised
// at 140 bpm so the tempo path also sees the long block.
TEST (DelayProcessor, BlocksLongerThanPreparedMatchPreparedBlocks)
{
    DelayRig whole (48000.0, 256), pieces (48000.0, 256);
    for (auto* rig : { &whole, &pieces })
    {
        rig->playHead.setBpm (140.0);
        for (int i = 0; i < 5; ++i)
        {
            rig->setTap (i, Tap::bypass, 0.0f);
            rig->setTap (i, Tap::time, 3.0f + 9.0f * (float) i);
            rig->setTap (i, Tap::feedback, -3.0f);
            rig->setTap (i, Tap::yaw, 30.0f * (float) i);
            rig->setTap (i, Tap::roll, -20.0f);
        }
        rig->setTap (2, Tap::sync, 1.0f);
        rig->setTap (2, Tap::syncFactor, 0.0f);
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

// The empty block is 4 * 256 + 17 = 1041 samples, longer than prepared, with no channels to write
// into.
TEST (DelayProcessor, ABlockWithoutChannelsLongerThanPreparedStaysInsideTheTapBuffers)
{
    // Every tap runs, so that every line, rotator and buffer sees the block.
    DelayRig rig (48000.0, 256);
    for (int i = 0; i < 5; ++i)
        rig.setTap (i, Tap::bypass, 0.0f);

    // A block first: a buffer still marked clear is never cleared again.
    rig.processSilence (1);
    juce::AudioBuffer<float> noChannels (0, 4 * 256 + 17);
    rig.process (noChannels);

    // Each tap's default 50 ms is 2400 samples at 48 kHz, so an echo there shows the lines came
    // through the empty block undamaged.
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (3000), 2400);
}

// Round-trips a non-default state, then feeds four bad blocks and expects each to leave the state
// byte for byte as it was.
TEST (DelayProcessor, StateRoundTripsAndBadBlocksChangeNothing)
{
    DelayRig source;
    source.setTap (2, Tap::bypass, 0.0f);
    source.setTap (2, Tap::time, 333.5f);
    source.setTap (2, Tap::yaw, -45.0f);
    source.setTap (4, Tap::syncFactor, 17.0f);
    source.set (DelayParameterIDs::wetGain, -12.0f);
    const auto saved = stateOf (source.processor);

    DelayRig target;
    target.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // The restored state is byte-identical to the saved one, not merely equal in value.
    EXPECT_EQ (stateOf (target.processor), saved);
    EXPECT_EQ (target.get (tapID (2, Tap::time)), 333.5f);
    EXPECT_EQ (target.get (tapID (4, Tap::syncFactor)), 17.0f);

    // Unreadable blocks and the state of another plug-in of the suite.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("LumoRotateParams"), foreign);
    // An empty block, seven bytes of text, a copy cut off halfway, and a well-formed XML state
    // whose root tag belongs to another plug-in.
    const juce::MemoryBlock bad[] = { {}, juce::MemoryBlock ("garbage", 7), juce::MemoryBlock (saved.getData(), saved.getSize() / 2), foreign };
    for (const auto& block : bad)
    {
        target.processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (stateOf (target.processor), saved);
    }
}

// With sync on and no tempo, a restored time must still reach the delay line, and stored NaN or
// infinity must fall back to each parameter's default.
TEST (DelayProcessor, StoredNonFiniteValuesReadAsDefaultsAndRestoredTimesReachTheLine)
{
    DelayRig rig (48000.0, 512);
    rig.playHead.setBpm (std::nullopt);
    rig.setTap (0, Tap::sync, 1.0f); // no tempo: the tap keeps its time
    rig.processSilence();

    // 200 ms at 48 kHz is 9600 samples.
    const auto stored = stateWithValues (rig.processor, { { tapID (0, Tap::time), "200" } });
    rig.processor.setStateInformation (stored.getData(), (int) stored.getSize());
    // A block is processed so the restored time reaches the line even though the tap is
    // synchronised.
    rig.processSilence();
    rig.processor.reset();
    EXPECT_EQ (rig.firstEcho (12000), 9600);

    const auto nans = stateWithValues (rig.processor, { { tapID (0, Tap::time), "nan" },
                                                        { tapID (0, Tap::syncFactor), "nan" },
                                                        { tapID (0, Tap::yaw), "inf" },
                                                        { DelayParameterIDs::dryGain, "nan" } });
    rig.processor.setStateInformation (nans.getData(), (int) nans.getSize());
    // Each non-finite value reads as its parameter's default: 50 ms, index 4 (1/8), 0 degrees and
    // 0 dB.
    EXPECT_EQ (rig.get (tapID (0, Tap::time)), 50.0f);
    EXPECT_EQ (rig.get (tapID (0, Tap::syncFactor)), 4.0f);
    EXPECT_EQ (rig.get (tapID (0, Tap::yaw)), 0.0f);
    EXPECT_EQ (rig.get (DelayParameterIDs::dryGain), 0.0f);

    rig.processSilence();
    rig.processor.reset();
    // The default 50 ms is back on the line: 2400 samples.
    EXPECT_EQ (rig.firstEcho (3000), 2400);
}

// Every block moves every parameter and toggles bypass and sync, and the audio thread must
// allocate nothing after the first block.
TEST (DelayProcessor, ProcessBlockDoesNotAllocateWhileEveryParameterMoves)
{
    DelayRig rig (48000.0, 512);
    rig.playHead.setBpm (128.0);
    auto& parameters = rig.processor.getParameters();

    // Each parameter's normalised value ((index * 7 + block * 3) % 11) / 10 changes from block to
    // block; index 0 in block 1 gets 0.3.
    const auto moveEverything = [&] (juce::AudioBuffer<float>& buffer, int block) {
        for (int index = 0; index < parameters.size(); ++index)
            parameters[index]->setValueNotifyingHost ((float) ((index * 7 + block * 3) % 11) / 10.0f);
        // Keep taps active and some synchronised, whatever the sweep set.
        for (int i = 0; i < 5; ++i)
        {
            // Tap 4 is bypassed on odd blocks and active on even ones, so a tap is switched on and
            // off throughout.
            rig.setTap (i, Tap::bypass, i == 4 && block % 2 == 1 ? 1.0f : 0.0f);
            rig.setTap (i, Tap::sync, i % 2 == 0 ? 1.0f : 0.0f);
        }
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                buffer.setSample (c, s, std::sin (0.05f * (float) (s + block + c)));
    };

    juce::AudioBuffer<float> block (4, 512);
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, block, 30, moveEverything), 0u);

    // Blocks of 1500 at a 512 prepare run through the same zero-allocation check.
    juce::AudioBuffer<float> longer (4, 1500); // longer than prepared
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (rig.processor, longer, 10, moveEverything), 0u);
}

// A host that changes the rate or block size releases and prepares again; the
// lines it then sizes must be resident before the first block, or the audio
// thread faults in up to hundreds of MB over its first seconds.
TEST (DelayProcessor, EveryBufferIsResidentWhenARePrepareReturns)
{
    // Each case is a rate and block size before and after a host's re-prepare.
    struct Setting
    {
        double rate;
        int block;
    };
    const struct
    {
        Setting before, after;
    } cases[] = {
        { { 44100.0, 256 }, { 48000.0, 256 } },  // a higher rate
        { { 48000.0, 512 }, { 48000.0, 256 } },  // a smaller block
        { { 192000.0, 512 }, { 384000.0, 512 } }, // the highest rate
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.before.rate) + "/" + juce::String (c.before.block) + " -> "
                      + juce::String (c.after.rate) + "/" + juce::String (c.after.block));
        DelayRig rig (c.before.rate, c.before.block);
        for (int i = 0; i < HolletAudioProcessor::numDelays; ++i)
        {
            rig.setTap (i, Tap::bypass, 0.0f);
            // Every tap active at the longest delay, so the lines are written across their whole
            // length.
            rig.setTap (i, Tap::time, HolletAudioProcessor::maxDelayMs);
        }
        rig.processSilence (4);

        // As a VST3 host goes: stop processing (JUCE's wrapper resets), deactivate, prepare anew.
        rig.processor.reset();
        rig.processor.releaseResources();
        rig.processor.prepareToPlay (c.after.rate, c.after.block);

        // The lines sized as before: one block plus the longest delay at the new rate.
        const auto lineLength = c.after.block + (int) std::ceil (c.after.rate * 10.0);
        int buffers = 0;
        // The first numDelays buffers visited are the delay lines; only their lengths are checked,
        // but residency is checked for every buffer.
        rig.processor.getEngine().forEachBuffer ([&] (const juce::AudioBuffer<float>& buffer) {
            EXPECT_EQ (lumo::test::nonResidentPages (buffer), 0) << "buffer " << buffers;
            if (buffers < HolletAudioProcessor::numDelays)
            {
                EXPECT_EQ (buffer.getNumSamples(), lineLength) << "line " << buffers;
            }
            ++buffers;
        });
        // Two more buffers besides one line per tap.
        EXPECT_EQ (buffers, HolletAudioProcessor::numDelays + 2);
    }
}
