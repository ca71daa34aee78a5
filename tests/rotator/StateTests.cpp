/*
 * Tests that save the rotator processor's state as XML and restore it, often into a second rig
 * after editing the XML. The `stateXml` and `restore` helpers go through JUCE's binary state
 * wrapper, so the processor sees what a host would hand it. The tests check parameter values, the
 * tracker switch and the OSC port, including restores that must open no port, close an open one or
 * change nothing. The last test races host-thread saves and restores against OSC connects and
 * editors on the calling thread.
 */
#include "BufferHelpers.h"
#include "OscTestSupport.h"
#include "RotatorRig.h"
#include "rotator/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Returns null when the block does not hold readable XML in JUCE's binary state format.
std::unique_ptr<juce::XmlElement> stateXml (TrivelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restore (TrivelAudioProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Finds the `PARAM` child whose `id` matches, or returns null when the state has none.
juce::XmlElement* paramChild (juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}
} // namespace

TEST (RotatorState, RoundTripsParametersAndReopensAPortSavedOpen)
{
    // A free port makes the `oscConnect` below succeed, so the saved state carries a real open
    // port.
    const int port = freeUdpPort();
    RotatorRig first;
    first.set (ID::yaw, 12.3f);
    first.set (ID::roll, -170.0f);
    first.set (ID::microMovements, 4);
    first.set (ID::updateRate, 6);
    first.set (ID::yawFlip, 1);
    ASSERT_TRUE (first.processor->oscConnect (port));
    first.set (ID::oscConnect, 1); // as the editor's Connect button does
    auto xml = stateXml (*first.processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "LumoRotateParams");
    EXPECT_EQ (xml->getIntAttribute ("oscPortNumber"), port);
    first.processor->oscDisconnect();

    // A fresh rig restored from that XML must reopen the same port, since it was saved with
    // `oscConnect` at 1.
    RotatorRig second;
    restore (*second.processor, *xml);
    EXPECT_NEAR (second.get (ID::yaw), 12.3f, 1e-4f);
    EXPECT_EQ (second.get (ID::roll), -170.0f);
    EXPECT_EQ (second.get (ID::microMovements), 4.0f);
    EXPECT_EQ (second.get (ID::updateRate), 6.0f);
    EXPECT_EQ (second.get (ID::yawFlip), 1.0f);
    EXPECT_EQ (second.get (ID::enableConnection), 0.0f); // saved as 0: stays off
    EXPECT_TRUE (second.processor->isOscConnected());
    EXPECT_EQ (second.processor->getOscConnectedPort(), port);
    EXPECT_EQ (second.get (ID::oscConnect), 1.0f);
    second.processor->oscDisconnect();

    // A state from before the tracker switch existed turns it on.
    RotatorRig third;
    // Without its `PARAM` entry, the tracker switch must come back on, unlike the explicit 0
    // restored above.
    xml->removeChildElement (paramChild (*xml, ID::enableConnection), true);
    restore (*third.processor, *xml);
    EXPECT_EQ (third.get (ID::enableConnection), 1.0f);
    third.processor->oscDisconnect();
}

// Every reloaded rotator used to listen on its stored port and lock its
// knobs. A state saved with OSC off opens no port, and closes one that was
// open, so that the angles are the user's again.
TEST (RotatorState, AStateSavedWithOscOffOpensNoPort)
{
    const int port = freeUdpPort();
    RotatorRig source;
    auto xml = stateXml (*source.processor);
    // Saved with OSC off but with a port attribute forced in, so the test shows the port alone
    // opens nothing.
    xml->setAttribute ("oscPortNumber", port);

    RotatorRig fresh, listening;
    ASSERT_TRUE (listening.processor->oscConnect (freeUdpPort()));
    listening.set (ID::oscConnect, 1);
    for (auto* rig : { &fresh, &listening })
    {
        restore (*rig->processor, *xml);
        EXPECT_FALSE (rig->processor->isOscConnected());
        EXPECT_EQ (rig->get (ID::oscConnect), 0.0f);
    }

    // This can take the stored port only if no restore left it bound.
    UdpPortHolder holder (port);
    EXPECT_EQ (holder.port, port) << "the stored port is free";
}

TEST (RotatorState, UnreadableOrForeignBlocksChangeNothing)
{
    const int port = freeUdpPort();
    RotatorRig rig;
    rig.set (ID::yaw, 33.0f);
    ASSERT_TRUE (rig.processor->oscConnect (port));

    juce::XmlElement foreign ("SomeOtherParams");
    juce::MemoryBlock foreignBlock;
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignBlock);

    // The first four are raw byte blocks and the last is well-formed XML under a foreign tag. None
    // may change yaw, turn the tracker switch on or close the open port.
    const juce::MemoryBlock blocks[] = {
        juce::MemoryBlock ("\x56\x43\x32\x21", 4),
        juce::MemoryBlock ("\x11\x22\x33\x44\x05\x00\x00\x00<a/>\0", 13),
        juce::MemoryBlock ("\x56\x43\x32\x21\xff\xff\xff\xff<LumoRotateParams/>", 27),
        juce::MemoryBlock ("\x56\x43\x32\x21\x10\x00\x00\x00<LumoRotateParams", 25),
        foreignBlock,
    };

    for (const auto& block : blocks)
    {
        rig.processor->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (rig.get (ID::yaw), 33.0f);
        // A rejected block must not take the older-state path that sets the switch to 1.
        EXPECT_EQ (rig.get (ID::enableConnection), 0.0f);
        EXPECT_EQ (rig.processor->getOscConnectedPort(), port);
    }
    rig.processor->oscDisconnect();
}

