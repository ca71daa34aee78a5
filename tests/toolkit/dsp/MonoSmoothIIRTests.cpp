/*
 * Checks MonoSmoothIIR, a one-channel biquad that reads a shared juce::dsp::IIR::Coefficients
 * object and glides to new values by moving gain, zeros and poles over glideLength samples. The
 * tests change a section by assigning to that shared object between blocks, and the filter takes
 * the change over at the start of its next block. run() drives processInternal directly, and the
 * tests read internal fields such as glide counters, pole/zero arrays and state. Results are
 * compared bit for bit with MultiSmoothIIR on the same section, and with two filters run one after
 * another for processInSeries.
 */
#include "AllocationCounter.h"
#include "MultiSmoothIIR.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using Mono = MonoSmoothIIR<float>;
using Coefficients = juce::dsp::IIR::Coefficients<float>;
using Section = std::array<float, 6>; // b0, b1, b2, a0, a1, a2

// Both sections have the same a1 and a2, so gliding between them moves only the gain and the
// zeros.
const Section lowPass { 0.0200834f, 0.0401667f, 0.0200834f, 1.0f, -1.5610181f, 0.6413515f };
const Section highPass { 0.8005924f, -1.6011848f, 0.8005924f, 1.0f, -1.5610181f, 0.6413515f };

// Wraps one raw channel pointer as a one-channel block and filters it in place. An n of 0 gives an
// empty block.
void run (Mono& f, float* data, int n)
{
    juce::dsp::AudioBlock<float> block (&data, 1, (size_t) n);
    f.processInternal (juce::dsp::ProcessContextReplacing<float> (block));
}

// A slow sine plus a fast one at a tenth of its amplitude. It is deterministic, so two copies
// filtered by equal filters must come out identical.
std::vector<float> signal (int n, float scale = 0.5f)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = scale * std::sin (0.05f * (float) i) + 0.1f * scale * std::sin (1.3f * (float) i);
    return v;
}

// Divides by a0 and drops it, giving the five values b0, b1, b2, a1, a2 in the order the
// coefficient object stores them.
juce::Array<float> normalised (const Section& s)
{
    return { s[0] / s[3], s[1] / s[3], s[2] / s[3], s[4] / s[3], s[5] / s[3] };
}
} // namespace

TEST (MonoSmoothIIR, ConstructionResetsOnTheSharedObject)
{
    Coefficients::Ptr c (new Coefficients (lowPass[0], lowPass[1], lowPass[2], lowPass[3], lowPass[4], lowPass[5]));
    Mono f (c);
    // The filter holds the very object it was given, not a copy, so later assignments through c
    // reach it.
    EXPECT_EQ (f.coefficients.get(), c.get());
    EXPECT_EQ (f.filterOrder, 2u);
    EXPECT_EQ (f.glideLength, 1024);
    EXPECT_FALSE (f.isGliding);
    // Current and target both start on the object's values, so nothing glides until those values
    // change.
    EXPECT_EQ (f.targetCoefficients, c->coefficients);
    EXPECT_EQ (f.currentCoefficients, c->coefficients);
    EXPECT_EQ (f.targetPolesZeros.size(), 5);
    EXPECT_EQ (f.currentPolesZeros, f.targetPolesZeros);
}

// The used filter carries state from 300 samples. After prepare, its process output must match a
// fresh filter driven through processInternal, so prepare clears the state and process filters the
// same way.
TEST (MonoSmoothIIR, PrepareClearsTheStateAndProcessFiltersLikeProcessInternal)
{
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono used (c), fresh (c);

    auto loud = signal (300);
    run (used, loud.data(), 300);
    used.prepare ({ 48000.0, 512, 1 });

    auto viaProcess = signal (200), viaProcessInternal = viaProcess;
    auto* data = viaProcess.data();
    juce::dsp::AudioBlock<float> block (&data, 1, viaProcess.size());
    used.process (juce::dsp::ProcessContextReplacing<float> (block));
    run (fresh, viaProcessInternal.data(), 200);

    // The vectors are compared exactly, not within a tolerance.
    EXPECT_EQ (viaProcess, viaProcessInternal);
}

