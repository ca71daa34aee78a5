/*
 * Drives the decoder's processor as a host would and checks what a host sees: its saved state, bus
 * layouts, method texts, reported latency, HRTF set loading, starting gain and audio-thread
 * allocations. Most tests build a processor, set parameters through setParameter and push audio
 * through the shared process and impulseResponseWhen helpers. Latency reports and new filters
 * reach their destination asynchronously, so those tests pump the message loop with
 * Vst3TestHost::pumpUntil until the expected value appears or the time-out passes. The allocation
 * tests count heap use only around audio-thread calls, after any set-up has run.
 */
#include "AllocationCounter.h"
#include "BufferHelpers.h"
#include "DecoderTestSupport.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"

#include <gmock/gmock.h>

#include <cmath>
#include <thread>

using namespace decodertest;
using lumo::test::Vst3TestHost;

namespace
{
// A processor prepared as a host prepares it.
struct Prepared
{
    // Tests that process audio build on this, so that prepareToPlay has set the processor up for
    // the rate and block size before any block arrives.
    explicit Prepared (double rate = 48000.0, int block = 512)
    {
        processor.prepareToPlay (rate, block);
    }
    MorvaneAudioProcessor processor;
};
} // namespace

TEST (DecoderProcessor, FreshStateHoldsParametersAndProperties)
{
    MorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "LumoMonitor");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Stereo Output");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // There is one program only, so an index past it gives empty text.
    EXPECT_EQ (processor.getProgramName (3), "");

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // getXmlFromBinary reads the form that getStateInformation writes; a null result would mean
    // the block is not in that form, and the assertion stops the test before the pointer is used.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "LumoMonitorParams");
    EXPECT_EQ (xml->getStringAttribute ("defaultHRTF"), "1");
    EXPECT_EQ (xml->getStringAttribute ("customHRTFPath"), "");
    EXPECT_EQ (xml->getStringAttribute ("currentHRTF"), "Google Resonance (YouTube360)");

    // Collecting the PARAM children into a map makes the check independent of their order, and the
    // equality demands exactly these two parameters: method 3 and gain 0 dB.
    std::map<juce::String, double> params;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        params[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    EXPECT_EQ (params, (std::map<juce::String, double> { { DecoderParameterIDs::method, 3.0 }, { DecoderParameterIDs::gain, 0.0 } }));
}

TEST (DecoderProcessor, StateRoundTripsAndRejectsForeignBlocks)
{
    MorvaneAudioProcessor first, second;
    setParameter (first, DecoderParameterIDs::method, 1.0f);
    setParameter (first, DecoderParameterIDs::gain, -12.5f);
    first.stateProperties().set (DecoderStateKeys::currentHRTF, "Mine");
    first.stateProperties().set (DecoderStateKeys::customHRTFPath, "/somewhere/Mine.sofa");

    juce::MemoryBlock state;
    first.getStateInformation (state);

    // A snapshot of second's default state, taken before any bad block is tried, so that each
    // rejected restore can be compared with it.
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
    // Three kinds of rejected block: well-formed XML whose tag belongs to another plug-in,
    // arbitrary bytes, and the first 8 bytes of a genuine state, cut short.
    for (const auto& bad : { foreign, juce::MemoryBlock (garbage, sizeof (garbage)), juce::MemoryBlock (state.getData(), 8) })
    {
        second.setStateInformation (bad.getData(), (int) bad.getSize());
        juce::MemoryBlock now;
        second.getStateInformation (now);
        // The whole saved block must match byte for byte, so no parameter or property may change.
        EXPECT_EQ (now, untouched);
    }

    second.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (second.getValueTreeState().getRawParameterValue (DecoderParameterIDs::method)->load(), 1.0f);
    // Gain is checked with a tolerance rather than exactly.
    EXPECT_NEAR (second.getValueTreeState().getRawParameterValue (DecoderParameterIDs::gain)->load(), -12.5f, 1e-4f);
    EXPECT_EQ (second.stateProperties().get (DecoderStateKeys::currentHRTF).toString(), "Mine");
    EXPECT_EQ (second.stateProperties().get (DecoderStateKeys::customHRTFPath).toString(), "/somewhere/Mine.sofa");
    // first never set defaultHRTF, so it arrives with its default value of "1".
    EXPECT_EQ (second.stateProperties().get (DecoderStateKeys::defaultHRTF).toString(), "1");
}