TEST (RotatorState, AStoredPortThatCannotBeOpenedLeavesTheConnectionOff)
{
    UdpPortHolder busy;
    // Stored ports: a missing attribute, zero, negative, out of range, too large for an int, not a
    // number, and a port another socket holds.
    const juce::String stored[] = { "", "0", "-5", "70000", "99999999999999", "abc", juce::String (busy.port) };

    for (const auto& port : stored)
    {
        RotatorRig rig;
        // Each restore must also close this already-open port, even though the state was saved
        // with `oscConnect` at 1.
        ASSERT_TRUE (rig.processor->oscConnect (freeUdpPort()));

        RotatorRig source;
        source.set (ID::oscConnect, 1); // saved while connected
        auto xml = stateXml (*source.processor);
        if (port.isEmpty())
            xml->removeAttribute ("oscPortNumber");
        else
            xml->setAttribute ("oscPortNumber", port);

        restore (*rig.processor, *xml);
        EXPECT_FALSE (rig.processor->isOscConnected()) << port;
        EXPECT_EQ (rig.get (ID::oscConnect), 0.0f) << port;
    }
}

TEST (RotatorState, NonFiniteStoredValuesFallBackToDefaults)
{
    RotatorRig source;
    source.set (ID::yaw, 50.0f);
    source.set (ID::pitch, 20.0f);
    auto xml = stateXml (*source.processor);
    // With no port attribute, the restore opens no OSC, so only the non-finite values are under
    // test.
    xml->removeAttribute ("oscPortNumber");
    paramChild (*xml, ID::yaw)->setAttribute ("value", "nan");
    paramChild (*xml, ID::pitch)->setAttribute ("value", "-inf");

    RotatorRig rig;
    restore (*rig.processor, *xml);
    EXPECT_EQ (rig.get (ID::yaw), 0.0f);
    EXPECT_EQ (rig.get (ID::pitch), 0.0f);

    // Processing after the restore checks that no non-finite angle reaches the audio.
    rig.processor->prepareToPlay (48000.0, 64);
    auto buffer = xOnly (64);
    rig.process (buffer);
    EXPECT_TRUE (lumo::test::allFinite (buffer));
}

// A host saves and restores on a thread of its own while, on the message
// thread, OSC connects to other ports and editors read the stored port. The
// port used to live in the tree that each restore replaces and frees under the
// message thread (the sanitizer build reports it).
TEST (RotatorState, SavesAndRestoresFromAHostThreadWhileOscConnects)
{
    RotatorRig rig;
    UdpPortHolder first, second;
    const int ports[] = { first.port, second.port };
    // The ports are freed so that `oscConnect` in the loop can bind them.
    first.release();
    second.release();

    // Saved with OSC off, with the stored port and without: each restore
    // closes the port and replaces the stored one or removes it.
    auto xml = stateXml (*rig.processor);
    juce::MemoryBlock blocks[2];
    // The first block keeps the port attribute; the second lacks it, because the removal comes
    // after the first copy.
    for (auto& block : blocks)
    {
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        xml->removeAttribute ("oscPortNumber");
    }

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    // Alternates a save and a restore until `stop` is set; `restores` proves at least one ran.
    std::thread host ([&] {
        for (int i = 0; ! stop; ++i)
        {
            juce::MemoryBlock saved;
            rig.processor->getStateInformation (saved);
            const auto& block = blocks[i % 2];
            rig.processor->setStateInformation (block.getData(), (int) block.getSize());
            ++restores;
        }
    });

    // The editor's port entry must show one of these, whichever restore or connect happened last.
    const juce::StringArray shown { "0", "9001", juce::String (ports[0]), juce::String (ports[1]) };
    for (int round = 0; round < 300; ++round)
    {
        rig.processor->oscConnect (ports[round % 2]);
        std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor->createEditorIfNeeded());
        const auto text = dynamic_cast<TrivelAudioProcessorEditor&> (*editor).portEntry.getText();
        EXPECT_TRUE (shown.contains (text)) << text;
        // The processor is told before the `unique_ptr` deletes the editor, as a host would do.
        rig.processor->editorBeingDeleted (editor.get());
    }
    stop = true;
    host.join();
    EXPECT_GT (restores.load(), 0);

    const auto saved = stateXml (*rig.processor);
    const juce::StringArray stored { "", "9001", juce::String (ports[0]), juce::String (ports[1]) };
    // An empty string stands for a state that was saved without the port attribute.
    EXPECT_TRUE (stored.contains (saved->getStringAttribute ("oscPortNumber")));
    rig.processor->oscDisconnect();
}
