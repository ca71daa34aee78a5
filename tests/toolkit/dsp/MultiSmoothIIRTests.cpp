/*
 * Checks MultiSmoothIIR, a biquad that filters channels in groups of four lanes (nine channels
 * prepare three groups, with a 12-lane zero block). It reads its section from its own coefficients
 * object and glides to a new section by moving the gain, zeros and poles over glideLength samples,
 * then takes the exact target. Most results must match a scalar transposed direct form II biquad
 * bit for bit, or match the same filter run in other block lengths, continued from another, or run
 * in series. Other tests follow the glide's path (halfway point, loudness, stability near z = 1),
 * non-finite coefficients and input, the SSE control register, and allocation.
 */
#include "AllocationCounter.h"
#include "BufferHelpers.h"
#include "MultiSmoothIIR.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
using Filter = MultiSmoothIIR<float>;
using Complex = std::complex<double>;
using Section = std::array<float, 6>; // b0, b1, b2, a0, a1, a2

// lowPass and highPass share their poles.
const Section lowPass { 0.0200834f, 0.0401667f, 0.0200834f, 1.0f, -1.5610181f, 0.6413515f };
const Section highPass { 0.8005924f, -1.6011848f, 0.8005924f, 1.0f, -1.5610181f, 0.6413515f };
// peak has different poles and gain, so a glide to it moves every entry.
const Section peak { 1.0300000f, -1.8100000f, 0.8200000f, 1.0f, -1.8100000f, 0.8500000f };

// Writes into the filter's own coefficients object. The filter compares those values with its
// target on the next process call.
void assign (Filter& f, const Section& s) { *f.coefficients = s; }

// Each channel differs through c + seed in the slow term and + c in the phase of the fast one. A
// different seed gives a different signal of the same shape.
juce::AudioBuffer<float> testSignal (int channels, int samples, int seed = 1)
{
    return lumo::test::makeBuffer (channels, samples, [seed] (int c, int s) {
        return 0.5f * std::sin (0.013f * (float) (s + 1) * (float) (c + seed)) + 0.25f * std::sin (0.31f * (float) s + (float) c);
    });
}

// A scalar biquad with the same operation order, for bit-exact comparisons.
void referenceFilter (const float* c, float* data, int n, float& s1, float& s2)
{
    // Transposed direct form II on the normalised values c = b0, b1, b2, a1, a2. Exact equality
    // with the filter depends on these multiplications and additions being done in this order in
    // float.
    for (int k = 0; k < n; ++k)
    {
        const auto x = data[k];
        const auto y = c[0] * x + s1;
        s1 = c[1] * x - c[3] * y + s2;
        s2 = c[2] * x - c[4] * y;
        data[k] = y;
    }
}

// The five values the coefficient object stores for a section.
std::vector<float> normalised (const Section& s)
{
    // Five values, with a0 divided out and dropped.
    return { s[0] / s[3], s[1] / s[3], s[2] / s[3], s[4] / s[3], s[5] / s[3] };
}

juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    return buffer;
}

// The reset after assign starts the filter steady on the given section, instead of gliding to it
// from the identity section it is constructed with.
void prepare (Filter& f, int channels, int blockSize, const Section& s)
{
    f.prepare ({ 48000.0, (juce::uint32) blockSize, (juce::uint32) channels });
    assign (f, s);
    f.reset();
}

// Processes the buffer through the filter in blocks of the given length.
void processInBlocks (Filter& f, juce::AudioBuffer<float>& buffer, int blockSize)
{
    // The last block takes what is left. For example, 1000 samples in blocks of 256 give 256, 256,
    // 256 and 232.
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // A view that refers to the buffer's own channel memory from start on, so the filter
        // writes straight into buffer without a copy.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        f.process (view);
    }
}

// ASSERT_EQ on every sample, so the first difference stops the comparison and reports its channel
// and sample.
void expectBuffersEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            ASSERT_EQ (a.getSample (c, s), b.getSample (c, s)) << "channel " << c << " sample " << s;
}

// The largest |H| of five coefficient values at 48 kHz, from 10 Hz up to
// Nyquist: a fine logarithmic grid, refined around its largest point.
double loudestGain (const std::vector<float>& c)
{
    const auto gainAt = [&c] (double frequency)
    {
        // With z = e^(-j 2 pi f / 48000) standing for z^-1, the ratio below is the response at f:
        // (b0 + b1 z + b2 z^2) / (1 + a1 z + a2 z^2).
        const auto z = std::exp (Complex (0.0, -2.0 * juce::MathConstants<double>::pi * frequency / 48000.0));
        return std::abs (((double) c[0] + (double) c[1] * z + (double) c[2] * z * z) / (1.0 + (double) c[3] * z + (double) c[4] * z * z));
    };

    double loudest = 0.0, at = 10.0;
    for (int i = 0; i <= 2000; ++i)
    {
        // 10 * 2400^(i / 2000) runs from 10 Hz at i = 0 to 24000 Hz at i = 2000, Nyquist at 48
        // kHz, in equal ratios.
        const auto frequency = 10.0 * std::pow (2400.0, i / 2000.0);
        if (gainAt (frequency) > loudest)
        {
            loudest = gainAt (frequency);
            at = frequency;
        }
    }
    // Covers one coarse step on either side of the largest point (100 / 200000 = 1 / 2000) in
    // steps a hundred times finer.
    for (int i = -100; i <= 100; ++i)
        loudest = std::max (loudest, gainAt (at * std::pow (2400.0, i / 200000.0)));
    return loudest;
}

