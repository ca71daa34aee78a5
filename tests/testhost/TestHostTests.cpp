/*
 * Tests the test host itself: loading the fixture bundle through the JUCE-based Vst3TestHost and
 * checking what it declares, how parameters, layouts, audio, state and the editor reach a host,
 * and what the allocation counter sees. Each test loads its own instances through loadOrFail,
 * which reports the reason as a test failure, and several rely on the fixture's gain running from
 * 0 to 2 in plain units. The editor window test needs a display and skips itself without one. The
 * allocation tests show the counter counts only the calling thread, sees the C allocators and JUCE
 * buffers, and finds none in the fixture's processBlock after its first block.
 */
#include "AllocationCounter.h"
#include "EditorWindow.h"
#include "FixtureProcessor.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using lumo::test::hasDisplay;
using lumo::test::Vst3TestHost;

namespace
{
// The path is fixed at build time by the LUMOFIXTURE_VST3_PATH definition.
juce::File fixtureBundle() { return lumo::test::bundleFile (LUMOFIXTURE_VST3_PATH); }

} // namespace

TEST (TestHost, DescribesTheBundle)
{
    // Subcategories are compared regardless of order, so "Spatial", "Fx" matches a bundle
    // declaring them as "Fx", "Spatial".
    EXPECT_TRUE (lumo::test::describesItselfAs (fixtureBundle(), { "LumoFixture", "0.1.0", 4, 4, { "Spatial", "Fx" } }));

    // Each identity differs from the right one in a single field: version, input channels, one
    // subcategory missing, one extra.
    const lumo::test::BundleIdentity wrong[] {
        { "LumoFixture", "0.2.0", 4, 4, { "Fx", "Spatial" } },
        { "LumoFixture", "0.1.0", 2, 4, { "Fx", "Spatial" } },
        { "LumoFixture", "0.1.0", 4, 4, { "Fx" } },
        { "LumoFixture", "0.1.0", 4, 4, { "Fx", "Spatial", "EQ" } },
    };
    for (const auto& identity : wrong)
        EXPECT_FALSE (lumo::test::describesItselfAs (fixtureBundle(), identity)) << identity.version << " " << identity.subcategories.joinIntoString (" ");
}

// A bundle that cannot be loaded fails the test that loads it, saying which and why.
TEST (TestHost, LoadingFailsTheTestWithTheReason)
{
    // No such bundle exists there, so describe finds no plug-in types.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Missing.vst3");
    // The failure text is "cannot load <path>: no plug-in types found in <path>", which contains
    // the expected text.
    EXPECT_NONFATAL_FAILURE (EXPECT_EQ (Vst3TestHost::loadOrFail (missing), nullptr),
                             "cannot load " + missing.getFullPathName().toStdString() + ": no plug-in types found");
}

// Parameters set by name as a host does: normalised, as typed, or in plain
// units through the plug-in's own range (the fixture's gain runs from 0 to 2).
TEST (TestHost, SetsParametersByName)
{
    auto instance = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (instance, nullptr);
    auto* gain = Vst3TestHost::findParameter (*instance, "Gain");
    ASSERT_NE (gain, nullptr);

    lumo::test::setNormalised (*instance, "Gain", 0.25f);
    EXPECT_FLOAT_EQ (gain->getValue(), 0.25f);
    lumo::test::setPlain (*instance, "Gain", 1.5f);
    // A plain 1.5 of a range from 0 to 2 is 0.75 normalised.
    EXPECT_FLOAT_EQ (gain->getValue(), 0.75f);
    lumo::test::setText (*instance, "Polarity", "Inverted");
    EXPECT_EQ (lumo::test::textOf (*instance, "Polarity"), "Inverted");

    // The misspelt name adds a nonfatal failure without stopping the test.
    EXPECT_NONFATAL_FAILURE (lumo::test::setPlain (*instance, "Gian", 1.0f), "no parameter named \"Gian\"");
    EXPECT_NONFATAL_FAILURE (lumo::test::textOf (*instance, "Gian"), "no parameter named \"Gian\"");
}

