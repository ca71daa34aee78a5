/*
 * Loads the built delay bundle through a VST3 test host and drives it the way a host does.
 * Parameters are set and read by their display name and text, audio runs in host-sized blocks,
 * state goes through save and restore, and the message thread is pumped under a test play head
 * that supplies the tempo. Helpers feed an impulse or silence on four channels. A synchronised
 * tap's displayed time is waited for after blocks have run and the message thread has been pumped,
 * since a new note's time is stale until a block brings it.
 */
#include "Vst3TestHost.h"
#include "delay/DelayStateKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

using DelayParameterIDs::Tap;
using lumo::test::setText;
using lumo::test::textOf;
using lumo::test::Vst3TestHost;

namespace
{
// The bundle path comes from a build definition.
juce::File delayBundle() { return lumo::test::bundleFile (LUMODELAY_VST3_PATH); }

// Feeds an impulse on channel 0 and returns where the first later sample of
// that channel rises above 0.1, or -1 within maxSamples.
int firstEcho (juce::AudioProcessor& instance, int blockSize, int maxSamples)
{
    // Scans whole blocks, so up to one block past maxSamples may be searched. At 44.1 kHz, 120 bpm
    // and 1/8 of a beat, the echo sits at 0.0625 × 44100 = 2756.25, truncated to 2756: block 5,
    // offset 196.
    for (int done = 0; done < maxSamples; done += blockSize)
    {
        auto block = lumo::test::makeBuffer (4, blockSize, [done] (int c, int s) { return done == 0 && c == 0 && s == 0 ? 1.0f : 0.0f; });
        Vst3TestHost::process (instance, block, blockSize);
        // Sample 0 of the first block is skipped because the dry impulse itself is still there.
        for (int s = done == 0 ? 1 : 0; s < blockSize; ++s)
            if (block.getSample (0, s) > 0.1f)
                return done + s;
    }
    // Reached when no sample rises above 0.1 within the scanned blocks.
    return -1;
}

void processSilence (juce::AudioProcessor& instance, int blockSize, int blocks)
{
    // One silent buffer of blocks × blockSize samples, handed to the host in blockSize pieces.
    auto block = lumo::test::makeBuffer (4, blockSize * blocks, [] (int, int) { return 0.0f; });
    Vst3TestHost::process (instance, block, blockSize);
}

// Lets the message thread work for a while, with blocks running or with the
// engine stopped.
void runFor (juce::AudioProcessor& instance, bool withBlocks)
{
    // Ten rounds, each optionally one silent 512-sample block, then a pump of the message thread;
    // with no blocks, only message-thread work can change the displayed time.
    for (int i = 0; i < 10; ++i)
    {
        if (withBlocks)
            processSilence (instance, 512, 1);
        Vst3TestHost::pump (20);
    }
}

// Tap 1 synchronised at 120 bpm (1/8, 62.5 ms shown by its time), then bypassed.
void synchroniseThenBypassTheFirstTap (juce::AudioProcessor& instance)
{
    // Two blocks let the processor see the tempo; then it waits up to 3000 in pumpUntil for 500 ms
    // per beat × 1/8 = 62.5 to show.
    setText (instance, "Sync 1", "On");
    processSilence (instance, 512, 2);
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return textOf (instance, "Delay 1 time") == "62.5"; }, 3000))
        << textOf (instance, "Delay 1 time");
    // The tap is bypassed only after synchronising, so later tests start from a synchronised but
    // bypassed tap.
    setText (instance, "Delay 1 bypass", "Bypassed");
    processSilence (instance, 512, 1);
}
} // namespace

// Its name, buses and layouts are checked with every bundle's, in tests/bundles.
TEST (DelayBundle, DelaysTheSceneRoundTripsStateAndOpensItsEditor)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle());
    ASSERT_NE (instance, nullptr);

    // The default instance: the input, then the first tap 50 ms later at -6 dB,
    // repeated 60 dB lower.
    auto buffer = lumo::test::makeBuffer (4, 6000, [] (int c, int s) { return s == 0 ? (float) (c + 1) : 0.0f; });
    Vst3TestHost::process (*instance, buffer, 512);
    // -6 dB as 10^-0.3, about 0.501; at 48 kHz the 50 ms tap lands on sample 2400 and its repeat
    // on 4800.
    const float g6 = std::pow (10.0f, -0.3f);
    for (int c = 0; c < 4; ++c)
    {
        const auto amplitude = (float) (c + 1);
        EXPECT_NEAR (buffer.getSample (c, 0), amplitude, 1.0e-6f);
        EXPECT_NEAR (buffer.getSample (c, 2400), amplitude * g6, 1.0e-6f);
        EXPECT_NEAR (buffer.getSample (c, 4800), amplitude * g6 * 0.001f, 1.0e-8f);
        // 1200 samples, 25 ms, falls between input and echo and must be exactly silent.
        EXPECT_EQ (buffer.getSample (c, 1200), 0.0f);
    }

    // Every choice parameter is checked with the suite's in tests/bundles.
    EXPECT_EQ (textOf (*instance, "Delay 2 bypass"), "Bypassed");

    setText (*instance, "Delay 3 bypass", "Active");
    setText (*instance, "Delay 3 time", "123.5");
    setText (*instance, "Delay 3 sync factor", "3/4");
    setText (*instance, "Delay 3 yaw", "-90");
    setText (*instance, "Wet gain", "-3");
    // One block runs after the edits and before the state is saved.
    processSilence (*instance, 512, 1);

    auto second = Vst3TestHost::loadPreparedOrFail (delayBundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, Vst3TestHost::saveState (*instance));
    // The whole parameter set of the second instance must match, compared as its description text.
    EXPECT_EQ (Vst3TestHost::parameterValues (*second).getDescription(), Vst3TestHost::parameterValues (*instance).getDescription());
    EXPECT_EQ (textOf (*second, "Delay 3 sync factor"), "3/4");

    // The editor is opened and closed once, and its bounds must be 475 × 370.
    EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*instance), juce::Rectangle<int> (0, 0, 475, 370));
    instance->releaseResources();
    second->releaseResources();
}