using lumo::test::allFinite;
} // namespace

// Construction holds the identity section b0 = 1 in one group and allocates no state until
// prepare.
TEST (MultiSmoothIIR, ConstructionAndPrepare)
{
    Filter f;
    EXPECT_EQ (f.coefficients->coefficients, (juce::Array<float> { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ (f.activeGroups, 1);
    EXPECT_EQ (f.glideLength, 1024);
    EXPECT_FALSE (f.isGliding);
    EXPECT_EQ (f.state, nullptr);

    // Nine channels make ceil(9 / 4) = 3 groups. spec.numChannels, activeGroups and interleaved's
    // channel count below all read 3, and zeroBlock has 3 * 4 = 12 lanes.
    f.prepare ({ 44100.0, 512, 9 });
    EXPECT_EQ (f.spec.numChannels, 3u);
    EXPECT_EQ (f.activeGroups, 3);
    EXPECT_EQ (f.filterOrder, 2u);
    EXPECT_EQ (f.interleaved.getNumChannels(), 3u);
    EXPECT_EQ (f.interleaved.getNumSamples(), 512u);
    EXPECT_EQ (f.zeroBlock.getNumChannels(), 12u);
    // The state and the interleaved group rows must start on 16-byte boundaries, the alignment
    // four-float vector loads use.
    EXPECT_EQ ((reinterpret_cast<std::uintptr_t> (f.state) & 15u), 0u);
    EXPECT_EQ ((reinterpret_cast<std::uintptr_t> (f.interleaved.getChannelPointer (1)) & 15u), 0u);
}

// Entry 0 of the result is b0. Entries 1 and 2 are the roots of z^2 + (b1 / b0) z + b2 / b0, and
// entries 3 and 4 those of z^2 + a1 z + a2. In the first case, -6 / 2 = -3 and 4 / 2 = 2 give z^2
// - 3z + 2.
TEST (MultiSmoothIIR, PolesAndZerosOfKnownSections)
{
    struct Case
    {
        std::array<float, 5> coefficients;
        std::array<Complex, 5> expected;
    };

    const std::vector<Case> cases {
        // z^2 - 3z + 2 = (z - 1)(z - 2); the poles of z^2 - z + 0.5 are 0.5 +- 0.5i (B^2 - 4C
        // comes out as -1 - 0i, whose principal root is -i).
        { { 2.0f, -6.0f, 4.0f, -1.0f, 0.5f }, { Complex (2), Complex (1), Complex (2), Complex (0.5, 0.5), Complex (0.5, -0.5) } },
        // b2 = 0 and a2 = 0: a root at the origin and one at -B, paired as the limit C -> 0.
        { { 1.0f, 0.5f, 0.0f, 0.25f, 0.0f }, { Complex (1), Complex (-0.5), Complex (0), Complex (-0.25), Complex (0) } },
        { { 1.0f, -0.5f, 0.0f, -0.25f, 0.0f }, { Complex (1), Complex (0), Complex (0.5), Complex (0), Complex (0.25) } },
        // The identity section of the constructor.
        { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }, { Complex (1), Complex (0), Complex (0), Complex (0), Complex (0) } },
    };

    for (const auto& c : cases)
    {
        std::vector<float> coeffs (c.coefficients.begin(), c.coefficients.end());
        std::vector<Complex> pz (5);
        // A static function, so it needs no prepared filter.
        Filter::coeffsToPolesAndZeros (coeffs, pz);

        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_NEAR (pz[i].real(), c.expected[i].real(), 1e-12) << "entry " << i << " of " << coeffs[1];
            EXPECT_NEAR (pz[i].imag(), c.expected[i].imag(), 1e-12) << "entry " << i << " of " << coeffs[1];
        }

        // The same conversion serves the mono filter.
        const auto mono = MonoSmoothIIR<float>::coeffsToPolesAndZeros (juce::Array<float> (coeffs.data(), 5));
        // The mono filter returns a juce::Array rather than filling a vector, and its entries must
        // equal these exactly.
        ASSERT_EQ (mono.size(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (mono[i], pz[(size_t) i]);
    }

    // A small constant term keeps the pairing of the limit.
    std::vector<float> nearZero { 1.0f, 0.5f, 1e-7f, 0.25f, 1e-7f };
    std::vector<Complex> pz (5);
    Filter::coeffsToPolesAndZeros (nearZero, pz);
    // The roots of z^2 + 0.5 z + 1e-7 are close to -0.5 and -1e-7 / 0.5 = -2e-7. The small one
    // lies within 1e-6 of the 0 of the limit case, in the same slot.
    EXPECT_NEAR (pz[1].real(), -0.5, 1e-6);
    EXPECT_NEAR (pz[2].real(), 0.0, 1e-6);
    EXPECT_NEAR (pz[3].real(), -0.25, 1e-6);
    EXPECT_NEAR (pz[4].real(), 0.0, 1e-6);
}

TEST (MultiSmoothIIR, FiltersEveryChannelLikeAScalarBiquad)
{
    // The channel counts cover one lane, a partial group, one full group, a group and a partial
    // one, and four full groups.
    for (int channels : { 1, 2, 4, 7, 16 })
    {
        SCOPED_TRACE (channels);
        Filter f;
        prepare (f, channels, 512, peak);

        auto buffer = testSignal (channels, 512);
        auto expected = buffer;
        f.process (buffer);

        const auto c = normalised (peak);
        for (int ch = 0; ch < channels; ++ch)
        {
            float s1 = 0.0f, s2 = 0.0f;
            referenceFilter (c.data(), expected.getWritePointer (ch), 512, s1, s2);
        }
        expectBuffersEqual (buffer, expected);
    }
}

// 16 channels make four groups. With activeGroups = 2, only channels 0 to 7 are filtered and 8 to
// 15 must come back unchanged.
TEST (MultiSmoothIIR, OnlyActiveGroupsAreFiltered)
{
    Filter f;
    prepare (f, 16, 256, lowPass);
    f.activeGroups = 2;

    auto buffer = testSignal (16, 256);
    const auto original = buffer;
    f.process (buffer);

    const auto c = normalised (lowPass);
    for (int ch = 0; ch < 16; ++ch)
    {
        juce::AudioBuffer<float> expected (1, 256);
        expected.copyFrom (0, 0, original, ch, 0, 256);
        if (ch < 8)
        {
            float s1 = 0.0f, s2 = 0.0f;
            referenceFilter (c.data(), expected.getWritePointer (0), 256, s1, s2);
        }
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ (buffer.getSample (ch, s), expected.getSample (0, s)) << ch << " " << s;
    }

    // Groups beyond the prepared number are never touched, whatever the owner sets.
    f.activeGroups = 9;
    // A 20-channel buffer against a filter prepared for four groups. With activeGroups set to 9,
    // channels 16 to 19 still come back exactly as they went in.
    auto more = testSignal (20, 256);
    const auto moreOriginal = more;
    f.process (more);
    for (int ch = 16; ch < 20; ++ch)
        for (int s = 0; s < 256; ++s)
            ASSERT_EQ (more.getSample (ch, s), moreOriginal.getSample (ch, s));
}

TEST (MultiSmoothIIR, MissingLanesReadSilenceAndStaySilent)
{
    Filter f;
    prepare (f, 4, 128, highPass);

    // Four channels first, so that lanes 2 and 3 carry state into the two-channel blocks.
    auto four = testSignal (4, 128);
    // Four channels first, so lanes 2 and 3 hold state when the two-channel blocks follow.
    f.process (four);

    for (int block = 0; block < 4; ++block)
    {
        auto two = testSignal (2, 128, block + 2);
        f.process (two);
        EXPECT_TRUE (allFinite (two));
    }

    // The two-channel blocks read their missing lanes from zeroBlock. It must still hold only
    // zeros afterwards.
    for (size_t ch = 0; ch < f.zeroBlock.getNumChannels(); ++ch)
        for (size_t s = 0; s < f.zeroBlock.getNumSamples(); ++s)
            ASSERT_EQ (f.zeroBlock.getSample ((int) ch, (int) s), 0.0f);
}

TEST (MultiSmoothIIR, GlideLastsItsLengthAndEndsOnTheExactTarget)
{
    Filter f;
    prepare (f, 4, 256, lowPass);

    auto buffer = silence (4, 256);

    // The same values again start nothing.
    assign (f, lowPass);
    f.process (buffer);
    EXPECT_FALSE (f.isGliding);

    assign (f, highPass);
    const auto target = normalised (highPass);

    // Four blocks of 256 make exactly the default 1024 samples. The glide is still running at the
    // end of each block.
    for (int block = 0; block < 4; ++block)
    {
        f.process (buffer);
        EXPECT_TRUE (f.isGliding);
    }
    EXPECT_EQ (f.glideCount, 1024);

    // One more sample ends the glide on the exact target, and current and target become equal.
    auto one = silence (4, 1);
    f.process (one);
    EXPECT_FALSE (f.isGliding);
    EXPECT_EQ (f.currentCoefficients, target);
    EXPECT_EQ (f.targetCoefficients, f.currentCoefficients);
}

// 512 samples of a 1024-sample glide from lowPass to peak. The gain should be sqrt(0.0200834 *
// 1.03), about 0.1438, where a straight line would give about 0.525.
TEST (MultiSmoothIIR, HalfwayThroughAGlideThePolesAndZerosAreHalfwayToo)
{
    // ... each root towards the nearer of the target's two, and the gain has
    // gone half the way by ratio: the geometric mean.
    Filter f;
    prepare (f, 4, 512, lowPass);

    auto from = normalised (lowPass), to = normalised (peak);
    std::vector<Complex> pzFrom (5), pzTo (5);
    Filter::coeffsToPolesAndZeros (from, pzFrom);
    Filter::coeffsToPolesAndZeros (to, pzTo);

    assign (f, peak);
    auto buffer = silence (4, 512);
    f.process (buffer);

    // The target's zeros (1, 2) and poles (3, 4) may be stored in either order within their pair.
    const auto& paired = f.targetPolesZeros;
    for (size_t i : { 1u, 3u })
    {
        const auto same = paired[i] == pzTo[i] && paired[i + 1] == pzTo[i + 1];
        const auto swapped = paired[i] == pzTo[i + 1] && paired[i + 1] == pzTo[i];
        EXPECT_TRUE (same || swapped) << i;
        // The order chosen must make the summed distance from the starting roots no larger than
        // the other order would.
        EXPECT_LE (std::abs (pzFrom[i] - paired[i]) + std::abs (pzFrom[i + 1] - paired[i + 1]),
                   std::abs (pzFrom[i] - paired[i + 1]) + std::abs (pzFrom[i + 1] - paired[i])) << i;
    }

    for (size_t i = 0; i < 5; ++i)
    {
        // Entry 0 is the gain, checked against the geometric mean. The roots are checked against
        // the midpoint of the straight line to their paired targets.
        const auto halfway = i == 0 ? Complex (std::sqrt (pzFrom[0].real() * pzTo[0].real())) : 0.5 * (pzFrom[i] + paired[i]);
        EXPECT_NEAR (f.currentPolesZeros[i].real(), halfway.real(), 1e-9) << i;
        EXPECT_NEAR (f.currentPolesZeros[i].imag(), halfway.imag(), 1e-9) << i;
    }
}

TEST (MultiSmoothIIR, AGlideIsNeverLouderThanItsEnds)
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;
    struct Case
    {
        const char* what;
        Section from, to;
    };
    const Case cases[] {
        // b0 spans decades: in a straight line it runs far ahead of the poles.
        { "a resonant low pass from 20 Hz to 15 kHz", Design::makeLowPass (48000.0, 20.0f, 24.0f), Design::makeLowPass (48000.0, 15000.0f, 24.0f) },
        { "a resonant low pass from 15 kHz to 20 Hz", Design::makeLowPass (48000.0, 15000.0f, 24.0f), Design::makeLowPass (48000.0, 20.0f, 24.0f) },
        { "a crossover low pass from 700 Hz to 21 kHz", Design::makeLowPass (48000.0, 700.0f, 0.5f), Design::makeLowPass (48000.0, 21000.0f, 0.5f) },
        // Across a quarter of the sample rate the order of the roots flips.
        { "a high shelf from 12.2 to 9.4 kHz", Design::makeHighShelf (48000.0, 12169.0f, 3.0f, 0.64f),
          Design::makeHighShelf (48000.0, 9440.0f, 2.7f, 0.96f) },
        { "a low shelf from 12.1 to 20 kHz", Design::makeLowShelf (48000.0, 12083.0f, 12.5f, 1.1f),
          Design::makeLowShelf (48000.0, 20000.0f, 16.2f, 0.92f) },
    };

    for (const auto& c : cases)
    {
        Filter f;
        // Prepared with a block size of 1, so every process call below advances the glide by one
        // sample.
        prepare (f, 4, 1, c.from);
        assign (f, c.to);

        double loudest = 0.0;
        auto one = silence (4, 1);
        // 1025 one-sample calls cover the whole 1024-sample glide and the step onto the target.
        // Every eighth section is measured.
        for (int s = 0; s <= 1024; ++s)
        {
            f.process (one);
            if (s % 8 == 0)
                loudest = std::max (loudest, loudestGain (f.currentCoefficients));
        }

        const auto ends = std::max (loudestGain (normalised (c.from)), loudestGain (normalised (c.to)));
        // The loudest section met during the glide may exceed the louder of the two ends by at
        // most 2%.
        EXPECT_LE (loudest, 1.02 * ends) << c.what;
    }
}

TEST (MultiSmoothIIR, AGlideNearZEqualsOneStaysInsideTheUnitCircle)
{
    // At 384 kHz a section near 20 Hz lies within a float's step of z = 1
    // (1 + a1 + a2 about 1e-7). Every section a glide between two stable ones
    // passes through, as the recursion runs it in float, keeps its poles
    // inside the unit circle, and the pass filters' gain at DC stays between
    // that of the ends.
    using Design = juce::dsp::IIR::ArrayCoefficients<double>;
    // At this rate a 20 Hz section has 1 + a1 + a2 of about 1e-7, close to a float's resolution.
    constexpr double rate = 384000.0;
    // Normalises the double design by a0 and rounds it to float, the form in which the filter
    // receives it.
    const auto inFloat = [] (const std::array<double, 6>& d) {
        return Section { (float) (d[0] / d[3]), (float) (d[1] / d[3]), (float) (d[2] / d[3]), 1.0f, (float) (d[4] / d[3]), (float) (d[5] / d[3]) };
    };
    // The stability triangle on (a1, a2): |a2| < 1 and |a1| < 1 + a2 keep both poles inside the
    // unit circle.
    const auto inside = [] (const std::vector<float>& c) { return std::abs ((double) c[4]) < 1.0 && std::abs ((double) c[3]) < 1.0 + (double) c[4]; };
    // H(z) at z = 1, that is (b0 + b1 + b2) / (1 + a1 + a2).
    const auto gainAtDc = [] (const std::vector<float>& c) {
        return ((double) c[0] + (double) c[1] + (double) c[2]) / (1.0 + (double) c[3] + (double) c[4]);
    };

    struct Case
    {
        const char* what;
        std::array<double, 6> from, to;
        bool passFilter;
    };
    const Case cases[] {
        { "a low pass from 20 to 24 Hz", Design::makeLowPass (rate, 20.0, 0.7071), Design::makeLowPass (rate, 24.0, 0.7071), true },
        { "a high pass from 20 to 24 Hz", Design::makeHighPass (rate, 20.0, 2.0), Design::makeHighPass (rate, 24.0, 2.0), true },
        { "a 12 dB peak from 20 to 30 Hz", Design::makePeakFilter (rate, 20.0, 5.0, 4.0), Design::makePeakFilter (rate, 30.0, 5.0, 4.0), false },
        { "a 12 dB low shelf from 22 to 20 Hz", Design::makeLowShelf (rate, 22.0, 2.0, 4.0), Design::makeLowShelf (rate, 20.0, 2.0, 4.0), false },
    };

    for (const auto& c : cases)
    {
        const auto from = inFloat (c.from), to = inFloat (c.to);
        ASSERT_TRUE (inside (normalised (from)) && inside (normalised (to))) << c.what;

        Filter f;
        prepare (f, 4, 1, from);
        assign (f, to);

        const auto dcFrom = gainAtDc (normalised (from)), dcTo = gainAtDc (normalised (to));
        // Counts the sections met during the glide that leave the stability triangle, and those
        // whose DC gain strays more than 0.01 outside the range between the two ends.
        int outside = 0, dcOutside = 0;
        auto one = silence (4, 1);
        for (int s = 0; s <= 1024; ++s)
        {
            f.process (one);
            outside += inside (f.currentCoefficients) ? 0 : 1;
            const auto dc = gainAtDc (f.currentCoefficients);
            dcOutside += dc < std::min (dcFrom, dcTo) - 0.01 || dc > std::max (dcFrom, dcTo) + 0.01 ? 1 : 0;
        }
        EXPECT_EQ (outside, 0) << c.what;
        // DC gain is required to stay within range only for the low and high pass cases. For the
        // peak and shelf cases only stability is required.
        if (c.passFilter)
        {
            EXPECT_EQ (dcOutside, 0) << c.what << ": from " << dcFrom << " to " << dcTo;
        }
    }
}

// A 300-sample block takes the glide 300 samples into its 1024. The section then changes again.
TEST (MultiSmoothIIR, AChangeMidGlideRestartsFromWhereTheGlideIs)
{
    Filter f;
    prepare (f, 4, 300, lowPass);
    auto buffer = silence (4, 300);

    assign (f, highPass);
    f.process (buffer);
    ASSERT_EQ (f.glideCount, 300);
    const auto reached = f.currentPolesZeros;

    assign (f, peak);
    // A block of four channels and no samples is enough to take the new change over.
    juce::AudioBuffer<float> empty (4, 0);
    f.process (empty);
    EXPECT_TRUE (f.isGliding);
    EXPECT_EQ (f.glideCount, 0);
    // The restart spreads the distance from where the glide stood over a full 1024 samples.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (f.polesZerosIncrement[i], (f.targetPolesZeros[i] - reached[i]) / 1024.0) << i;

    // A full glide from the restart, then the exact target.
    auto rest = silence (4, 1024);
    // 1024 samples bring the count to the full length, still gliding. The empty block that follows
    // advances nothing, and only the one-sample block ends the glide.
    f.process (rest);
    EXPECT_TRUE (f.isGliding);
    f.process (empty);
    auto one = silence (4, 1);
    f.process (one);
    EXPECT_FALSE (f.isGliding);
    const auto target = normalised (peak);
    EXPECT_EQ (f.currentCoefficients, target);
}

// A filter that continues from another halfway through a glide (with a
// gain ratio: low pass to high pass) gives, from then on, exactly what that
// one gives, glide and all, and copying allocates nothing.
TEST (MultiSmoothIIR, ContinuingFromAnotherGivesWhatItGives)
{
    Filter original, follower;
    prepare (original, 8, 256, lowPass);
    // The follower is prepared on a different section, so matching afterwards depends on what
    // continueFrom copies.
    prepare (follower, 8, 256, peak);
    auto start = testSignal (8, 700, 1);
    assign (original, highPass);
    // 700 samples into the 1024-sample glide from lowPass to highPass when the follower copies it.
    processInBlocks (original, start, 256);
    ASSERT_TRUE (original.isGliding);

    {
        lumo::test::ScopedAllocationCount allocations;
        follower.continueFrom (original);
        EXPECT_EQ (allocations.count(), 0u);
    }
    // The follower's coefficients object is given the original's target, so both read the same
    // section on the next block.
    assign (follower, highPass);

    // 1500 more samples run both past the end of the glide (700 + 1500 > 1024), so the comparison
    // covers its end as well.
    auto a = testSignal (8, 1500, 2), b = a;
    processInBlocks (original, a, 256);
    processInBlocks (follower, b, 256);
    expectBuffersEqual (a, b);
    EXPECT_FALSE (follower.isGliding);
}

TEST (MultiSmoothIIR, ABufferWithoutChannelsStillAdvancesTheGlide)
{
    Filter f;
    prepare (f, 4, 512, lowPass);
    assign (f, highPass);

    // No channels but 700 samples: the glide count still advances by 700.
    juce::AudioBuffer<float> none (0, 700);
    f.process (none);
    EXPECT_TRUE (f.isGliding);
    EXPECT_EQ (f.glideCount, 700);
}

// The change to peak comes at sample 2000, so block lengths that do not divide 2000 put the
// glide's start and end inside a block.
TEST (MultiSmoothIIR, OutputDoesNotDependOnTheBlockSize)
{
    // With a glide in the middle of the signal, so that both paths are crossed.
    auto run = [] (int blockSize, int preparedSize) {
        Filter f;
        prepare (f, 6, preparedSize, lowPass);
        auto buffer = testSignal (6, 6000);

        juce::AudioBuffer<float> first (buffer.getArrayOfWritePointers(), 6, 0, 2000);
        processInBlocks (f, first, blockSize);
        // Assigned between the two halves, so the glide starts at the first block of the second
        // half.
        assign (f, peak);
        juce::AudioBuffer<float> second (buffer.getArrayOfWritePointers(), 6, 2000, 4000);
        processInBlocks (f, second, blockSize);
        return buffer;
    };

    const auto in512 = run (512, 512);
    // Blocks of 100 against 512 give different block edges over the same glide and the same
    // output.
    expectBuffersEqual (in512, run (100, 512));

    // Blocks longer than the prepared maximum are cut to it, with the same output.
    expectBuffersEqual (in512, run (2000, 512));
    // Prepared for 64 samples while handed views of 2000 and 4000, so every call is cut into
    // 64-sample pieces inside.
    expectBuffersEqual (in512, run (4000, 64));
}

// Preparing again for 16 channels after 4 must give state for all four groups. Every channel then
// matches a fresh scalar biquad.
TEST (MultiSmoothIIR, PreparingForMoreChannelsGrowsTheState)
{
    Filter f;
    prepare (f, 4, 64, peak);
    prepare (f, 16, 64, peak);

    auto buffer = testSignal (16, 64);
    auto expected = buffer;
    f.process (buffer);

    const auto c = normalised (peak);
    for (int ch = 0; ch < 16; ++ch)
    {
        float s1 = 0.0f, s2 = 0.0f;
        referenceFilter (c.data(), expected.getWritePointer (ch), 64, s1, s2);
    }
    expectBuffersEqual (buffer, expected);
}

// Each section is held for five blocks of 256 (1280 samples), longer than a glide, and each must
// end exactly on its target.
TEST (MultiSmoothIIR, SectionsWithARootAtTheOriginGlideWithoutNaN)
{
    // A double real pole at (1 - K) / (1 + K) with K = tan(pi / 4): both a1 and a2 are 0.
    const Section quarterRate { 0.25f, 0.5f, 0.25f, 1.0f, 0.0f, 0.0f };
    // b2 = 0 and a2 = 0, so one zero and one pole sit at the origin.
    const Section firstOrderLike { 0.5f, 0.5f, 0.0f, 1.0f, -0.2f, 0.0f };

    Filter f;
    prepare (f, 4, 256, lowPass);
    for (const auto* s : { &quarterRate, &firstOrderLike, &highPass })
    {
        assign (f, *s);
        for (int block = 0; block < 5; ++block)
        {
            auto buffer = testSignal (4, 256, block);
            f.process (buffer);
            ASSERT_TRUE (allFinite (buffer));
            for (auto c : f.currentCoefficients)
                ASSERT_TRUE (std::isfinite (c));
        }
        EXPECT_FALSE (f.isGliding);
        const auto target = normalised (*s);
        EXPECT_EQ (f.currentCoefficients, target);
    }

    // A filter reset straight onto such a section runs as well.
    Filter g;
    prepare (g, 4, 256, quarterRate);
    auto buffer = testSignal (4, 256);
    g.process (buffer);
    EXPECT_TRUE (allFinite (buffer));
}

TEST (MultiSmoothIIR, NonFiniteCoefficientsNeverReachTheState)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    Filter reference, f;
    prepare (reference, 4, 256, lowPass);
    prepare (f, 4, 256, lowPass);

    // A NaN gain, an infinite a1, and -inf with NaN. None may be taken over: the filter's output
    // must equal a reference still on lowPass, and no glide starts.
    for (const Section& bad : { Section { nan, 0, 0, 1, 0, 0 }, Section { 1, 0, 0, 1, inf, 0 }, Section { 1, 0, -inf, 1, 0, nan } })
    {
        assign (f, bad);
        auto a = testSignal (4, 256), b = a;
        f.process (a);
        reference.process (b);
        expectBuffersEqual (a, b);
        EXPECT_FALSE (f.isGliding);
    }

    // A good section afterwards is taken over as usual.
    assign (f, highPass);
    assign (reference, highPass);
    // Six blocks of 256 (1536 samples) take both filters through the same glide from lowPass to
    // highPass and onto the target.
    for (int block = 0; block < 6; ++block)
    {
        auto a = testSignal (4, 256), b = a;
        f.process (a);
        reference.process (b);
        expectBuffersEqual (a, b);
    }

    // b0 = 0 has no pole/zero form: the glide holds the last good values and ends on the target.
    const Section delayOnly { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    // With b0 = 0 the zeros cannot be normalised by b0.
    assign (f, delayOnly);
    for (int block = 0; block < 6; ++block)
    {
        auto a = testSignal (4, 256);
        f.process (a);
        ASSERT_TRUE (allFinite (a));
    }
    EXPECT_FALSE (f.isGliding);
    EXPECT_EQ (f.currentCoefficients, (std::vector<float> { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f }));

    // The glide back from delayOnly, a section with no pole/zero form, must also end exactly on
    // lowPass with finite output.
    assign (f, lowPass);
    for (int block = 0; block < 6; ++block)
    {
        auto a = testSignal (4, 256);
        f.process (a);
        ASSERT_TRUE (allFinite (a));
    }
    const auto target = normalised (lowPass);
    EXPECT_EQ (f.currentCoefficients, target);
}

TEST (MultiSmoothIIR, RestoresTheFloatingPointMode)
{
   #if JUCE_USE_SSE_INTRINSICS
    Filter f;
    prepare (f, 4, 64, lowPass);
    // The MXCSR register, which holds SSE rounding and flush modes, must read the same after
    // process as before.
    const auto before = _mm_getcsr();
    auto buffer = testSignal (4, 64);
    f.process (buffer);
    EXPECT_EQ (_mm_getcsr(), before);
   #else
    GTEST_SKIP();
   #endif
}

// Counts allocations across a steady block, a glide, a block longer than prepared, a two-channel
// block and a reset.
TEST (MultiSmoothIIR, ProcessAndResetAllocateNothing)
{
    Filter f;
    prepare (f, 16, 256, lowPass);
    auto buffer = testSignal (16, 256);
    auto longBlock = testSignal (16, 1000);
    auto two = silence (2, 256);

    lumo::test::ScopedAllocationCount allocations;
    f.process (buffer);
    assign (f, peak);
    f.process (buffer);      // gliding
    f.process (longBlock);   // longer than prepared
    f.process (two);
    f.activeGroups = 1;
    f.reset();               // same ProcessSpec: nothing to allocate
    f.process (buffer);
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (MultiSmoothIIR, NonFiniteInputLeavesNoStateBehind)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const bool inSeries : { false, true })
    {
        for (const auto value : bad)
        {
            Filter f, fresh;
            prepare (f, 4, 64, peak);
            prepare (fresh, 4, 64, peak);

            auto poisoned = testSignal (4, 64);
            // One non-finite sample in channel 2 at sample 10.
            poisoned.setSample (2, 10, value);
            auto clean = testSignal (4, 64, 3), expected = clean;
            // A series of a single filter, so processInSeries is checked alone as well.
            Filter* filters[] { &f };

            if (inSeries)
            {
                MultiSmoothIIR<float>::processInSeries (filters, 1, poisoned);
                MultiSmoothIIR<float>::processInSeries (filters, 1, clean);
            }
            else
            {
                f.process (poisoned);
                f.process (clean);
            }

            // The next block starts from silence, as a fresh filter does.
            fresh.process (expected);
            // A fresh filter on the clean block gives the expected output, so nothing from the
            // poisoned block may remain in the state.
            expectBuffersEqual (clean, expected);
        }
    }
}

TEST (MultiSmoothIIR, InSeriesEqualsOneFilterAfterAnother)
{
    // Nine sections, enough for the nine-filter case. Each filter i is prepared on sections[i].
    const Section sections[] {
        lowPass,
        highPass,
        peak,
        { 0.9f, -1.7f, 0.85f, 1.0f, -1.7f, 0.75f },
        { 1.2f, -1.1f, 0.3f, 1.1f, -0.9f, 0.2f },
        { 0.5f, 0.0f, -0.5f, 1.0f, -0.3f, 0.4f },
        { 1.0f, 0.3f, 0.1f, 1.0f, 0.5f, 0.3f },
        { 0.7f, -0.2f, 0.05f, 1.0f, -1.2f, 0.5f },
        { 1.0f, -1.9f, 0.95f, 1.0f, -1.85f, 0.9f },
    };

    struct Case
    {
        int filters, channels, preparedSize, blockSize;
    };
    const Case cases[] {
        { 1, 4, 64, 64 },  { 2, 4, 64, 64 },  { 8, 4, 64, 64 },   { 8, 4, 64, 3 },  // blocks shorter than the pipeline
        { 8, 4, 64, 150 }, { 9, 4, 64, 64 },  { 5, 7, 128, 100 }, { 8, 8, 32, 32 }, // pieces, two passes, two groups
        { 3, 2, 64, 1 },   { 6, 4, 64, 7 },   { 7, 4, 64, 6 },    { 5, 4, 64, 8 },  // as long as the pipeline, and around it
    };

   #if LUMO_SMOOTH_IIR_WIDE
    // Where the processor has 256-bit vectors, five or more sections run two
    // to a vector; the four-lane form must give the same on any processor.
    const auto restoreWide = Filter::wideVectors;
    // wideVectors is static, so the default is saved here and restored after the loop, and the
    // four-lane path is also run where wide vectors are on by default.
    for (const bool wide : { restoreWide, false })
   #else
    for (const bool wide : { false })
   #endif
    for (const auto& c : cases)
    {
       #if LUMO_SMOOTH_IIR_WIDE
        Filter::wideVectors = wide;
       #endif

        std::vector<std::unique_ptr<Filter>> series, reference;
        std::vector<Filter*> pointers;
        for (int i = 0; i < c.filters; ++i)
        {
            series.push_back (std::make_unique<Filter>());
            reference.push_back (std::make_unique<Filter>());
            prepare (*series.back(), c.channels, c.preparedSize, sections[i]);
            prepare (*reference.back(), c.channels, c.preparedSize, sections[i]);
            pointers.push_back (series.back().get());
        }

        // 40 blocks per case. Filter 0 changes at block 20 and the middle filter at block 30, so
        // with 64-sample blocks, whose glides last 16 blocks, both glide together for a while.
        auto a = testSignal (c.channels, 40 * c.blockSize), b = a;
        for (int start = 0; start < a.getNumSamples(); start += c.blockSize)
        {
            // A glide in one filter half-way runs that filter on its own, and
            // one in the middle of the series splits the series around it.
            if (start == 20 * c.blockSize)
            {
                assign (*series[0], peak);
                assign (*reference[0], peak);
            }
            if (start == 30 * c.blockSize)
            {
                // The middle index is c.filters / 2. For a single filter that is filter 0 again.
                assign (*series[(size_t) c.filters / 2], lowPass);
                assign (*reference[(size_t) c.filters / 2], lowPass);
            }

            juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), c.channels, start, c.blockSize);
            juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), c.channels, start, c.blockSize);
            // The reference runs each filter over the whole block in turn, and the series call
            // must give the same samples bit for bit.
            Filter::processInSeries (pointers.data(), c.filters, blockA);
            for (auto& f : reference)
                f->process (blockB);
        }

        SCOPED_TRACE (testing::Message() << c.filters << " filters, " << c.channels << " channels, blocks of " << c.blockSize
                                         << (wide ? ", wide vectors" : ""));
        expectBuffersEqual (a, b);
    }

   #if LUMO_SMOOTH_IIR_WIDE
    // Restores the static switch so later tests run on the processor's default.
    Filter::wideVectors = restoreWide;
   #endif
}

TEST (MultiSmoothIIR, InSeriesAllocatesNothing)
{
    Filter a, b;
    prepare (a, 4, 256, lowPass);
    prepare (b, 4, 256, peak);
    Filter* filters[] { &a, &b };
    auto buffer = testSignal (4, 256);
    auto longBlock = testSignal (4, 1000);

    lumo::test::ScopedAllocationCount allocations;
    Filter::processInSeries (filters, 2, buffer);
    assign (b, highPass);
    // With b gliding, the series runs its filters one after another, and this must allocate
    // nothing either.
    Filter::processInSeries (filters, 2, buffer); // gliding: one after another
    Filter::processInSeries (filters, 2, longBlock);
    EXPECT_EQ (allocations.count(), 0u);
}
