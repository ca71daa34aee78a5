/*
 * Tests how the dynamics processors save and restore their state. A state holds the parameters
 * plus a "visualiserRange" attribute whose default is 12. The helpers pass XML through JUCE's
 * binary wrapping, just as a host stores it. The tests check round trips, damaged or foreign
 * blocks, unusable stored values, the rule that setVisualiserRange writes only changes, and saving
 * and restoring on another thread while the view sets the range.
 */
#include "DynamicsTestSupport.h"
#include "dynamics/DynamicsStateKeys.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dynamics_test;
using lumo::test::getParameter;
using lumo::test::setParameter;

namespace
{
// Wraps XML in JUCE's binary format, the same format that getStateInformation writes.
juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Returns null when the saved block does not parse back to XML.
std::unique_ptr<juce::XmlElement> stateXml (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

double savedRange (DynamicsAudioProcessor& processor)
{
    return (double) processor.getSavedVisualiserRange();
}

// Saves state from one processor and restores it into a fresh one. The XML tag must equal `type`,
// and every changed parameter must come back along with the range.
template <typename Processor>
void expectRoundTrip (const char* type)
{
    Processor first;
    // A new processor starts with the default range of 12.
    EXPECT_EQ (savedRange (first), 12.0);
    setParameter (first, DynamicsParameterIDs::threshold, -42.5f);
    setParameter (first, DynamicsParameterIDs::ratio, 7.3f);
    setParameter (first, DynamicsParameterIDs::attack, 0.5f);
    setParameter (first, DynamicsParameterIDs::levelDetect, 0.0f);
    first.setVisualiserRange (24.0f);

    const auto xml = stateXml (first);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), type);
    EXPECT_EQ (xml->getDoubleAttribute ("visualiserRange"), 24.0);

    Processor second;
    restore (second, blockOf (*xml));
    EXPECT_FLOAT_EQ (getParameter (second, DynamicsParameterIDs::threshold), -42.5f);
    EXPECT_FLOAT_EQ (getParameter (second, DynamicsParameterIDs::ratio), 7.3f);
    EXPECT_FLOAT_EQ (getParameter (second, DynamicsParameterIDs::attack), 0.5f);
    EXPECT_EQ (getParameter (second, DynamicsParameterIDs::levelDetect), 0.0f);
    EXPECT_EQ (savedRange (second), 24.0);
    EXPECT_EQ (second.getSavedVisualiserRange(), 24.0f);
}
} // namespace

TEST (DynamicsState, RoundTripsParametersAndTheViewRange)
{
    expectRoundTrip<BrackelAudioProcessor> ("LumoCompressorParams");
    expectRoundTrip<DunmereAudioProcessor> ("LumoGateParams");
}

TEST (DynamicsState, UnreadableBlocksChangeNothingAndForeignOnesOnlyAMissingRange)
{
    BrackelAudioProcessor processor;
    setParameter (processor, DynamicsParameterIDs::ratio, 5.0f);
    processor.setVisualiserRange (30.0f);

    // Variants of a default state: one with no range, one relabelled as the gate with no range,
    // and one relabelled as the gate with range 24.
    BrackelAudioProcessor other; // its range attribute dropped below
    auto valid = stateXml (other);
    auto withoutRange = std::make_unique<juce::XmlElement> (*valid);
    withoutRange->removeAttribute ("visualiserRange");
    auto gateState = std::make_unique<juce::XmlElement> (*withoutRange);
    gateState->setTagName ("LumoGateParams");
    auto gateStateWithRange = std::make_unique<juce::XmlElement> (*valid);
    gateStateWithRange->setTagName ("LumoGateParams");
    gateStateWithRange->setAttribute ("visualiserRange", 24.0);

    const auto good = blockOf (*valid);
    auto zeroLength = good;
    // In JUCE's binary format, bytes 4 to 7 hold the stored XML length, so zeroing them claims an
    // empty document.
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;
    auto wrongMagic = good;
    // Changing the first byte breaks the magic number that getXmlFromBinary checks.
    wrongMagic[0] = 0x20;
    auto longerThanBlock = good;
    // Setting the top byte of the stored length makes it claim far more bytes than the block
    // holds.
    longerThanBlock[7] = 0x7f;

    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } cases[] = {
        { "empty", {} },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "stored length 0", zeroLength },
        { "wrong magic number", wrongMagic },
        { "length beyond the block", longerThanBlock },
        { "cut short", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
        { "the other dynamics plug-in, with a range", blockOf (*gateStateWithRange) },
        { "not XML", juce::MemoryBlock ("VC2!\x05\x00\x00\x00<<<<>", 13) },
    };

    // Each bad or foreign block must leave both ratio 5 and range 30 as they were.
    for (const auto& c : cases)
    {
        restore (processor, c.block);
        EXPECT_EQ (getParameter (processor, DynamicsParameterIDs::ratio), 5.0f) << c.what;
        EXPECT_EQ (savedRange (processor), 30.0) << c.what;
    }

    // A state of the other plug-in leaves the parameters as they are, but
    // without the range attribute (named exactly so) it still takes the
    // default range...
    auto gateStateWithOtherCase = std::make_unique<juce::XmlElement> (*gateState);
    // The attribute name differs only in case, so it is not read as the range, and the default 12
    // applies.
    gateStateWithOtherCase->setAttribute ("VisualiserRange", 24.0);
    auto ownWithRange30 = stateXml (processor);
    ownWithRange30->setAttribute ("visualiserRange", 30.0);
    // The processor's own state with range 30 is restored first, so a result of 12 can only come
    // from the foreign state.
    for (const auto* foreign : { gateState.get(), gateStateWithOtherCase.get() })
    {
        restore (processor, blockOf (*ownWithRange30));
        restore (processor, blockOf (*foreign));
        EXPECT_EQ (getParameter (processor, DynamicsParameterIDs::ratio), 5.0f);
        EXPECT_EQ (savedRange (processor), 12.0) << foreign->toString();
    }

    // ...as a state of its own type does.
    processor.setVisualiserRange (6.0f);
    restore (processor, blockOf (*withoutRange));
    // A state of the processor's own type that lacks the range still restores its parameters.
    // Ratio goes back to the default of 2, taken from `other`, and the range goes back to 12.
    EXPECT_EQ (getParameter (processor, DynamicsParameterIDs::ratio), 2.0f);
    EXPECT_EQ (savedRange (processor), 12.0);
}

