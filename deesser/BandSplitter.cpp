#include "BandSplitter.h"

#include "BufferSizing.h"

#include <cmath>
#include <immintrin.h>

namespace
{
// A view of the first numSamples samples of a buffer's first numChannels
// channels; no allocation for the few channels used here.
juce::AudioBuffer<float> firstSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), numChannels, numSamples);
}

// The state of one group of a MultiSmoothIIR: four channels in one vector.
struct State
{
    State (MultiSmoothIIR<float>& filter, int group)
        : memory (filter.state + 2 * group), s1 (memory[0].value), s2 (memory[1].value)
    {
    }

    // Back into the filter; a state that overflowed starts again from
    // silence, as the filter's own pass would have it.
    void store() noexcept
    {
        alignas (16) float values[8];
        _mm_store_ps (values, s1);
        _mm_store_ps (values + 4, s2);

        bool finite = true;
        for (auto v : values)
            finite = finite && std::isfinite (v);

        memory[0].value = finite ? s1 : _mm_setzero_ps();
        memory[1].value = finite ? s2 : _mm_setzero_ps();
    }

    MultiSmoothIIR<float>::Vector* memory;
    __m128 s1, s2;
};

// The low-pass and the high-pass section at one edge, as sectionsAt makes
// them: one pair of poles, b2 = b0 and b1 = 2 b0 (low-pass) or -2 b0
// (high-pass), exactly, since doubling a float is exact. So b1 x is
// +-(b0 x + b0 x) and b2 x is b0 x to the last bit (unless b0 x is so small
// that it flushes to 0 and 2 b0 x would not), and a section runs the
// transposed direct form II of MultiSmoothIIR with three products, not five.
struct Edge
{
    Edge (const MultiSmoothIIR<float>& lowPass, const MultiSmoothIIR<float>& highPass)
        : lowPassGain (_mm_set1_ps (lowPass.currentCoefficients[0])),
          highPassGain (_mm_set1_ps (highPass.currentCoefficients[0])),
          a1 (_mm_set1_ps (lowPass.currentCoefficients[3])),
          a2 (_mm_set1_ps (lowPass.currentCoefficients[4]))
    {
    }

    static bool holds (const MultiSmoothIIR<float>& lowPass, const MultiSmoothIIR<float>& highPass) noexcept
    {
        const auto& l = lowPass.currentCoefficients;
        const auto& h = highPass.currentCoefficients;
        return l[2] == l[0] && l[1] == 2.0f * l[0] && h[2] == h[0] && h[1] == -2.0f * h[0] && l[3] == h[3] && l[4] == h[4];
    }

    // y = b0 x + s1, s1 = (b1 x - a1 y) + s2, s2 = b2 x - a2 y.
    forcedinline __m128 lowPass (State& s, __m128 x) const noexcept
    {
        const auto p = _mm_mul_ps (lowPassGain, x);
        const auto y = _mm_add_ps (p, s.s1);
        s.s1 = _mm_add_ps (_mm_sub_ps (_mm_add_ps (p, p), _mm_mul_ps (a1, y)), s.s2);
        s.s2 = _mm_sub_ps (p, _mm_mul_ps (a2, y));
        return y;
    }

    // The same with b1 x = -2p: (-2p - a1 y) + s2 is s2 - (2p + a1 y) to the
    // last bit, rounding being symmetric.
    forcedinline __m128 highPass (State& s, __m128 x) const noexcept
    {
        const auto p = _mm_mul_ps (highPassGain, x);
        const auto y = _mm_add_ps (p, s.s1);
        s.s1 = _mm_sub_ps (s.s2, _mm_add_ps (_mm_add_ps (p, p), _mm_mul_ps (a1, y)));
        s.s2 = _mm_sub_ps (p, _mm_mul_ps (a2, y));
        return y;
    }

    __m128 lowPassGain, highPassGain, a1, a2;
};