TEST (DelayBundle, SynchronisedTapFollowsTheHostTempo)
{
    lumo::test::TestPlayHead playHead (120.0);
    auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle(), 44100.0);
    ASSERT_NE (instance, nullptr);
    instance->setPlayHead (&playHead);

    // 1/8 at 120 bpm: 62.5 ms, 2756 samples, shown by the time parameter.
    setText (*instance, "Sync 1", "On");
    processSilence (*instance, 512, 2);
    EXPECT_EQ (firstEcho (*instance, 512, 4000), 2756);
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return textOf (*instance, "Delay 1 time") == "62.5"; }, 3000))
        << textOf (*instance, "Delay 1 time");

    // Without a tempo the tap keeps its time.
    playHead.setBpm (std::nullopt);
    processSilence (*instance, 512, 12);
    EXPECT_EQ (firstEcho (*instance, 512, 4000), 2756);

    // 8 beats at 40 bpm would be 12 s: limited to 10 s.
    playHead.setBpm (40.0);
    setText (*instance, "Delay 1 sync factor", "8");
    processSilence (*instance, 512, 2);
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] { return textOf (*instance, "Delay 1 time") == "10000.0"; }, 3000))
        << textOf (*instance, "Delay 1 time");

    // The play head is a local, so it is detached before the instance can outlive it.
    instance->setPlayHead (nullptr);
    instance->releaseResources();
}

TEST (DelayBundle, NonFiniteInputAndStoredValuesLeaveFiniteOutput)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle());
    ASSERT_NE (instance, nullptr);
    // Feedback is set to 0 here and is later expected to come back as "0.0" from the edited state.
    setText (*instance, "Delay 1 feedback", "0");

    // Channel c has a NaN at sample 10 + c; twenty quiet sine blocks, 10240 samples, run well past
    // the 2400-sample echo and must stay finite.
    auto bad = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return s == 10 + c ? std::nanf ("") : 0.25f; });
    Vst3TestHost::process (*instance, bad, 512);

    for (int i = 0; i < 20; ++i)
    {
        auto block = lumo::test::makeBuffer (4, 512, [] (int, int s) { return 0.1f * std::sin (0.03f * (float) s); });
        Vst3TestHost::process (*instance, block, 512);
        ASSERT_TRUE (lumo::test::allFinite (block)) << i;
    }

    // A stored "nan" reads as the parameter's default.
    const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [] (juce::XmlElement& xml) {
        // Only the first tap's time and the dry gain are set to "nan" in the saved XML; every
        // other value keeps what was saved.
        for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
            if (const auto id = param->getStringAttribute ("id");
                id == DelayParameterIDs::forTap (0, Tap::time) || id == DelayParameterIDs::dryGain)
                param->setAttribute ("value", "nan");
    });
    auto second = Vst3TestHost::loadPreparedOrFail (delayBundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, state);
    EXPECT_EQ (textOf (*second, "Delay 1 time"), "50.0");
    EXPECT_EQ (textOf (*second, "Dry gain"), "0.0");
    EXPECT_EQ (textOf (*second, "Delay 1 feedback"), "0.0");

    auto block = lumo::test::makeBuffer (4, 4096, [] (int, int s) { return s == 0 ? 1.0f : 0.0f; });
    Vst3TestHost::process (*second, block, 512);
    EXPECT_TRUE (lumo::test::allFinite (block));
    // The echo still arrives at 2400 samples at -6 dB, so the NaN time really fell back to its 50
    // ms default.
    EXPECT_NEAR (block.getSample (0, 2400), std::pow (10.0f, -0.3f), 1.0e-6f);
    instance->releaseResources();
    second->releaseResources();
}