TEST (TestHost, NegotiatesLayoutsAndProcessesAudio)
{
    auto instance = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 1);
    // The fixture has one input bus, and these bus names come from the plug-in.
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "1st Order Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "1st Order Output");

    auto layout = instance->getBusesLayout();
    EXPECT_EQ (layout.getMainInputChannels(), 4);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // A stereo layout is refused, while the layout the plug-in reports is accepted back.
    EXPECT_FALSE (Vst3TestHost::setLayout (*instance, stereo));
    EXPECT_TRUE (Vst3TestHost::setLayout (*instance, layout));
    EXPECT_TRUE (lumo::test::acceptsOnlyTheLayout (*instance, layout));

    Vst3TestHost::prepare (*instance, 48000.0, 256);
    auto buffer = lumo::test::makeBuffer (4, 1000, [] (int c, int s) { return (float) (c + 1) * std::sin (0.01f * (float) s); });
    const auto original = buffer;
    // 1000 samples go through in blocks of 256, 256, 256 and 232.
    Vst3TestHost::process (*instance, buffer, 256);

    // With the gain at its default the output must equal the input sample for sample.
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            ASSERT_FLOAT_EQ (buffer.getSample (c, s), original.getSample (c, s)) << c << " " << s;

    auto* gain = Vst3TestHost::findParameter (*instance, "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.25f); // 0.5 in plain units
    auto second = original;
    Vst3TestHost::process (*instance, second, 256);
    Vst3TestHost::process (*instance, second, 256);
    // Two passes each scale by 0.5, so sample 900 ends at 0.25 of the original.
    EXPECT_NEAR (second.getSample (2, 900), 0.25f * original.getSample (2, 900), 1e-6f);
    instance->releaseResources();
}

TEST (TestHost, RoundTripsStateIntoASecondInstance)
{
    auto first = Vst3TestHost::loadOrFail (fixtureBundle());
    auto second = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    lumo::test::setNormalised (*first, "Gain", 0.75f);
    const auto state = Vst3TestHost::saveState (*first);
    // A saved state must hold more than the smallest block for the test to mean anything.
    ASSERT_GT (state.getSize(), 8u);

    // The first instance's gain was changed, so the two differ before the restore.
    EXPECT_NE (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second));
    Vst3TestHost::restoreState (*second, state);
    // Values are compared as text with six decimals, then the restored instance must save the very
    // same block.
    EXPECT_EQ (Vst3TestHost::parameterValues (*first), Vst3TestHost::parameterValues (*second));
    EXPECT_EQ (Vst3TestHost::saveState (*second), state);
}

TEST (TestHost, EditedPluginStateReachesASecondInstance)
{
    auto first = Vst3TestHost::loadOrFail (fixtureBundle());
    auto second = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // The gain is written in plain units into the plug-in's own XML inside the host block.
    const auto edited = lumo::test::editPluginState (Vst3TestHost::saveState (*first), [] (juce::XmlElement& xml) {
        for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "gain")
                param->setAttribute ("value", 1.5);
    });
    Vst3TestHost::restoreState (*second, edited);
    // 1.5 of the range from 0 to 2 reads back as 0.75 normalised.
    EXPECT_FLOAT_EQ (Vst3TestHost::findParameter (*second, "Gain")->getValue(), 0.75f);
}

