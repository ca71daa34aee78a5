/*
 * Tests a panner processor's saved state, how it restores good and broken blocks, which bus
 * layouts it accepts, how it follows the host's track colour, and how it behaves off the message
 * thread. Each test builds a fresh instance with makePanner, changes it through setters or
 * restored blocks, and then compares the state it saves or the records it holds. The helpers wrap
 * the processor's state calls. stateText strips the binary framing so that saved state can be
 * compared as XML text, and stateBlock wraps XML text in that same framing. The threading tests
 * run the message loop through pumpUntil until a handed-over change arrives.
 */
#include "AllocationCounter.h"
#include "PannerTestSupport.h"
#include "panner/LinkMessages.h"
#include "panner/PannerStateKeys.h"

#include <gtest/gtest.h>

#include <thread>

using namespace panner_test;

namespace
{
juce::MemoryBlock saveState (SelkarAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The framing is an 8-byte header followed by the UTF-8 text and a closing NUL, so skipping 8
// bytes and dropping 9 in all leaves the text alone; for example, a 200-byte block yields 191
// bytes of text.
juce::String stateText (const juce::MemoryBlock& block)
{
    // magic, length, text, NUL
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// parseXML's result is dereferenced at once, so only well-formed XML may be passed in.
juce::MemoryBlock stateBlock (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

void restore (SelkarAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

// A fresh instance saves every extra property at its default, with isFirstLoad at 1 and all three
// parameters at 0. Its own source record carries its communication uuid, and its overlay owner is
// "none".
TEST (PannerProcessor, AFreshInstanceSavesItsDefaults)
{
    auto p = makePanner();
    EXPECT_EQ (p->getName(), "LumoPanner");
    EXPECT_EQ (stateText (saveState (*p)),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
               "<LumoPannerParams topDownView=\"0\" isFirstLoad=\"1\" overlayScreenPosX=\"100\" overlayScreenPosY=\"100\" "
               "overlayWidth=\"500\" overlayHeight=\"250\" overlayOpen=\"0\" hasCustomColour=\"0\" customOverlayColour=\"0\">"
               "<PARAM id=\"azimuth\" value=\"0.0\"/><PARAM id=\"elevation\" value=\"0.0\"/><PARAM id=\"width\" value=\"0.0\"/>"
               "</LumoPannerParams>");

    EXPECT_EQ (records (*p).overlayProperties.owner.toString(), "none");
    EXPECT_EQ (records (*p).ownSource.uuid.toString(), p->getCommunication().uuid);
    EXPECT_TRUE (LinkMessages::isInstanceId (p->getCommunication().uuid));
    EXPECT_EQ (p->getMarkerColour(), juce::Colour());
}

TEST (PannerProcessor, StateRoundTripsIntoASecondInstance)
{
    auto first = makePanner();
    setParameter (*first, PannerParameterIDs::azimuth, 42.5f);
    setParameter (*first, PannerParameterIDs::elevation, -10.0f);
    setParameter (*first, PannerParameterIDs::width, 90.0f); // saved at once, before the tree caught up
    first->setStateProperty (PannerStateKeys::topDownView, true);
    first->updateOverlayPosition ({ 300, 40 }, false);
    first->updateOverlayDimensions (640, 320, false);
    first->updateOverlayVisibility (true, false);
    first->setCustomMarkerColour (juce::Colours::red);

    auto second = makePanner();
    // After one save and restore, the second instance must report every value set on the first; it
    // also counts as loaded, so isFirstLoad reads false.
    restore (*second, saveState (*first));

    EXPECT_EQ (getParameter (*second, PannerParameterIDs::azimuth), 42.5f);
    EXPECT_EQ (getParameter (*second, PannerParameterIDs::elevation), -10.0f);
    EXPECT_EQ (getParameter (*second, PannerParameterIDs::width), 90.0f);

    const auto state = [&second] (const juce::Identifier& id) { return second->getStateProperty (id); };
    EXPECT_TRUE ((bool) state (PannerStateKeys::topDownView));
    EXPECT_FALSE ((bool) state (PannerStateKeys::isFirstLoad));
    EXPECT_EQ ((int) state (PannerStateKeys::overlayScreenPosX), 300);
    EXPECT_EQ ((int) state (PannerStateKeys::overlayHeight), 320);
    // The overlay width is read from the overlay record rather than from the state tree, which
    // shows that the restored value reached the record too.
    EXPECT_EQ ((int) records (*second).overlayProperties.width.getValue(), 640);
    EXPECT_TRUE ((bool) records (*second).overlayProperties.open.getValue());
    // The custom colour is kept as ARGB hex text, so red is "ffff0000" in both the state tree and
    // the own source's track colour.
    EXPECT_EQ (state (PannerStateKeys::customOverlayColour).toString(), "ffff0000");
    EXPECT_EQ (records (*second).ownSource.trackColour.toString(), "ffff0000");
    EXPECT_EQ (second->getMarkerColour(), juce::Colours::red);
}

// Each broken block is tried on its own fresh instance, and the state it saves after the restore
// must equal the state it saved before.
TEST (PannerProcessor, UnreadableBlocksChangeNothing)
{
    const auto good = stateBlock ("<LumoPannerParams overlayWidth=\"10\"><PARAM id=\"azimuth\" value=\"5\"/></LumoPannerParams>");

    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();
    blocks.emplace_back (good.getData(), 8);                         // header only
    blocks.emplace_back (good.getData(), good.getSize() / 2);        // cut short: not XML
    auto wrongMagic = good;
    // Flipping the lowest bit of the first byte breaks the magic number and leaves the length and
    // text as they were.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    blocks.push_back (wrongMagic);
    auto hugeLength = good;
    static_cast<juce::uint32*> (hugeLength.getData())[1] = 0xffffffffu; // claims 4 GiB
    blocks.push_back (hugeLength);
    auto zeroLength = good;
    // The length field reads zero while the text still follows it.
    static_cast<juce::uint32*> (zeroLength.getData())[1] = 0;
    blocks.push_back (zeroLength);
    // Seed 7 makes the noise identical on every run, so a failure can be reproduced.
    juce::Random random (7);
    juce::MemoryBlock noise (300);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    blocks.push_back (noise);

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        auto p = makePanner();
        setParameter (*p, PannerParameterIDs::azimuth, 30.0f);
        p->updateOverlayDimensions (700, 350, false);
        const auto before = saveState (*p);
        restore (*p, blocks[i]);

        EXPECT_EQ (stateText (saveState (*p)), stateText (before)) << i;
        EXPECT_EQ ((int) records (*p).overlayProperties.width.getValue(), 700) << i;
        // isFirstLoad still being true shows that no restore got far enough to mark the instance
        // as loaded.
        EXPECT_TRUE ((bool) p->getStateProperty (PannerStateKeys::isFirstLoad)) << i;
    }
}

// A block whose root element names another type is ignored whole, even though its attributes and
// PARAM ids match the panner's.
TEST (PannerProcessor, ABlockOfAnotherPluginChangesNothing)
{
    auto p = makePanner();
    p->updateOverlayDimensions (700, 350, false);
    const auto before = saveState (*p);
    restore (*p, stateBlock ("<LumoDelayParams overlayWidth=\"10\"><PARAM id=\"azimuth\" value=\"5\"/></LumoDelayParams>"));

    EXPECT_EQ (stateText (saveState (*p)), stateText (before));
    EXPECT_EQ ((int) records (*p).overlayProperties.width.getValue(), 700);

    restore (*p, stateBlock ("<lumopannerparams><PARAM id=\"azimuth\" value=\"5\"/></lumopannerparams>"));
    EXPECT_EQ (getParameter (*p, PannerParameterIDs::azimuth), 5.0f); // the type compares without case
    // An accepted restore clears isFirstLoad, even though this block sets none of the extra
    // properties.
    EXPECT_FALSE ((bool) p->getStateProperty (PannerStateKeys::isFirstLoad));
}

// Out-of-range values are clamped. A NaN azimuth becomes 0, elevation 500 becomes 90, and a width
// of -inf becomes 0. The overlay x is capped at maxOverlayCoordinate, a NaN width becomes
// minOverlaySize and 1e30 becomes maxOverlaySize, while a y of -5 is kept.
TEST (PannerProcessor, RestoredValuesAreKeptInRange)
{
    auto p = makePanner();
    restore (*p, stateBlock ("<LumoPannerParams overlayScreenPosX=\"99999999999\" overlayScreenPosY=\"-5\" "
                             "overlayWidth=\"nan\" overlayHeight=\"1e30\" overlayOpen=\"1\">"
                             "<PARAM id=\"azimuth\" value=\"nan\"/><PARAM id=\"elevation\" value=\"500\"/>"
                             "<PARAM id=\"width\" value=\"-inf\"/></LumoPannerParams>"));

    EXPECT_EQ (getParameter (*p, PannerParameterIDs::azimuth), 0.0f);
    EXPECT_EQ (getParameter (*p, PannerParameterIDs::elevation), 90.0f);
    EXPECT_EQ (getParameter (*p, PannerParameterIDs::width), 0.0f);
    EXPECT_EQ ((int) records (*p).overlayProperties.x.getValue(), LinkMessages::maxOverlayCoordinate);
    EXPECT_EQ ((int) records (*p).overlayProperties.y.getValue(), -5);
    EXPECT_EQ ((int) records (*p).overlayProperties.width.getValue(), LinkMessages::minOverlaySize);
    EXPECT_EQ ((int) records (*p).overlayProperties.height.getValue(), LinkMessages::maxOverlaySize);
    // The state tree holds the clamped x as well, not the raw attribute.
    EXPECT_EQ ((int) p->getStateProperty (PannerStateKeys::overlayScreenPosX), LinkMessages::maxOverlayCoordinate);
    EXPECT_TRUE ((bool) records (*p).overlayProperties.open.getValue());
}

// The colour is applied only when the flag is 1 and a colour is given; turning the flag off, or
// leaving the colour out, leaves the track colour as an empty string.
TEST (PannerProcessor, TheCustomColourIsReappliedOnlyWhenBothAttributesArePresent)
{
    struct Case
    {
        const char* attributes;
        const char* expectedColour;
    };

    const Case cases[] = {
        { "hasCustomColour=\"1\" customOverlayColour=\"ff00ff00\"", "ff00ff00" },
        { "hasCustomColour=\"0\" customOverlayColour=\"ff00ff00\"", "" },
        { "hasCustomColour=\"1\"", "" },
    };

    for (const auto& c : cases)
    {
        auto p = makePanner();
        restore (*p, stateBlock (juce::String ("<LumoPannerParams ") + c.attributes + "/>"));
        EXPECT_EQ (records (*p).ownSource.trackColour.toString(), c.expectedColour) << c.attributes;
    }
}

// The host's colour feeds the own source and the marker until a custom colour is set. After that,
// new track names still pass through, and hostTrackColour records the host's colour, but the track
// colour and the marker stay red.
TEST (PannerProcessor, TrackPropertiesFollowTheHostUnlessACustomColourIsSet)
{
    auto p = makePanner();
    juce::AudioProcessor::TrackProperties track;
    track.name = "Strings";
    track.colour = juce::Colour (0xff102030);
    p->updateTrackProperties (track);
    EXPECT_EQ (records (*p).ownSource.trackName.toString(), "Strings");
    EXPECT_EQ (records (*p).ownSource.trackColour.toString(), "ff102030");
    EXPECT_EQ (p->getMarkerColour(), juce::Colour (0xff102030));

    p->setCustomMarkerColour (juce::Colours::red);
    EXPECT_TRUE ((bool) p->getStateProperty (PannerStateKeys::hasCustomColour));
    EXPECT_EQ (p->getStateProperty (PannerStateKeys::customOverlayColour).toString(), "ffff0000");

    track.name = "Brass";
    track.colour = juce::Colour (0xff405060);
    p->updateTrackProperties (track);
    EXPECT_EQ (records (*p).hostTrackColour, juce::Colour (0xff405060));
    EXPECT_EQ (records (*p).ownSource.trackName.toString(), "Brass");
    EXPECT_EQ (records (*p).ownSource.trackColour.toString(), "ffff0000");
    EXPECT_EQ (p->getMarkerColour(), juce::Colours::red);
}

// Only a stereo or disabled input combined with a first-order ambisonic output is accepted; mono
// input, ambisonic input, stereo output and second-order output are all refused.
TEST (PannerProcessor, AcceptsOnlyStereoOrNoInputAndAFirstOrderOutput)
{
    struct Case
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (1), true },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::ambisonic (1), true },
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::ambisonic (1), false },
        { juce::AudioChannelSet::ambisonic (1), juce::AudioChannelSet::ambisonic (1), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), false },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (2), false },
    };

    auto p = makePanner();

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted) << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