// A stored "nan" used to reach the parameters as it stood: an empty method
// text, "nan" dB, NaN saved again and cast to an int on the audio thread.
TEST (DecoderProcessor, NonFiniteStoredValuesFallBackToDefaults)
{
    // A genuine state is saved first, then its PARAM values are overwritten with text that parses
    // to non-finite numbers: "nan" for the method and "-inf" for the gain.
    MorvaneAudioProcessor source;
    setParameter (source, DecoderParameterIDs::method, 1.0f);
    setParameter (source, DecoderParameterIDs::gain, -20.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        param->setAttribute ("value", param->getStringAttribute ("id") == DecoderParameterIDs::method ? "nan" : "-inf");
    // An attribute the processor does not know must survive the restore into stateProperties.
    xml->setAttribute ("somethingNewer", "kept");
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    MorvaneAudioProcessor processor;
    processor.setStateInformation (edited.getData(), (int) edited.getSize());
    auto* method = processor.getValueTreeState().getParameter (DecoderParameterIDs::method);
    auto* gain = processor.getValueTreeState().getParameter (DecoderParameterIDs::gain);
    // Both parameters fall back to their defaults: method 3 reads "Binaural" and gain reads "0.0"
    // dB.
    EXPECT_EQ (method->getCurrentValueAsText(), "Binaural");
    EXPECT_EQ (gain->getCurrentValueAsText(), "0.0");
    EXPECT_EQ (processor.stateProperties().get ("somethingNewer").toString(), "kept");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    std::map<juce::String, double> values;
    for (auto* param : savedXml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    // Saving again writes the default numbers, so no NaN reaches a later session.
    EXPECT_EQ (values, (std::map<juce::String, double> { { DecoderParameterIDs::method, 3.0 }, { DecoderParameterIDs::gain, 0.0 } }));

    // The restored method must also work on the audio thread, giving finite and audible output.
    processor.prepareToPlay (48000.0, 256);
    const auto out = process (processor, encodedNoise (0.0f, 0.0f, 512), 256);
    EXPECT_TRUE (lumo::test::allFinite (out));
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
    // Only first-order ambisonic in with stereo out is accepted; every other case changes one side
    // of that pair.
    const Case cases[] = {
        { ambi, juce::AudioChannelSet::stereo(), true },
        { ambi, ambi, false }, // only in the two hosts that allow it
        { ambi, juce::AudioChannelSet::mono(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::discreteChannels (4), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };
    // Each case becomes a layout of one input bus and one output bus.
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
    // 3.7 names Binaural like 3, so values from 3 up to just below 4 select it; 4 and -1 lie
    // outside 0 to 3 and give empty text.
    const std::pair<float, const char*> cases[] = { { 0.0f, "Stereo Decode" }, { 1.0f, "UHJ Super Stereo (IIR)" },
                                                     { 2.0f, "UHJ Super Stereo (FIR)" }, { 3.0f, "Binaural" },
                                                     { 3.7f, "Binaural" }, { 4.0f, "" }, { -1.0f, "" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (MorvaneAudioProcessor::methodToText (value, 100), text) << value;

    MorvaneAudioProcessor processor;
    auto* method = processor.getValueTreeState().getParameter (DecoderParameterIDs::method);
    EXPECT_EQ (method->getName (100), "Conversion Method");
    // getText takes a normalised value, so the raw method 0 is converted to the 0 to 1 range
    // first.
    EXPECT_EQ (method->getText (method->convertTo0to1 (0.0f), 100), "Stereo Decode");
    EXPECT_EQ (processor.getValueTreeState().getParameter (DecoderParameterIDs::gain)->getLabel(), "dB");
}

// The FIR method reports the FIR network's delay, also at a rate that has no
// kernel files of its own.
TEST (DecoderProcessor, LatencyFollowsTheFirMethod)
{
    for (double rate : { 192000.0, 32000.0 })
    {
        Prepared other (rate, 256);
        setParameter (other.processor, DecoderParameterIDs::method, 2.0f);
        // Here reset alone, with no pumping of the message loop, brings the reported latency to
        // 128 at either rate.
        other.processor.reset();
        EXPECT_EQ (other.processor.getLatencySamples(), 128) << rate;
    }

    Prepared p;
    auto& processor = p.processor;
    setParameter (processor, DecoderParameterIDs::method, 2.0f);
    processor.reset();
    EXPECT_EQ (processor.getLatencySamples(), 128);

    // Each round switches away from FIR and back; a block is processed after each switch so that
    // the audio thread sees the new method, then the loop is pumped for up to 2000 ms until the
    // report arrives.
    for (int method : { 1, 0, 3 })
    {
        setParameter (processor, DecoderParameterIDs::method, (float) method);
        process (processor, impulseOn (0, 64), 64);
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.getLatencySamples() == 0; }, 2000)) << method;
        // readings().currentMethod holds the method that the last processed block used.
        EXPECT_EQ (processor.readings().currentMethod.load(), decodingMethodFromValue ((float) method));
        setParameter (processor, DecoderParameterIDs::method, 2.0f);
        process (processor, impulseOn (0, 64), 64);
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.getLatencySamples() == 128; }, 2000)) << method;
    }
}