TEST (TestHost, ChoiceParameterReachesTheHostAsDiscrete)
{
    auto instance = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (lumo::test::isChoiceParameter (*instance, "Polarity", 2));

    // A float parameter stays continuous.
    auto* gain = Vst3TestHost::findParameter (*instance, "Gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_FALSE (gain->isDiscrete());

    // What the host reads back through the bundle after typed texts.
    auto* polarity = Vst3TestHost::findParameter (*instance, "Polarity");
    // A typed text is matched regardless of case, and a step number is read as that step.
    EXPECT_EQ (polarity->getValueForText ("inverted"), 1.0f);
    EXPECT_EQ (polarity->getValueForText ("0"), 0.0f);
}

TEST (TestHost, OpensAndClosesTheEditor)
{
    auto instance = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    // The editor is created, shown to the message loop, read and destroyed within the call.
    const auto bounds = Vst3TestHost::openAndCloseEditor (*instance);
    EXPECT_GT (bounds.getWidth(), 0);
    EXPECT_GT (bounds.getHeight(), 0);
    // Closing the editor leaves the instance with none active.
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

TEST (TestHost, ShowsTheEditorInAWindowAndReadsItsPixels)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: run under xvfb-run";

    auto instance = Vst3TestHost::loadOrFail (fixtureBundle());
    ASSERT_NE (instance, nullptr);
    {
        // The window lives only in this scope, so its close is checked after the block.
        lumo::test::EditorWindow window (*instance, { 40, 40 });
        ASSERT_TRUE (window.isOpen());
        ASSERT_NE (instance->getActiveEditor(), nullptr);
        EXPECT_EQ (window.capture().getBounds(), instance->getActiveEditor()->getLocalBounds());

        // Painted over from outside, the bundle draws its window again.
        EXPECT_TRUE (window.redrawsWithin (3000));
    }
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

TEST (AllocationCounter, SeesAllocationsOnlyWhileCounting)
{
    std::atomic<bool> go { false }, done { false };
    // The other thread allocates only after the counter has started and the main thread has
    // allocated once.
    std::thread other ([&]
                       {
                           while (! go)
                               std::this_thread::yield();
                           ::operator delete (::operator new (16));
                           done = true;
                       });
    {
        lumo::test::ScopedAllocationCount counter;
        ::operator delete (::operator new (16));
        go = true;
        // Waiting until the other thread has freed again ensures its allocation happened while the
        // counter was counting.
        while (! done)
            std::this_thread::yield();
        EXPECT_EQ (counter.count(), 1u); // the other thread's allocation is not ours
    }
    other.join();
}

// Keeps the compiler from eliding an allocation whose result is unused.
void* volatile allocationSink = nullptr;

TEST (AllocationCounter, SeesTheCLibrarysAllocatorsAndTheFrameworksBuffers)
{
    // Each case allocates and frees through a different route; volatile sink stores keep the
    // allocation from being dropped.
    const struct
    {
        const char* what;
        std::function<void()> allocateAndFree;
    } cases[] = {
        { "malloc", [] { allocationSink = std::malloc (32); std::free (allocationSink); } },
        { "calloc", [] { allocationSink = std::calloc (4, 8); std::free (allocationSink); } },
        { "realloc", [] { allocationSink = std::realloc (nullptr, 64); std::free (allocationSink); } },
        { "posix_memalign", [] { void* p = nullptr; if (posix_memalign (&p, 64, 256) == 0) std::free (p); } },
        { "aligned_alloc", [] { allocationSink = std::aligned_alloc (64, 256); std::free (allocationSink); } },
        { "HeapBlock", [] { juce::HeapBlock<float> block (100); allocationSink = block.get(); } },
        { "AudioBuffer", [] { juce::AudioBuffer<float> buffer (4, 256); } },
        { "std::vector", [] { std::vector<int> v (10); } },
    };

    for (const auto& c : cases)
    {
        // A fresh counter per case, so each case must show at least one allocation of its own.
        lumo::test::ScopedAllocationCount counter;
        c.allocateAndFree();
        EXPECT_GE (counter.count(), 1u) << c.what;
    }
}

TEST (AllocationCounter, FixtureProcessBlockDoesNotAllocate)
{
    FixtureProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (4, 512);
    buffer.clear();
    // Eight blocks are run and only those after the first are counted, so first-block setup does
    // not count.
    EXPECT_EQ (lumo::test::allocationsAfterFirstBlock (processor, buffer, 8), 0u);
}
