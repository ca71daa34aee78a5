#include "SuiteBundles.h"

#include <gtest/gtest.h>

using lumo::test::Vst3TestHost;

// What a host learns of each bundle when it scans and loads it: one effect
// from the suite's vendor with the row's name, version and subcategories;
// one input and one output bus, named and sized as the row says, and no
// layout but that one accepted; no tail, no MIDI, and a single program,
// which a VST3 host sees as no program list to choose from.
TEST (SuiteBundles, DescribeThemselvesAsTheyAre)
{
    const auto setOf = [] (int channels) { return channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::ambisonic (1); };

    for (const auto& bundle : lumo::test::suiteBundles())
    {
        SCOPED_TRACE (bundle.name);
        EXPECT_TRUE (lumo::test::describesItselfAs (bundle.file(), bundle.identity()));

        auto instance = Vst3TestHost::loadOrFail (bundle.file());
        ASSERT_NE (instance, nullptr);
        ASSERT_EQ (instance->getBusCount (true), 1);
        ASSERT_EQ (instance->getBusCount (false), 1);
        EXPECT_EQ (instance->getBus (true, 0)->getName(), bundle.inputBus);
        EXPECT_EQ (instance->getBus (false, 0)->getName(), bundle.outputBus);
        EXPECT_EQ (instance->getTotalNumInputChannels(), bundle.inputChannels);
        EXPECT_EQ (instance->getTotalNumOutputChannels(), bundle.outputChannels);
        EXPECT_TRUE (lumo::test::acceptsOnlyTheLayout (
            *instance, lumo::test::busesLayout (setOf (bundle.inputChannels), setOf (bundle.outputChannels))));

        // The host has set the processing up (at 44.1 kHz) while loading: the tail is answered.
        ASSERT_GT (instance->getSampleRate(), 0.0);
        EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
        EXPECT_FALSE (instance->acceptsMidi());
        EXPECT_FALSE (instance->producesMidi());
        EXPECT_EQ (instance->getNumPrograms(), 0);
    }
}