// The six sections over four frames at a time, with the vectors of one
// instruction set: Sections::fourFrames turns the rows it is given (four
// samples of a channel each) into the output rows; lanes without a channel
// read silence.
template <typename Sections>
void runFrames (juce::AudioBuffer<float>& buffer, int numInputs, int outputs, const float* gains, Sections& sections) noexcept
{
    const auto n = buffer.getNumSamples();
    const float* in[BandSplitter::numChannels] {};
    float* out[BandSplitter::numChannels] {};
    for (int c = 0; c < numInputs; ++c)
        in[c] = buffer.getReadPointer (c);
    for (int c = 0; c < outputs; ++c)
        out[c] = buffer.getWritePointer (c);

    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        __m128 rows[4];
        for (int c = 0; c < BandSplitter::numChannels; ++c)
            rows[c] = in[c] != nullptr ? _mm_loadu_ps (in[c] + k) : _mm_setzero_ps();

        sections.fourFrames (rows, gains + k, 4);

        for (int c = 0; c < outputs; ++c)
            _mm_storeu_ps (out[c] + k, rows[c]);
    }

    if (k < n)
    {
        const auto count = n - k;
        alignas (16) float tail[4][4] {};
        for (int c = 0; c < numInputs; ++c)
            std::copy (in[c] + k, in[c] + n, tail[c]);

        __m128 rows[4] = { _mm_load_ps (tail[0]), _mm_load_ps (tail[1]), _mm_load_ps (tail[2]), _mm_load_ps (tail[3]) };
        sections.fourFrames (rows, gains + k, count);

        for (int c = 0; c < outputs; ++c)
        {
            _mm_store_ps (tail[c], rows[c]);
            std::copy (tail[c], tail[c] + count, out[c] + k);
        }
    }
}

// -(mid g) + low + high, or -(mid g) alone, as the filters one by one sum them.
forcedinline __m128 mixBands (__m128 low, __m128 mid, __m128 high, float gain, bool midBandOnly) noexcept
{
    const auto treated = _mm_xor_ps (_mm_mul_ps (mid, _mm_set1_ps (gain)), _mm_set1_ps (-0.0f));
    return midBandOnly ? treated : _mm_add_ps (_mm_add_ps (treated, low), high);
}

// The roles of the four filters' groups.
struct Filters
{
    MultiSmoothIIR<float> &lowBandLowPass, &midBandHighPass, &upperLowPass, &upperHighPass;
};

// Four channels in one vector: each section on its own. One section after
// the other over the frames, so that only its own state and values are in
// use at a time.
struct FourLanes
{
    FourLanes (const Filters& f, bool onlyMid)
        : lower (f.lowBandLowPass, f.midBandHighPass), upper (f.upperLowPass, f.upperHighPass),
          lowLowPass (f.lowBandLowPass, 0), midHighPass (f.midBandHighPass, 0), midLowPass (f.upperLowPass, 0),
          highHighPass (f.upperHighPass, 0), allPassLowPass (f.upperLowPass, 1), allPassHighPass (f.upperHighPass, 1),
          midBandOnly (onlyMid)
    {
    }

    forcedinline void fourFrames (__m128 (&rows)[4], const float* gains, int count) noexcept
    {
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);

        __m128 lowPassed[4], low[4], mid[4], high[4];
        for (int j = 0; j < count; ++j)
            lowPassed[j] = lower.lowPass (lowLowPass, rows[j]);
        for (int j = 0; j < count; ++j)
            mid[j] = lower.highPass (midHighPass, rows[j]);
        for (int j = 0; j < count; ++j)
            mid[j] = upper.lowPass (midLowPass, mid[j]);
        for (int j = 0; j < count; ++j)
            high[j] = upper.highPass (highHighPass, rows[j]);
        for (int j = 0; j < count; ++j)
            low[j] = upper.lowPass (allPassLowPass, lowPassed[j]);
        for (int j = 0; j < count; ++j)
            low[j] = _mm_sub_ps (low[j], upper.highPass (allPassHighPass, lowPassed[j]));

        for (int j = 0; j < count; ++j)
            rows[j] = mixBands (low[j], mid[j], high[j], gains[j], midBandOnly);

        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
    }

    void store() noexcept
    {
        for (auto* state : { &lowLowPass, &midHighPass, &midLowPass, &highHighPass, &allPassLowPass, &allPassHighPass })
            state->store();
    }

    const Edge lower, upper;
    State lowLowPass, midHighPass, midLowPass, highHighPass, allPassLowPass, allPassHighPass;
    const bool midBandOnly;
};

__attribute__ ((flatten)) void runWithFourLanes (juce::AudioBuffer<float>& buffer, int numInputs, int outputs, const float* gains,
                                                 const Filters& filters, bool midBandOnly) noexcept
{
    FourLanes sections (filters, midBandOnly);
    runFrames (buffer, numInputs, outputs, gains, sections);
    sections.store();
}