TEST (MonoSmoothIIR, GlidesOverTheOwnersLengthThenTakesTheExactTarget)
{
    // The owners' lengths for 44.1 kHz and 48 kHz.
    for (int glideLength : { 1024, 1115 })
    {
        SCOPED_TRACE (glideLength);
        Coefficients::Ptr c (new Coefficients());
        *c = lowPass;
        Mono f (c);
        // The glide length is set before prepare. The loop covers both values, so a glide length
        // that is not a power of two is also checked.
        f.glideLength = glideLength;
        f.prepare ({ 48000.0, 512, 1 });

        std::vector<float> silence ((size_t) glideLength, 0.0f);

        // Unchanged values start nothing.
        *c = lowPass;
        run (f, silence.data(), 10);
        EXPECT_FALSE (f.isGliding);

        *c = highPass;
        run (f, silence.data(), 0); // a block of no samples takes the change over without advancing it
        EXPECT_TRUE (f.isGliding);
        EXPECT_EQ (f.glideCount, 0);

        // After exactly glideLength samples the count has reached the length, but the filter still
        // reports gliding.
        run (f, silence.data(), glideLength);
        EXPECT_TRUE (f.isGliding);
        EXPECT_EQ (f.glideCount, glideLength);

        // One more sample ends the glide.
        run (f, silence.data(), 1);
        EXPECT_FALSE (f.isGliding);
        // The exact equality shows that the glide ends by taking the target's values, not the sum
        // of the increments.
        EXPECT_EQ (f.currentCoefficients, normalised (highPass));
    }
}

// The first glide is 400 samples into its 1024 when the section changes back. The restart starts
// from the values reached at that point.
TEST (MonoSmoothIIR, AChangeMidGlideRestartsFromWhereTheGlideIs)
{
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono f (c);
    auto data = signal (2048);

    *c = highPass;
    run (f, data.data(), 400);
    const auto reached = f.currentPolesZeros;

    *c = lowPass;
    // A one-sample block takes the new change over and advances it by one sample.
    run (f, data.data() + 400, 1);
    EXPECT_EQ (f.glideCount, 1);
    // The whole remaining distance is spread over a full 1024-sample glide, not over the 624
    // samples the old glide had left.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.polesZerosIncrement[i], (f.targetPolesZeros[i] - reached[i]) / 1024.0) << i;
}

// The whole signal is one 3000-sample block, so the full 1024-sample glide and its end fall inside
// a single call on both filters.
TEST (MonoSmoothIIR, FiltersLikeTheMultichannelFilterBeforeItsStateSnaps)
{
    // Same section and the same glide: sample for sample the same output.
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono mono (c);

    MultiSmoothIIR<float> multi;
    multi.prepare ({ 48000.0, 3000, 1 });
    *multi.coefficients = lowPass;
    // The reset after the assignment starts the multichannel filter steady on lowPass, as the mono
    // filter's constructor does.
    multi.reset();

    auto data = signal (3000);
    juce::AudioBuffer<float> buffer (1, 3000);
    buffer.copyFrom (0, 0, data.data(), 3000);

    *c = highPass;
    *multi.coefficients = highPass;
    run (mono, data.data(), 3000);
    multi.process (buffer);

    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (data[(size_t) i], buffer.getSample (0, i)) << i;
}

// With a 64-sample glide, the change ends partway through the first 100-sample block. Every later
// block starts steady, including lengths of 1 and 3.
TEST (MonoSmoothIIR, SteadyBlocksAfterAGlideStayEqualToTheMultichannelFilter)
{
    // Blocks that start without a glide take the steady path; the output stays
    // sample for sample the same, whatever the block lengths.
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono mono (c);
    mono.glideLength = 64;

    MultiSmoothIIR<float> multi;
    // Prepared for 700 samples, so each of the block lengths below fits in one call.
    multi.prepare ({ 48000.0, 700, 1 });
    multi.glideLength = 64;
    *multi.coefficients = lowPass;
    multi.reset();

    *c = highPass;
    *multi.coefficients = highPass;

    auto data = signal (2000);
    juce::AudioBuffer<float> buffer (1, 2000);
    buffer.copyFrom (0, 0, data.data(), 2000);

    int start = 0;
    // The lengths sum to 100 + 1 + 700 + 3 + 512 + 684 = 2000, the whole signal, which the assert
    // after the loop confirms.
    for (const auto length : { 100, 1, 700, 3, 512, 684 })
    {
        run (mono, data.data() + start, length);
        // A view into the same channel memory starting at start, so the multichannel filter writes
        // straight into buffer.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), 1, start, length);
        multi.process (piece);
        start += length;
    }
    ASSERT_EQ (start, 2000);
    EXPECT_FALSE (mono.isGliding);

    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (data[(size_t) i], buffer.getSample (0, i)) << i;
}