TEST (DelayBundle, ARestoredTimeStaysUnlessATapSynchronisedNowMovesIt)
{
    // Each case rewrites the first tap's stored bypass, sync and sync factor and stores a time of
    // 300. Only a tap that is active and synchronised, with blocks running, has the 300 replaced
    // by the synchronised time, shown as 125.0; every other combination keeps 300.0.
    const struct
    {
        const char* bypass;
        const char* sync;
        const char* syncFactor;
        bool blocks;
        const char* expectedTime;
    } cases[] = {
        { "1", "0", "4", true, "300.0" },
        { "1", "0", "4", false, "300.0" },
        { "0", "0", "4", false, "300.0" },
        // Synchronised to another note: the time of the old one is stale until a block brings the new one.
        { "0", "1", "7", false, "300.0" },
        { "0", "1", "7", true, "125.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("bypass ") + c.bypass + ", sync " + c.sync + ", factor " + c.syncFactor
                      + (c.blocks ? ", blocks" : ", no blocks"));
        lumo::test::TestPlayHead playHead (120.0);
        auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle(), 44100.0);
        ASSERT_NE (instance, nullptr);
        instance->setPlayHead (&playHead);
        // Starting from a synchronised, bypassed tap means the restored values must override a
        // live synchronisation rather than set up a fresh one.
        synchroniseThenBypassTheFirstTap (*instance);

        const auto state = lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [&] (juce::XmlElement& xml) {
            const auto id = [] (Tap parameter) { return DelayParameterIDs::forTap (0, parameter); };
            const std::map<juce::String, juce::String> values { { id (Tap::bypass), c.bypass }, { id (Tap::sync), c.sync },
                                                                 { id (Tap::syncFactor), c.syncFactor }, { id (Tap::time), "300" } };
            for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                if (const auto found = values.find (param->getStringAttribute ("id")); found != values.end())
                    param->setAttribute ("value", found->second);
        });
        Vst3TestHost::restoreState (*instance, state);
        // Either silent blocks plus pumping, or pumping alone, gives the instance the chance to
        // recompute the time before it is read.
        runFor (*instance, c.blocks);
        EXPECT_EQ (textOf (*instance, "Delay 1 time"), c.expectedTime);

        instance->setPlayHead (nullptr);
        instance->releaseResources();
    }
}

TEST (DelayBundle, ATimeTypedAfterSyncStaysInTheSavedState)
{
    // After a tap was synchronised and bypassed, a time typed later must be the one saved, not the
    // synchronised value. The first case switches sync off and keeps blocks running; the second
    // changes the note, types the time and then reactivates the tap with the engine stopped.
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> edits;
        bool blocks;
    } cases[] = {
        { "sync off while bypassed", { { "Sync 1", "Off" }, { "Delay 1 time", "300" } }, true },
        { "another note while bypassed, then active with the engine stopped",
          { { "Delay 1 sync factor", "1/4" }, { "Delay 1 time", "300" }, { "Delay 1 bypass", "Active" } }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lumo::test::TestPlayHead playHead (120.0);
        auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle(), 44100.0);
        ASSERT_NE (instance, nullptr);
        instance->setPlayHead (&playHead);
        synchroniseThenBypassTheFirstTap (*instance);

        for (const auto& [name, text] : c.edits)
        {
            setText (*instance, name, text);
            // Each edit is followed by its own round of blocks or pumping, so a recomputation
            // between edits would have a chance to overwrite the typed time.
            runFor (*instance, c.blocks);
        }

        juce::String saved;
        // The saved state is only read here, to pick out the stored value of the first tap's time.
        lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [&] (juce::XmlElement& xml) {
            for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == DelayParameterIDs::forTap (0, Tap::time))
                    saved = param->getStringAttribute ("value");
        });
        EXPECT_EQ (saved, "300.0");

        instance->setPlayHead (nullptr);
        instance->releaseResources();
    }
}

TEST (DelayBundle, NanAnglesFromAutomationLeaveTheWetOutputFinite)
{
    auto instance = Vst3TestHost::loadPreparedOrFail (delayBundle());
    ASSERT_NE (instance, nullptr);
    // NaN is set as the normalised value, as automation would send it.
    for (const auto* angle : { "Delay 1 yaw", "Delay 1 pitch", "Delay 1 roll" })
        lumo::test::setNormalised (*instance, angle, std::nanf (""));

    // The angles keep what they were (no rotation): every channel's echo comes
    // 50 ms later at -6 dB.
    auto buffer = lumo::test::makeBuffer (4, 6000, [] (int c, int s) { return s == 0 ? (float) (c + 1) : 0.0f; });
    Vst3TestHost::process (*instance, buffer, 512);
    EXPECT_TRUE (lumo::test::allFinite (buffer));
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR (buffer.getSample (c, 2400), (float) (c + 1) * std::pow (10.0f, -0.3f), 1.0e-6f) << c;
    instance->releaseResources();
}