// parameterChanged called on a thread that is not the message thread must not allocate, and it
// must leave the record for the message thread to update.
TEST (PannerProcessor, ParameterChangesOffTheMessageThreadAreHandedOver)
{
    auto p = makePanner();

    std::size_t allocations = 1;
    const juce::String azimuth (PannerParameterIDs::azimuth);
    std::thread automation ([&]
    {
        lumo::test::ScopedAllocationCount counter;
        p->parameterChanged (azimuth, 45.0f);
        allocations = counter.count();
    });
    automation.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ ((double) records (*p).ownSource.azimuth.getValue(), 0.0); // untouched on that thread

    // Elevation is already 0, so this call changes nothing and queues no handover before the real
    // change on the host's thread.
    setParameter (*p, PannerParameterIDs::elevation, 0.0f); // no change: nothing to hand over
    std::thread host ([&] { setParameter (*p, PannerParameterIDs::azimuth, 45.0f); });
    host.join();

    // The record shows the new azimuth only once the message loop has run the handover.
    EXPECT_TRUE (pumpUntil ([&] { return (double) records (*p).ownSource.azimuth.getValue() == 45.0; }));
}

// State calls made on a host thread must finish while the message thread is blocked waiting for
// that thread.
TEST (PannerProcessor, StateCallsDoNotWaitForTheMessageThread)
{
    auto p = makePanner();
    const auto state = saveState (*p);
    juce::WaitableEvent finished (true); // stays signalled once set

    std::thread host ([&]
    {
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        p->setStateInformation (state.getData(), (int) state.getSize());
        p->updateTrackProperties ({});
        finished.signal();
    });

    // The message thread waits for the host's thread here, as a host's own message thread may.
    const auto finishedAlone = finished.wait (5000);
    pumpUntil ([&] { return finished.wait (0); }, 20000); // lets a call that waits for the message thread end
    host.join();
    // Only the result taken before the message loop was pumped counts, since the pump would let a
    // call that waits for the message thread finish.
    EXPECT_TRUE (finishedAlone);
}