// The four cases cover: neither section changing, only the first changing (highPass to lowPass),
// both changing, and a section with a1 = a2 = b2 = 0 that stays put.
TEST (MonoSmoothIIR, TwoInSeriesGiveWhatOneAfterTheOtherGives)
{
    // Both steady, one gliding, both gliding, a section with roots at the
    // origin: the same output and state, sample for sample, as processInternal
    // on each in turn.
    const Section rootsAtOrigin { 0.5f, 0.5f, 0.0f, 1.0f, -0.2f, 0.0f };
    const struct
    {
        Section first, second, firstChange, secondChange;
    } cases[] = {
        { highPass, lowPass, highPass, lowPass },
        { highPass, lowPass, lowPass, lowPass },
        { highPass, lowPass, lowPass, highPass },
        { rootsAtOrigin, lowPass, rootsAtOrigin, lowPass },
    };

    for (const auto& c : cases)
    {
        Coefficients::Ptr a (new Coefficients()), b (new Coefficients()), aa (new Coefficients()), bb (new Coefficients());
        *a = c.first;
        *aa = c.first;
        *b = c.second;
        *bb = c.second;
        Mono seriesFirst (a), seriesSecond (b), alone1 (aa), alone2 (bb);
        for (auto* f : { &seriesFirst, &seriesSecond, &alone1, &alone2 })
            f->glideLength = 300;

        auto together = signal (2000), apart = together;
        int start = 0;
        // The changes below are assigned before the second block. With a 300-sample glide, they
        // end inside that 512-sample block, and every later block is steady.
        for (const auto length : { 200, 512, 1, 700, 587 })
        {
            // Both copies of each section receive the same new values, so the series pair and the
            // one-at-a-time pair see identical changes.
            if (start == 200)
            {
                *a = c.firstChange;
                *aa = c.firstChange;
                *b = c.secondChange;
                *bb = c.secondChange;
            }

            auto* p = together.data() + start;
            juce::dsp::AudioBlock<float> block (&p, 1, (size_t) length);
            Mono::processInSeries (seriesFirst, seriesSecond, juce::dsp::ProcessContextReplacing<float> (block));
            run (alone1, apart.data() + start, length);
            run (alone2, apart.data() + start, length);
            start += length;
        }

        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (together[(size_t) i], apart[(size_t) i]) << i;
        // The first state value of the first filter and the second of the second are compared with
        // the filters run alone.
        EXPECT_EQ (seriesFirst.state[0], alone1.state[0]);
        EXPECT_EQ (seriesSecond.state[1], alone2.state[1]);
    }
}

// Silence is fed until both state values are exactly zero, with a limit of 100 blocks.
TEST (MonoSmoothIIR, TinyStateSnapsToZeroAfterABlock)
{
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono f (c);

    auto data = signal (512);
    run (f, data.data(), 512);
    EXPECT_NE (f.state[0], 0.0f);

    std::vector<float> silence (512, 0.0f);
    int blocks = 0;
    while ((f.state[0] != 0.0f || f.state[1] != 0.0f) && blocks < 100)
    {
        run (f, silence.data(), 512);
        ++blocks;
        // After every block, each state value is either exactly 0 or larger than 1e-8 in size.
        // Values that small never linger; they become zero by the end of a block.
        for (size_t i = 0; i < 2; ++i)
            EXPECT_TRUE (f.state[i] == 0.0f || std::abs (f.state[i]) > 1e-8f);
    }
    EXPECT_LT (blocks, 100);
}

// A NaN in a1 (index 3 of the five stored values) leaves the filter on its old section. Its output
// matches an unchanged reference, and no glide starts.
TEST (MonoSmoothIIR, NonFiniteCoefficientsNeverReachTheState)
{
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono f (c);

    Coefficients::Ptr refC (new Coefficients());
    *refC = lowPass;
    Mono reference (refC);

    c->coefficients.set (3, std::numeric_limits<float>::quiet_NaN());
    auto a = signal (600), b = a;
    run (f, a.data(), 600);
    run (reference, b.data(), 600);
    EXPECT_EQ (a, b);
    EXPECT_FALSE (f.isGliding);

    // b2 = 0 and a2 = 0 glide without NaN.
    *c = Section { 0.5f, 0.5f, 0.0f, 1.0f, -0.2f, 0.0f };
    // 2000 samples span the 1024-sample glide and its end. The final values checked below are
    // therefore the target's, reached without non-finite output on the way.
    auto d = signal (2000);
    run (f, d.data(), 2000);
    for (auto v : d)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_FALSE (f.isGliding);
    EXPECT_EQ (f.currentCoefficients, (juce::Array<float> { 0.5f, 0.5f, 0.0f, -0.2f, 0.0f }));
}

// Allocations are counted across a steady block, a change, the glide running on, and a second
// change.
TEST (MonoSmoothIIR, ProcessingAllocatesNothing)
{
    Coefficients::Ptr c (new Coefficients());
    *c = lowPass;
    Mono f (c);
    auto data = signal (512);

    lumo::test::ScopedAllocationCount allocations;
    run (f, data.data(), 512);
    *c = highPass;
    run (f, data.data(), 512);
    run (f, data.data(), 512);
    *c = lowPass;
    run (f, data.data(), 512);
    EXPECT_EQ (allocations.count(), 0u);
}