// Steady: no glide running or waiting, a biquad, prepared.
bool isSteady (const MultiSmoothIIR<float>& filter) noexcept
{
    if (filter.isGliding || filter.filterOrder != 2 || filter.state == nullptr
        || SmoothIIRHelpers::orderOf (*filter.coefficients) != 2)
        return false;

    for (int i = 0; i < MultiSmoothIIR<float>::numValues; ++i)
        if (! (filter.targetCoefficients[(size_t) i] == SmoothIIRHelpers::coefficientOrZero (*filter.coefficients, i)))
            return false;

    return true;
}
} // namespace

// The same with eight lanes, where the processor has them (AVX): the low-pass
// and the high-pass of an edge side by side, each on its own input, three
// such pairs a frame. Only this code is built for AVX; the rest of the file,
// and everything it shares with other files, stays with the baseline.
#pragma GCC push_options
#pragma GCC target("avx")
namespace
{
// The low-pass (lanes 0 to 3) and the high-pass (lanes 4 to 7) at one edge,
// with Edge's arithmetic: b1 x is +-(p + p), the sign flipped exactly.
struct EdgePair
{
    explicit EdgePair (const Edge& edge)
        : gain (_mm256_set_m128 (edge.highPassGain, edge.lowPassGain)),
          a1 (_mm256_set_m128 (edge.a1, edge.a1)),
          a2 (_mm256_set_m128 (edge.a2, edge.a2)),
          sign (_mm256_set_m128 (_mm_set1_ps (-0.0f), _mm_setzero_ps()))
    {
    }

    __m256 run (__m256& s1, __m256& s2, __m256 x) const noexcept
    {
        const auto p = _mm256_mul_ps (gain, x);
        const auto y = _mm256_add_ps (p, s1);
        s1 = _mm256_add_ps (_mm256_sub_ps (_mm256_xor_ps (_mm256_add_ps (p, p), sign), _mm256_mul_ps (a1, y)), s2);
        s2 = _mm256_sub_ps (p, _mm256_mul_ps (a2, y));
        return y;
    }

    __m256 gain, a1, a2, sign;
};

// Two groups' states side by side.
struct PairState
{
    PairState (MultiSmoothIIR<float>& lowPass, MultiSmoothIIR<float>& highPass, int group)
        : low (lowPass, group), high (highPass, group),
          s1 (_mm256_set_m128 (high.s1, low.s1)), s2 (_mm256_set_m128 (high.s2, low.s2))
    {
    }

    void store() noexcept
    {
        low.s1 = _mm256_castps256_ps128 (s1);
        low.s2 = _mm256_castps256_ps128 (s2);
        high.s1 = _mm256_extractf128_ps (s1, 1);
        high.s2 = _mm256_extractf128_ps (s2, 1);
        low.store();
        high.store();
    }

    State low, high;
    __m256 s1, s2;
};

struct EightLanes
{
    EightLanes (const Filters& f, bool onlyMid)
        : lower (Edge (f.lowBandLowPass, f.midBandHighPass)), upper (Edge (f.upperLowPass, f.upperHighPass)),
          lowerPair (f.lowBandLowPass, f.midBandHighPass, 0), bandPair (f.upperLowPass, f.upperHighPass, 0),
          allPassPair (f.upperLowPass, f.upperHighPass, 1), midBandOnly (onlyMid)
    {
    }

    void fourFrames (__m128 (&rows)[4], const float* gains, int count) noexcept
    {
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);

        for (int j = 0; j < count; ++j)
        {
            const auto x = _mm256_set_m128 (rows[j], rows[j]);

            // [low-passed | high-passed] at the lower edge, then [mid | high]
            // and the all-pass halves [low-pass | high-pass] at the upper.
            const auto lowerOut = lower.run (lowerPair.s1, lowerPair.s2, x);
            const auto bands = upper.run (bandPair.s1, bandPair.s2, _mm256_permute2f128_ps (lowerOut, x, 0x21));
            const auto allPass = upper.run (allPassPair.s1, allPassPair.s2, _mm256_permute2f128_ps (lowerOut, lowerOut, 0x00));

            const auto low = _mm_sub_ps (_mm256_castps256_ps128 (allPass), _mm256_extractf128_ps (allPass, 1));
            rows[j] = mixBands (low, _mm256_castps256_ps128 (bands), _mm256_extractf128_ps (bands, 1), gains[j], midBandOnly);
        }

        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
    }

