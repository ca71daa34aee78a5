/*
 * Exercises saving and restoring a processor's parameter state as a binary XML block. write fills
 * a block from the parameters' tree, read parses and checks a block into a tree, restore applies
 * it, and readNumber fetches a bounded numeric property. A failed restore must change nothing. A
 * readable block with bad values restores with defaults and keeps unknown attributes and children.
 * StateProperties puts its own properties on the same block, and the threaded tests run saves,
 * restores and edits at once.
 */
#include "FixtureProcessor.h"
#include "PluginState.h"
#include "StateProperties.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Text that does not parse leaves the block empty.
juce::MemoryBlock blockOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Reads the plain value, not the normalised one: normalised 0.75 on gain shows here as 1.5, and
// 0.25 as 0.5.
float plainValue (FixtureProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (PluginState, RoundTripsParametersAndExtraProperties)
{
    FixtureProcessor first;
    first.parameters.getParameter ("gain")->setValueNotifyingHost (0.75f);
    first.parameters.getParameter ("polarity")->setValueNotifyingHost (1.0f);
    first.parameters.state.setProperty ("note", "kept", nullptr);

    juce::MemoryBlock block;
    PluginState::write (first.parameters, block);

    FixtureProcessor second;
    ASSERT_TRUE (PluginState::restore (second.parameters, block.getData(), (int) block.getSize()));
    EXPECT_FLOAT_EQ (plainValue (second, "gain"), 1.5f);
    EXPECT_FLOAT_EQ (plainValue (second, "polarity"), 1.0f);
    EXPECT_EQ (second.parameters.state["note"].toString(), "kept");

    juce::MemoryBlock again;
    PluginState::write (second.parameters, again);
    // Writing the restored state again must give the same bytes, so nothing is added, dropped or
    // reordered on the way through.
    EXPECT_EQ (again, block);
}

TEST (PluginState, UnreadableBlocksChangeNothing)
{
    // These bytes serve only as a pointer for the size cases: zero, negative and the array's own
    // full length.
    const char garbage[] = "VC2!\xff\xff\xff\x7f<LumoFixtureParams";
    const auto truncated = [] {
        auto block = blockOf ("<LumoFixtureParams><PARAM id=\"gain\" value=\"0.5\"/></LumoFixtureParams>");
        block.setSize (block.getSize() / 2);
        return block;
    }();
    const auto unclosed = [] {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        const juce::String text ("<LumoFixtureParams><PARAM id=\"gain\" value=\"0.5\"/>");
        // Writes an int, the text's UTF-8 byte length, the text and a terminating zero, so the
        // framing reads while the root is never closed.
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        out.writeByte (0);
        out.flush();
        return block;
    }();
    const auto notUtf8 = [] {
        auto block = blockOf ("<LumoFixtureParams note=\"xx\"/>");
        // Past the 8 framing bytes, character 25 of the text is the first x of the note's value. A
        // lone 0xa0 byte there is not valid UTF-8.
        static_cast<char*> (block.getData())[8 + 25] = (char) 0xa0;
        return block;
    }();
    // Well-formed and framed, but its root is not the fixture's.
    const auto otherPlugin = blockOf ("<LumoOtherParams><PARAM id=\"gain\" value=\"0.5\"/></LumoOtherParams>");

    const struct
    {
        const char* what;
        const void* data;
        int size;
    } cases[] = {
        { "no data", nullptr, 0 },
        { "empty", garbage, 0 },
        { "negative size", garbage, -4 },
        { "size beyond the block", garbage, (int) sizeof (garbage) },
        { "truncated", truncated.getData(), (int) truncated.getSize() },
        { "unclosed root", unclosed.getData(), (int) unclosed.getSize() },
        { "not UTF-8", notUtf8.getData(), (int) notUtf8.getSize() },
        { "another plug-in's root", otherPlugin.getData(), (int) otherPlugin.getSize() },
    };

    // A fresh processor per case, with gain moved off its default to 0.5, so any change made by a
    // failed restore would show.
    for (const auto& c : cases)
    {
        FixtureProcessor p;
        p.parameters.getParameter ("gain")->setValueNotifyingHost (0.25f);
        EXPECT_FALSE (PluginState::restore (p.parameters, c.data, c.size)) << c.what;
        EXPECT_FLOAT_EQ (plainValue (p, "gain"), 0.5f) << c.what;
        EXPECT_EQ (p.parameters.state["note"].toString(), "fresh") << c.what;
    }
}

TEST (PluginState, ValuesThatAreNotFiniteNumbersBecomeDefaults)
{
    // None of these reads as a finite number: non-numbers, infinities, empty text, trailing
    // letters, and exponents too large for a double.
    const char* stored[] = { "nan", "-inf", "inf", "", "12abc", "0x1p9999", "1e999" };
    for (const auto* value : stored)
    {
        const auto block = blockOf (juce::String ("<LumoFixtureParams future=\"3\">"
                                                  "<PARAM id=\"gain\" value=\"") + value + "\"/>"
                                    "<PARAM id=\"polarity\" value=\"1\"/>"
                                    "<PARAM id=\"unknown\" value=\"nan\"/></LumoFixtureParams>");
        FixtureProcessor p;
        p.parameters.getParameter ("gain")->setValueNotifyingHost (0.25f);
        // Restore still succeeds. Only the bad gain falls back, and polarity keeps its stored 1.
        ASSERT_TRUE (PluginState::restore (p.parameters, block.getData(), (int) block.getSize())) << value;
        EXPECT_FLOAT_EQ (plainValue (p, "gain"), 1.0f) << value; // the default
        EXPECT_FLOAT_EQ (plainValue (p, "polarity"), 1.0f) << value;
        EXPECT_EQ ((int) p.parameters.state["future"], 3) << value;
        EXPECT_TRUE (p.parameters.state.getChildWithProperty ("id", "unknown").isValid()) << value;
    }

    // A PARAM without a value is read as its default too.
    const auto block = blockOf ("<LumoFixtureParams><PARAM id=\"gain\"/></LumoFixtureParams>");
    FixtureProcessor p;
    // read alone gives the tree restore would apply, so the filled-in default can be checked
    // directly.
    const auto tree = PluginState::read (p.parameters, block.getData(), (int) block.getSize());
    ASSERT_TRUE (tree.isValid());
    EXPECT_DOUBLE_EQ ((double) tree.getChildWithProperty ("id", "gain")["value"], 1.0);
}

TEST (PluginState, ReadNumberFallsBackOutsideItsRange)
{
    juce::ValueTree tree ("T");
    // With bounds 0 to 100 and fallback 12, a number, or a string that is wholly a number, is kept
    // inside the range: "24" gives 24. A unit, a non-finite value, -1, 1e9 or a missing property
    // all give 12.
    const struct
    {
        juce::var stored;
        double expected;
    } cases[] = {
        { 6, 6.0 }, { "24", 24.0 }, { 2.5, 2.5 }, { "nan", 12.0 }, { "inf", 12.0 },
        { "12 dB", 12.0 }, { -1, 12.0 }, { 1.0e9, 12.0 }, { juce::var(), 12.0 },
    };
    for (const auto& c : cases)
    {
        tree.setProperty ("range", c.stored, nullptr);
        // A void var stands for a missing property, so it is removed rather than stored.
        if (c.stored.isVoid())
            tree.removeProperty ("range", nullptr);
        EXPECT_DOUBLE_EQ (PluginState::readNumber (tree, "range", 0.0, 100.0, 12.0), c.expected) << c.stored.toString();
    }
}

TEST (PluginState, SaveAndRestoreFromOtherThreadsAtOnce)
{
    // One thread saves in a loop while this one restores 200 times. Every restore must succeed,
    // and every save must hold more than bare framing.
    FixtureProcessor p;
    juce::MemoryBlock block;
    PluginState::write (p.parameters, block);

    std::atomic<bool> stop { false };
    std::thread saver ([&] {
        while (! stop)
        {
            juce::MemoryBlock b;
            PluginState::write (p.parameters, b);
            EXPECT_GT (b.getSize(), 8u);
        }
    });
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (PluginState::restore (p.parameters, block.getData(), (int) block.getSize()));
    stop = true;
    saver.join();
}

TEST (StateProperties, JoinTheBlockAndComeBackFromIt)
{
    FixtureProcessor first;
    StateProperties firstProperties;
    first.parameters.getParameter ("gain")->setValueNotifyingHost (0.75f);
    firstProperties.set ("note", "kept");
    firstProperties.set ("range", 24.0);

    juce::MemoryBlock block;
    // The properties become attributes of the root element beside the PARAM children.
    firstProperties.write (first.parameters, block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("note"), "kept");
    EXPECT_EQ (xml->getDoubleAttribute ("range"), 24.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "gain")->getDoubleAttribute ("value"), 1.5);

    // A restore replaces every property: one the block lacks is gone.
    FixtureProcessor second;
    StateProperties secondProperties;
    secondProperties.set ("stale", 1);
    secondProperties.restore (second.parameters, PluginState::read (second.parameters, block.getData(), (int) block.getSize()));
    EXPECT_FLOAT_EQ (plainValue (second, "gain"), 1.5f);
    EXPECT_EQ (secondProperties.get ("note").toString(), "kept");
    EXPECT_FALSE (secondProperties.has ("stale"));
    EXPECT_EQ ((int) secondProperties.get ("stale", 7), 7);

    // Properties set since then, and only they, are saved: the parameter
    // state's own tree keeps what the restore gave it, unread.
    secondProperties.set ("note", "changed");
    juce::MemoryBlock again;
    secondProperties.write (second.parameters, again);
    const auto xmlAgain = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    EXPECT_EQ (xmlAgain->getStringAttribute ("note"), "changed");
    EXPECT_EQ (xmlAgain->getNumAttributes(), 2);
}