// Reporting a latency makes a host's wrapper post messages (a lock and an
// allocation): a method automated on the audio thread is reported from the
// message thread.
TEST (DecoderProcessor, LatencyIsReportedFromTheMessageThread)
{
    // Counts latency notifications by the thread they arrive on; the counters are atomic because
    // notifications may come from any thread.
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
        setParameter (p.processor, DecoderParameterIDs::method, (float) method);
        // A separate thread stands in for the audio thread; joining it before pumping ensures the
        // whole block has been processed first.
        std::thread audio ([&p] { process (p.processor, impulseOn (0, 256), 64); });
        audio.join();
        EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return p.processor.getLatencySamples() == (method == 2 ? 128 : 0); }, 2000))
            << method;
    }
    EXPECT_EQ (listener.elsewhere.load(), 0);
    // Starting from the default method 3 (latency 0), the methods 2, 1, 2 change the latency three
    // times (0 to 128, to 0, to 128), and all three reports must come from the message thread.
    EXPECT_EQ (listener.onMessageThread.load(), 3);
    p.processor.juce::AudioProcessor::removeListener (&listener);
}

// A host tears its side down once releaseResources returns: a latency report
// of the message-thread writer under way (the host's side still taking it in)
// ends first.
TEST (DecoderProcessor, ReleaseWaitsForTheWritersReportUnderWay)
{
    // Stands in for a host that takes its time: it blocks inside the message-thread latency report
    // until a release has begun, then sleeps 20 ms before setting reported, so a release that
    // returned without waiting would find reported still false.
    struct SlowHost final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! details.latencyChanged || ! juce::MessageManager::existsAndIsCurrentThread())
                return;
            reporting = true;
            while (! releasing)
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            reported = true;
        }
        std::atomic<bool> reporting { false }, releasing { false }, reported { false };
    } host;

    Prepared p;
    p.processor.juce::AudioProcessor::addListener (&host);
    setParameter (p.processor, DecoderParameterIDs::method, 2.0f); // while prepared, left to the writer

    bool reportedFirst = false;
    std::atomic<bool> done { false };
    // This thread waits until the report is under way, then releases and records whether the
    // report had finished by the time releaseResources returned.
    std::thread hostThread ([&] {
        while (! host.reporting)
            std::this_thread::yield();
        host.releasing = true;
        p.processor.releaseResources();
        reportedFirst = host.reported;
        done = true;
    });
    // The test thread pumps the message loop here, which delivers the latency report the host
    // thread is waiting on; the time-out of 5000 ms keeps a hang from blocking the run.
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return done.load(); }, 5000));
    hostThread.join();
    EXPECT_TRUE (reportedFirst);
    // The released processor still reports the FIR latency of 128.
    EXPECT_EQ (p.processor.getLatencySamples(), 128);
    p.processor.juce::AudioProcessor::removeListener (&host);
}

// A state restored into a prepared decoder loads the HRTF set it names, and
// only when another is loaded: the set's file may go, restoring the loaded
// set again reads nothing. Restored before the first preparation, it leaves
// the loading to that preparation. A set the computer lacks plays silence,
// and the editor is told.
TEST (DecoderProcessor, RestoredStateLoadsItsHrtfSetWhenItChanges)
{
    const juce::String set ("Restored once");
    // A user set of order 1 at 48 kHz: four channels of two samples each.
    writeWav (HrtfSets::userFilterFile (set, 1, 48000), std::vector<std::vector<float>> (4, { 0.5f, 0.25f }), 48000);
    // Builds a state block from a fresh processor that differs only in the HRTF set it names.
    const auto stateNaming = [] (const juce::String& name)
    {
        MorvaneAudioProcessor source;
        source.stateProperties().set (DecoderStateKeys::currentHRTF, name);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };
    const auto named = stateNaming (set), builtIn = stateNaming ("Google Resonance (YouTube360)");

    MorvaneAudioProcessor processor;
    const auto& available = processor.readings().hrtfAvailable;
    const auto restore = [&processor] (const juce::MemoryBlock& block) { processor.setStateInformation (block.getData(), (int) block.getSize()); };
    // Restored before preparing, nothing is loaded yet, so hrtfAvailable stays false until
    // prepareToPlay does the loading.
    restore (named);
    EXPECT_FALSE (available.load());
    processor.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (available.load());

    // With the file gone, restoring the same name again must read nothing, and the set stays
    // available.
    ASSERT_TRUE (HrtfSets::userFilterFile (set, 1, 48000).deleteFile());
    restore (named);
    EXPECT_TRUE (available.load());
    restore (builtIn);
    EXPECT_TRUE (available.load());
    // After the built-in set, the named set is a change again, so its missing file is looked for
    // and availability drops.
    restore (named);
    EXPECT_FALSE (available.load());

    const auto silent = [] (const juce::AudioBuffer<float>& out) { return out.getMagnitude (0, out.getNumSamples()) == 0.0f; };
    // Waits until the missing set's result has reached the audio thread, then checks that the
    // impulse response is silent on every channel.
    EXPECT_TRUE (silent (impulseResponseWhen (processor, 0, 1024, 512, silent)));
}