    void store() noexcept
    {
        lowerPair.store();
        bandPair.store();
        allPassPair.store();
    }

    const EdgePair lower, upper;
    PairState lowerPair, bandPair, allPassPair;
    const bool midBandOnly;
};

// runWithFourLanes for eight lanes: a function of its own, since the
// instruction set belongs to the function that everything is inlined into.
__attribute__ ((flatten)) void runWithEightLanes (juce::AudioBuffer<float>& buffer, int numInputs, int outputs, const float* gains,
                                                  const Filters& filters, bool midBandOnly) noexcept
{
    EightLanes sections (filters, midBandOnly);
    runFrames (buffer, numInputs, outputs, gains, sections);
    sections.store();
}
} // namespace
#pragma GCC pop_options

BandSplitter::Sections BandSplitter::sectionsAt (double edge, double sampleRate)
{
    const auto k = std::tan (3.141592653589793 * edge / sampleRate);
    const auto k2 = k * k;
    const auto w = k2 + 2.0 * k + 1.0;
    const auto a1 = (float) (2.0 * (k2 - 1.0) / w);
    const auto a2 = (float) ((k2 - 2.0 * k + 1.0) / w);

    return { { (float) (k2 / w), (float) (2.0 * k2 / w), (float) (k2 / w), 1.0f, a1, a2 },
             { (float) (1.0 / w), (float) (-2.0 / w), (float) (1.0 / w), 1.0f, a1, a2 } };
}

BandSplitter::BandSplitter() = default;

std::array<MultiSmoothIIR<float>*, 4> BandSplitter::filters() noexcept
{
    return { &lowBandLowPass, &midBandHighPass, &upperLowPass, &upperHighPass };
}

BandSplitter::Vectors BandSplitter::widestVectors() noexcept
{
    return SmoothIIRHelpers::cpuHasWideVectors() ? Vectors::avx : Vectors::sse2;
}

void BandSplitter::prepare (const juce::dsp::ProcessSpec& spec, Vectors widest)
{
    maximumBlockSize = (int) spec.maximumBlockSize;
    vectors = widest == Vectors::avx && widestVectors() == Vectors::avx ? Vectors::avx : Vectors::sse2;

    if (lowBand.getNumChannels() != numChannels || lowBand.getNumSamples() != maximumBlockSize)
        setSizeAndWriteZeros (lowBand, numChannels, maximumBlockSize);
    for (auto* pair : { &upperLowPassBuffer, &upperHighPassBuffer })
        if (pair->getNumChannels() != 2 * numChannels || pair->getNumSamples() != maximumBlockSize)
            setSizeAndWriteZeros (*pair, 2 * numChannels, maximumBlockSize);

    for (auto* filter : { &lowBandLowPass, &midBandHighPass })
        filter->prepare ({ spec.sampleRate, spec.maximumBlockSize, (juce::uint32) numChannels });
    for (auto* filter : { &upperLowPass, &upperHighPass })
        filter->prepare ({ spec.sampleRate, spec.maximumBlockSize, (juce::uint32) (2 * numChannels) });

    filteredChannels = numChannels;
    reset();
}

void BandSplitter::reset()
{
    setActiveChannels (filteredChannels);
}

void BandSplitter::setActiveChannels (int activeChannels)
{
    filteredChannels = activeChannels;

    // The upper pairs hold their second band from the group after the first
    // band's channels.
    const auto groups = (activeChannels + 3) / 4;
    const auto firstHalf = (numChannels + 3) / 4;
    for (auto* filter : { &lowBandLowPass, &midBandHighPass })
        filter->activeGroups = std::min ((int) filter->spec.numChannels, groups);
    for (auto* filter : { &upperLowPass, &upperHighPass })
        filter->activeGroups = std::min ((int) filter->spec.numChannels, firstHalf + groups);

    for (auto* filter : filters())
        filter->reset();
}

void BandSplitter::setLowerEdge (const Sections& sections)
{
    *midBandHighPass.coefficients = sections.highPass;
    *lowBandLowPass.coefficients = sections.lowPass;
}