// Ranges that are not finite, not positive, too large, or not numbers fall back to 12. In the same
// state, "nan" parameter values fall back to their defaults: attack 10 and level detection RMS
// (1).
TEST (DynamicsState, UnusableRangesAndNaNParametersTakeTheirDefaults)
{
    const struct
    {
        const char* stored;
        double expected;
    } ranges[] = {
        { "30", 30.0 }, { "6", 6.0 }, { "18", 18.0 }, { "24.0", 24.0 },
        { "nan", 12.0 }, { "inf", 12.0 }, { "-inf", 12.0 }, { "0", 12.0 }, { "-6", 12.0 },
        { "1e30", 12.0 }, { "91", 12.0 }, { "abc", 12.0 }, { "", 12.0 },
    };

    for (const auto& r : ranges)
    {
        DunmereAudioProcessor processor;
        auto xml = stateXml (processor);
        xml->setAttribute ("visualiserRange", r.stored);
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (const auto id = child->getStringAttribute ("id");
                id == DynamicsParameterIDs::attack || id == DynamicsParameterIDs::levelDetect)
                child->setAttribute ("value", "nan");
        restore (processor, blockOf (*xml));

        EXPECT_EQ (savedRange (processor), r.expected) << r.stored;
        EXPECT_EQ (getParameter (processor, DynamicsParameterIDs::attack), 10.0f);
        EXPECT_EQ (getParameter (processor, DynamicsParameterIDs::levelDetect), 1.0f);
    }
}

TEST (DynamicsState, SetVisualiserRangeWritesOnlyChanges)
{
    BrackelAudioProcessor processor;
    processor.setVisualiserRange (24.0f);
    // The second call repeats the first value, and the saved state still shows 24.
    processor.setVisualiserRange (24.0f);
    EXPECT_EQ (savedRange (processor), 24.0);
    EXPECT_EQ (stateXml (processor)->getDoubleAttribute ("visualiserRange"), 24.0);

    // A restore does not count as a change made by the view.
    auto xml = stateXml (processor);
    xml->setAttribute ("visualiserRange", 6.0);
    restore (processor, blockOf (*xml));
    // The restore set 6, and 24 is the value the view last wrote. This call is therefore no
    // change, and 6 stays.
    processor.setVisualiserRange (24.0f);
    EXPECT_EQ (savedRange (processor), 6.0);
}

// The host thread saves and restores 200 times while this thread sets the range 2000 times. The
// test must finish without a crash.
TEST (DynamicsState, SaveAndRestoreFromAnotherThreadWhileTheViewWrites)
{
    DunmereAudioProcessor processor;
    // The block is taken before any setting, so it holds the default range 12.
    const auto block = [&] {
        juce::MemoryBlock b;
        processor.getStateInformation (b);
        return b;
    }();

    std::thread host ([&] {
        for (int i = 0; i < 200; ++i)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }
    });
    for (int i = 0; i < 2000; ++i)
        processor.setVisualiserRange (i % 2 == 0 ? 6.0f : 30.0f);
    host.join();

    const auto range = savedRange (processor);
    // The final range depends on which thread wrote last: 6 or 30 from the view, or 12 from a
    // restore.
    EXPECT_TRUE (range == 6.0 || range == 30.0 || range == 12.0) << range;
}