// The message thread edits the properties and reads them back while a host
// thread saves and restores: nothing may touch the tree a restore replaces
// (the sanitizer build reports it).
TEST (StateProperties, EditedWhileAHostThreadSavesAndRestores)
{
    FixtureProcessor p;
    StateProperties properties;
    properties.set ("note", "first");
    juce::MemoryBlock block;
    properties.write (p.parameters, block);

    std::atomic<bool> stop { false };
    std::thread host ([&] {
        while (! stop)
        {
            juce::MemoryBlock saved;
            properties.write (p.parameters, saved);
            properties.restore (p.parameters, PluginState::read (p.parameters, block.getData(), (int) block.getSize()));
        }
    });
    for (int i = 0; i < 5000; ++i)
    {
        properties.set ("note", juce::String (i));
        // Every note set here, and the restored "first", is non-empty, so an empty read would mean
        // a torn tree.
        EXPECT_TRUE (properties.get ("note").toString().isNotEmpty());
        p.parameters.getParameter ("gain")->setValueNotifyingHost ((float) (i % 10) / 10.0f);
    }
    stop = true;
    host.join();
}

// A save has the properties set together all or none: a place saved half
// moved would reopen the window where it never was.
TEST (StateProperties, SetTogetherSavedTogether)
{
    FixtureProcessor p;
    StateProperties properties;
    // A list sets x and y in one step. The mover keeps them equal at each step, so a save with x
    // unequal to y would have caught half a set.
    properties.set ({ { "x", 0 }, { "y", 0 } });

    std::atomic<bool> stop { false };
    std::thread mover ([&] {
        for (int i = 1; ! stop; ++i)
            properties.set ({ { "x", i }, { "y", i } });
    });
    for (int i = 0; i < 2000; ++i)
    {
        juce::MemoryBlock block;
        properties.write (p.parameters, block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_EQ (xml->getIntAttribute ("x"), xml->getIntAttribute ("y"));
    }
    stop = true;
    mover.join();
}