void BandSplitter::setUpperEdge (const Sections& sections)
{
    *upperHighPass.coefficients = sections.highPass;
    *upperLowPass.coefficients = sections.lowPass;
}

bool BandSplitter::canRunInOnePass() const noexcept
{
    return isSteady (lowBandLowPass) && isSteady (midBandHighPass) && isSteady (upperLowPass) && isSteady (upperHighPass)
           && Edge::holds (lowBandLowPass, midBandHighPass) && Edge::holds (upperLowPass, upperHighPass);
}

void BandSplitter::process (juce::AudioBuffer<float>& buffer, int numInputChannels, int activeChannels,
                            const float* midGains, bool midBandOnly) noexcept
{
    if (maximumBlockSize <= 0)
        return;

    const auto numInputs = juce::jlimit (0, std::min (buffer.getNumChannels(), (int) numChannels), numInputChannels);
    const auto active = juce::jlimit (0, numInputs, activeChannels);

    // In pieces of at most the prepared size, which the work buffers hold.
    const auto total = buffer.getNumSamples();
    for (int start = 0; start < total; start += maximumBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (maximumBlockSize, total - start));
        const Block block { numInputs, active, midGains + start, midBandOnly };

        // A buffer without a channel to work on goes the long way, as it always did.
        if (block.active > 0 && canRunInOnePass())
            processInOnePass (piece, block);
        else
            processFilterByFilter (piece, block);
    }
}

void BandSplitter::processInOnePass (juce::AudioBuffer<float>& buffer, const Block& block) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const Filters filters { lowBandLowPass, midBandHighPass, upperLowPass, upperHighPass };

    if (vectors == Vectors::avx)
        runWithEightLanes (buffer, block.numInputs, block.active, block.midGains, filters, block.midBandOnly);
    else
        runWithFourLanes (buffer, block.numInputs, block.active, block.midGains, filters, block.midBandOnly);

    for (int c = block.active; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

void BandSplitter::processFilterByFilter (juce::AudioBuffer<float>& buffer, const Block& block) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto numInputChannels = block.numInputs, active = block.active;
    const auto* midGains = block.midGains;
    const auto midBandOnly = block.midBandOnly;

    // The input into the low band and the first halves of the upper pairs
    // (mid band, high band).
    for (int c = 0; c < numChannels; ++c)
    {
        for (auto* band : { &lowBand, &upperLowPassBuffer, &upperHighPassBuffer })
        {
            if (c < numInputChannels)
                band->copyFrom (c, 0, buffer, c, 0, n);
            else
                band->clear (c, 0, n);
        }
    }

    auto low = firstSamples (lowBand, numChannels, n);
    auto mid = firstSamples (upperLowPassBuffer, numChannels, n);
    auto upperLow = firstSamples (upperLowPassBuffer, 2 * numChannels, n);
    auto upperHigh = firstSamples (upperHighPassBuffer, 2 * numChannels, n);

    // Every lane of the all-pass halves, as the one pass has them: a lane
    // left as it was could hold anything, even what makes its group start
    // again from silence.
    lowBandLowPass.process (low);
    midBandHighPass.process (mid);
    for (int c = 0; c < numChannels; ++c)
    {
        upperLow.copyFrom (numChannels + c, 0, low, c, 0, n);
        upperHigh.copyFrom (numChannels + c, 0, low, c, 0, n);
    }
    upperLowPass.process (upperLow);
    upperHighPass.process (upperHigh);
    for (int c = 0; c < active; ++c)
        juce::FloatVectorOperations::subtract (low.getWritePointer (c), upperLow.getReadPointer (numChannels + c),
                                               upperHigh.getReadPointer (numChannels + c), n);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        if (c >= active)
        {
            buffer.clear (c, 0, n);
            continue;
        }

        auto* out = buffer.getWritePointer (c);
        const auto* m = upperLow.getReadPointer (c);
        if (midBandOnly)
        {
            for (int k = 0; k < n; ++k)
                out[k] = -(m[k] * midGains[k]);
        }
        else
        {
            const auto* l = low.getReadPointer (c);
            const auto* h = upperHigh.getReadPointer (c);
            for (int k = 0; k < n; ++k)
                out[k] = -(m[k] * midGains[k]) + l[k] + h[k];
        }
    }
}