// The first block after a preparation or a restore plays at the stored gain,
// not at full level ramping down to it.
TEST (DecoderProcessor, FirstBlockAfterPrepareOrRestoreStartsAtTheStoredGain)
{
    MorvaneAudioProcessor source;
    setParameter (source, DecoderParameterIDs::gain, -39.0f);
    setParameter (source, DecoderParameterIDs::method, 0.0f);
    juce::MemoryBlock quiet;
    source.getStateInformation (quiet);
    const auto gain = juce::Decibels::decibelsToGain (-39.0f);

    // W of 2 gives 1 on both outputs before the gain.
    const auto twos = lumo::test::makeBuffer (4, 256, [] (int c, int) { return c == 0 ? 2.0f : 0.0f; });

    MorvaneAudioProcessor restoredFirst;
    restoredFirst.setStateInformation (quiet.getData(), (int) quiet.getSize());
    restoredFirst.prepareToPlay (48000.0, 256);
    // Without a ramp from full level, the first sample of the first block already sits at -39 dB.
    auto first = process (restoredFirst, twos, 256);
    EXPECT_NEAR (first.getSample (0, 0), gain, 1e-6f);
    EXPECT_NEAR (first.getSample (1, 255), gain, 1e-6f);

    // Restored while playing at 0 dB.
    Prepared running (48000.0, 256);
    setParameter (running.processor, DecoderParameterIDs::method, 0.0f);
    // The running processor plays at 0 dB before the restore: W of 2 gives 1.
    EXPECT_NEAR (process (running.processor, twos, 256).getSample (0, 100), 1.0f, 1e-6f);
    running.processor.setStateInformation (quiet.getData(), (int) quiet.getSize());
    auto next = process (running.processor, twos, 256);
    // Sample 0 and sample 128 are equal, so nothing ramps from 1 down to the stored gain within
    // this block.
    EXPECT_NEAR (next.getSample (0, 0), gain, 1e-6f);
    EXPECT_NEAR (next.getSample (0, 128), gain, 1e-6f);
}

TEST (DecoderProcessor, ProcessBlockDoesNotAllocate)
{
    for (int method : { 0, 1, 2, 3 })
    {
        MorvaneAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        setParameter (processor, DecoderParameterIDs::method, (float) method);
        juce::AudioBuffer<float> buffer (4, 512);
        juce::Random random (method);
        // allocationsAfterFirstBlock runs 16 blocks, calling the lambda before each to change
        // parameters and input, and counts heap allocations after the first block; the count must
        // be zero.
        EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (processor, buffer, 16, [&] (juce::AudioBuffer<float>& b, int block)
                                                           {
                                                               // Method and gain move as automation moves them.
                                                               setParameter (processor, DecoderParameterIDs::gain, -20.0f + (float) block);
                                                               // From block 4 on the method moves through all four
                                                               // values, (method + block) % 4, so every switch
                                                               // between methods is covered.
                                                               if (block >= 4)
                                                                   setParameter (processor, DecoderParameterIDs::method, (float) ((method + block) % 4));
                                                               // The last argument of setSize avoids reallocating,
                                                               // so shrinking to 300 samples keeps the existing
                                                               // storage.
                                                               if (block == 8)
                                                                   b.setSize (4, 300, false, false, true);
                                                               // 1100 samples is more than twice the prepared 512.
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
    // One block is processed before counting, so that anything done on the first block stays
    // outside the count.
    processor.processBlock (buffer, midi);

    for (int round = 0; round < 4; ++round)
    {
        // The rounds alternate between a missing set and the default one, so each round is a
        // change of set.
        processor.loadSHHRTF (round % 2 == 0 ? "missing set" : processor.defaultHRTFName);
        // Counting starts after loadSHHRTF on the message side, so only the four audio-thread
        // blocks that take the new filters are counted.
        lumo::test::ScopedAllocationCount count;
        for (int i = 0; i < 4; ++i)
            processor.processBlock (buffer, midi);
        EXPECT_EQ (count.count(), 0u) << round;
    }
}
