/*
 * Checks, through processBlock, how the panner processor drives its encoder: a restored state is
 * in effect from the first block, a layout with no inputs gives silence, a block longer than the
 * prepared size matches one from a processor prepared for it, and processing stays free of
 * allocation. The two helpers feed a constant stereo input into a four-channel buffer and set the
 * three angle parameters.
 */
#include "AllocationCounter.h"
#include "PannerTestSupport.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace panner_test;

// The processor's side of the encoding: the angles it hands the encoder, the
// buses, the prepared size, allocation. The encoding itself: StereoEncoderTests.

namespace
{
// Runs one block whose left input is l and right input is r on every sample.
juce::AudioBuffer<float> process (SelkarAudioProcessor& p, int numSamples, float l, float r)
{
    // Channels 2 and 3 start at zero; processBlock works in place, so the returned buffer holds
    // the four encoded outputs.
    auto buffer = lumo::test::makeBuffer (4, numSamples, [l, r] (int c, int) { return c == 0 ? l : (c == 1 ? r : 0.0f); });
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}

void setAngles (SelkarAudioProcessor& p, float azimuth, float elevation, float width)
{
    setParameter (p, PannerParameterIDs::azimuth, azimuth);
    setParameter (p, PannerParameterIDs::elevation, elevation);
    setParameter (p, PannerParameterIDs::width, width);
}

constexpr float tolerance = 1.0e-6f;
} // namespace

TEST (PannerEncoder, TheFirstBlockAfterARestoreIsAlreadyAtTheStoredAngles)
{
    auto donor = makePanner();
    setAngles (*donor, 90.0f, 0.0f, 0.0f);
    juce::MemoryBlock state;
    donor->getStateInformation (state);

    // As a host loads a project: build, restore, prepare, play.
    auto p = std::make_unique<SelkarAudioProcessor>();
    // The layout is set before the restore and prepare calls, in the order a host uses: two
    // inputs, four outputs.
    p->setPlayConfigDetails (2, 4, 48000.0, 512);
    p->setStateInformation (state.getData(), (int) state.getSize());
    p->prepareToPlay (48000.0, 512);

    const auto out = process (*p, 512, 1.0f, 1.0f);
    // Checking both the first and the last sample shows the block starts at the stored angle, with
    // no ramp from the default angles.
    for (int i : { 0, 511 })
    {
        EXPECT_NEAR (out.getSample (1, i), 1.0f, tolerance) << i;
        EXPECT_NEAR (out.getSample (3, i), 0.0f, tolerance) << i;
    }
}

TEST (PannerEncoder, ADisabledInputGivesSilence)
{
    auto p = makePanner();
    // No input channels, so channels 0 and 1 still carry 1.0, yet every output must stay at zero.
    p->setPlayConfigDetails (0, 4, 48000.0, 256);
    setAngles (*p, 45.0f, 10.0f, 30.0f);

    for (int block = 0; block < 2; ++block)
    {
        const auto out = process (*p, 256, 1.0f, 1.0f);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (out.getMagnitude (k, 0, 256), 0.0f);
    }
}

TEST (PannerEncoder, ABlockLongerThanPreparedIsEncodedWhole)
{
    auto reference = makePanner (48000.0, 2000);
    auto small = makePanner (48000.0, 256);

    for (auto* p : { reference.get(), small.get() })
    {
        // A warm-up block at the default angles gives both processors the same starting point, so
        // the angle change ramps alike in each.
        process (*p, 256, 1.0f, 1.0f);
        setAngles (*p, -120.0f, 35.0f, 70.0f);
    }

    const auto input = [] (int c, int s) { return std::sin (0.01f * (float) s * (float) (c + 1)); };
    auto expected = lumo::test::makeBuffer (4, 2000, input);
    auto actual = lumo::test::makeBuffer (4, 2000, input);
    juce::MidiBuffer midi;
    reference->processBlock (expected, midi);
    small->processBlock (actual, midi);

    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 2000; ++s)
            ASSERT_NEAR (actual.getSample (k, s), expected.getSample (k, s), 1.0e-4f) << k << " " << s; // ramp steps add up rounding
}

TEST (PannerEncoder, ProcessingDoesNotAllocate)
{
    auto p = makePanner (48000.0, 512);
    auto buffer = lumo::test::makeBuffer (4, 512, [] (int, int) { return 0.0f; });

    const auto allocations = lumo::test::allocationsAfterFirstBlock (*p, buffer, 8, [&] (juce::AudioBuffer<float>& b, int block)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < b.getNumSamples(); ++s)
                b.setSample (c, s, std::sin (0.02f * (float) (s + c)));

        // The angles change every block, so parameter ramping runs while allocations are counted;
        // for example, block 3 sets azimuth -20, elevation 15 and width 30.
        setAngles (*p, (float) (block * 20 - 80), (float) (block * 5), (float) (block * 10));
    });

    EXPECT_EQ (allocations, 0u);
}
