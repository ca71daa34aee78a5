#pragma once

#include "BiquadRounding.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

// Eight sections in series can also run on 256-bit vectors, where the
// processor has them (checked at run time: the plug-ins are built for any
// x86-64).
#if JUCE_USE_SSE_INTRINSICS && (defined (__GNUC__) || defined (__clang__))
 #define LUMO_SMOOTH_IIR_WIDE 1
 #include <immintrin.h>
 #define LUMO_WIDE_INLINE inline __attribute__ ((always_inline, target ("avx")))
#else
 #define LUMO_SMOOTH_IIR_WIDE 0
#endif

// Second-order IIR filters whose coefficient changes glide: the gain, the two
// zeros and the two poles move in straight lines from the old section to the
// new one, and the biquad coefficients are rebuilt from them at every sample
// of the glide. The owner changes a filter by assigning new values into its
// shared coefficient object; the filter notices the change at its next call.

namespace SmoothIIRHelpers
{
using Complex = std::complex<double>;

// Coefficient i of the object, 0 where the object has fewer values.
template <typename T>
T coefficientOrZero (const juce::dsp::IIR::Coefficients<T>& object, int i) noexcept
{
    return i < object.coefficients.size() ? object.coefficients.getUnchecked (i) : T (0);
}

template <typename T>
int orderOf (const juce::dsp::IIR::Coefficients<T>& object) noexcept
{
    return (object.coefficients.size() - 1) / 2;
}

// Roots of z^2 + Bz + C in the order (-B - s) / 2, (-B + s) / 2, s being the
// principal root of B^2 - 4C, computed in the quotient form that stays exact
// for small C. At C = 0 that form is 0/0: the roots are then 0 and -B, paired
// the way the quotient form pairs them as C approaches 0.
inline void quadraticRoots (Complex b, Complex c, Complex& root1, Complex& root2) noexcept
{
    if (c == 0.0)
    {
        root1 = b.real() >= 0.0 ? -b : Complex();
        root2 = b.real() >= 0.0 ? Complex() : -b;
        return;
    }

    const auto s = std::sqrt (b * b - 4.0 * c);
    root1 = 2.0 * c / (s - b);
    root2 = 2.0 * c / (-b - s);
}

// Five biquad values b0, b1, b2, a1, a2 into gain, zero 1, zero 2, pole 1, pole 2.
template <typename T>
void toPolesAndZeros (const T* c, Complex* pz) noexcept
{
    const Complex gain ((double) c[0], 0.0);
    pz[0] = gain;
    quadraticRoots (Complex ((double) c[1]) / gain, Complex ((double) c[2]) / gain, pz[1], pz[2]);
    quadraticRoots (Complex ((double) c[3]), Complex ((double) c[4]), pz[3], pz[4]);
}

// The inverse of toPolesAndZeros, rounded to a section whose poles stay
// inside the unit circle (roundBiquad): a glide between two sections near
// z = 1 passes through sections as close to it as its ends. Leaves c
// untouched and returns false when a result is not finite (a section without
// a pole/zero form, such as b0 = 0), so that such values never reach a
// filter's state.
template <typename T>
bool fromPolesAndZeros (const Complex* pz, T* c) noexcept
{
    const auto gain = pz[0], zero1 = pz[1], zero2 = pz[2], pole1 = pz[3], pole2 = pz[4];
    const double values[] {
        gain.real(),
        (gain * (-(zero1 + zero2))).real(),
        (gain * zero1 * zero2).real(),
        -(pole1.real() + pole2.real()),
        (pole1 * pole2).real(),
    };

    T rounded[5];
    roundBiquad (values, rounded);
    for (auto v : rounded)
        if (! std::isfinite (v))
            return false;

    std::copy (std::begin (rounded), std::end (rounded), c);
    return true;
}

template <typename T>
bool allFinite (const juce::dsp::IIR::Coefficients<T>& object, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (coefficientOrZero (object, i)))
            return false;
    return true;
}

inline bool allFinite (const Complex* values, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (values[i].real()) || ! std::isfinite (values[i].imag()))
            return false;
    return true;
}

// The gain of a glide moves by equal ratios when both ends have one sign: in
// a straight line, a gain that spans decades (a low pass moving from 20 Hz to
// 15 kHz takes b0 from 1e-6 to 0.6) runs far ahead of the poles, and the
// sections halfway are many times louder than either end. The ratio of one
// step, or 0 where only a straight line joins the two gains.
inline double gainRatioPerStep (Complex from, Complex to, int steps) noexcept
{
    const auto a = from.real(), b = to.real();
    if (steps <= 0 || ! (a * b > 0.0) || ! std::isfinite (a) || ! std::isfinite (b))
        return 0.0;
    const auto ratio = std::pow (b / a, 1.0 / steps);
    return std::isfinite (ratio) ? ratio : 0.0;
}

// Pairs each of the target's two zeros, and each of its two poles, with the
// nearer of the present ones, so that a glide moves every root the shorter
// way. The root order of the pole/zero form flips where B changes sign (a
// section at a quarter of the sample rate): paired by index, a small move
// across it sends a conjugate pair across the real axis and back, and the
// zeros and poles that tame each other part on the way.
inline void pairWithNearest (const Complex* current, Complex* target) noexcept
{
    for (int i : { 1, 3 })
    {
        const auto kept = std::abs (current[i] - target[i]) + std::abs (current[i + 1] - target[i + 1]);
        const auto swapped = std::abs (current[i] - target[i + 1]) + std::abs (current[i + 1] - target[i]);
        if (swapped < kept)
            std::swap (target[i], target[i + 1]);
    }
}

// Sets up a glide of count pole/zero values from current to target over
// steps: pairs the target's roots, sets the straight lines' increments and
// returns the gain's ratio per step.
inline double planGlide (const Complex* current, Complex* target, Complex* increment, size_t count, int steps) noexcept
{
    if (count >= 5)
        pairWithNearest (current, target);

    for (size_t i = 0; i < count; ++i)
        increment[i] = (target[i] - current[i]) / (double) steps;

    return count > 0 ? gainRatioPerStep (current[0], target[0], steps) : 0.0;
}

// One step of a glide: the gain by its ratio (or its increment), the roots
// by theirs.
inline void stepGlide (Complex* current, const Complex* increment, size_t count, double gainRatio) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        if (i == 0 && gainRatio > 0.0)
            current[0] *= gainRatio;
        else
            current[i] += increment[i];
    }
}

#if LUMO_SMOOTH_IIR_WIDE
// Whether the processor runs 256-bit vectors.
inline bool cpuHasWideVectors() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}

// Eight second-order sections in series on four channels, two sections to a
// 256-bit vector: pair p holds section p in its low half and section p + 4
// in its high half, each half four channels wide. As in the four-lane form,
// section j runs on sample k - j at step k, so the pairs of one step are
// independent; the input of section 4 is the output of section 3 a step
// before, moved from the low half of pair 3 into the high half of pair 0.
// Each section's arithmetic is the four-lane form's, in the same order, so
// the results are bit-identical; a step takes half the vector operations.
// The channels are read and written in place four samples at a time, with
// no interleaved copy.
struct WideSeries
{
    static constexpr int sections = 8, steps = sections - 1;

    // b0, b1, b2, a1, a2 of a section that passes its input on.
    static constexpr float identity[5] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    // The sections' five values each, their states (s1 and s2, four lanes
    // each, 16-byte aligned), and n samples of four channels: read from in,
    // written to out, which may be the same; n at least 7.
    __attribute__ ((target ("avx"))) static void run (const float* const* values, float* const* states, const float* const* in,
                                                      float* const* out, int n) noexcept
    {
        Pairs c;
        Lanes l;

        for (int p = 0; p < 4; ++p)
        {
            const auto* low = values[p];
            const auto* high = values[p + 4];
            c.b0[p] = broadcast (low[0], high[0]);
            c.b1[p] = broadcast (low[1], high[1]);
            c.b2[p] = broadcast (low[2], high[2]);
            c.a1[p] = broadcast (low[3], high[3]);
            c.a2[p] = broadcast (low[4], high[4]);
            l.s1[p] = join (_mm_load_ps (states[p]), _mm_load_ps (states[p + 4]));
            l.s2[p] = join (_mm_load_ps (states[p] + 4), _mm_load_ps (states[p + 4] + 4));
            l.y[p] = _mm256_setzero_ps();
        }

        startUp (c, l, in, std::make_integer_sequence<int, steps>());

        // Four steps at a time: four samples of each channel in, four out,
        // seven samples behind (reads stay ahead of the writes).
        auto k = steps;
        for (; k + 4 <= n; k += 4)
        {
            auto x0 = _mm_loadu_ps (in[0] + k), x1 = _mm_loadu_ps (in[1] + k);
            auto x2 = _mm_loadu_ps (in[2] + k), x3 = _mm_loadu_ps (in[3] + k);
            _MM_TRANSPOSE4_PS (x0, x1, x2, x3);

            auto y0 = fullStep (c, l, x0), y1 = fullStep (c, l, x1);
            auto y2 = fullStep (c, l, x2), y3 = fullStep (c, l, x3);
            _MM_TRANSPOSE4_PS (y0, y1, y2, y3);

            _mm_storeu_ps (out[0] + k - steps, y0);
            _mm_storeu_ps (out[1] + k - steps, y1);
            _mm_storeu_ps (out[2] + k - steps, y2);
            _mm_storeu_ps (out[3] + k - steps, y3);
        }

        for (; k < n; ++k)
            scatter (fullStep (c, l, gather (in, k)), out, k - steps);

        windDown (c, l, out, n, std::make_integer_sequence<int, steps>());

        for (int p = 0; p < 4; ++p)
        {
            _mm_store_ps (states[p], _mm256_castps256_ps128 (l.s1[p]));
            _mm_store_ps (states[p] + 4, _mm256_castps256_ps128 (l.s2[p]));
            _mm_store_ps (states[p + 4], _mm256_extractf128_ps (l.s1[p], 1));
            _mm_store_ps (states[p + 4] + 4, _mm256_extractf128_ps (l.s2[p], 1));
        }
    }

private:
    struct Pairs
    {
        __m256 b0[4], b1[4], b2[4], a1[4], a2[4];
    };

    struct Lanes
    {
        __m256 s1[4], s2[4], y[4];
    };

    LUMO_WIDE_INLINE static __m256 join (__m128 low, __m128 high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
    }

    LUMO_WIDE_INLINE static __m256 broadcast (float low, float high) noexcept
    {
        return join (_mm_set1_ps (low), _mm_set1_ps (high));
    }

    // Sample i of the four channels, and back.
    LUMO_WIDE_INLINE static __m128 gather (const float* const* in, int i) noexcept
    {
        return _mm_setr_ps (in[0][i], in[1][i], in[2][i], in[3][i]);
    }

    LUMO_WIDE_INLINE static void scatter (__m128 v, float* const* out, int i) noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v);
        for (int channel = 0; channel < 4; ++channel)
            out[channel][i] = lanes[channel];
    }

    LUMO_WIDE_INLINE static void step (const Pairs& c, Lanes& l, int p, __m256 x) noexcept
    {
        const auto y = _mm256_add_ps (_mm256_mul_ps (c.b0[p], x), l.s1[p]);
        l.s1[p] = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (c.b1[p], x), _mm256_mul_ps (c.a1[p], y)), l.s2[p]);
        l.s2[p] = _mm256_sub_ps (_mm256_mul_ps (c.b2[p], x), _mm256_mul_ps (c.a2[p], y));
        l.y[p] = y;
    }

    // Runs pair p on x, except where a section has no sample at this step:
    // the halves set in idle (0x0F the low one, 0xF0 the high one) keep
    // their state. What an idle half outputs only ever reaches idle halves.
    template <int idle>
    LUMO_WIDE_INLINE static void stepPair (const Pairs& c, Lanes& l, int p, __m256 x) noexcept
    {
        if constexpr (idle == 0xFF)
        {
            return;
        }
        else
        {
            const auto s1 = l.s1[p], s2 = l.s2[p];
            step (c, l, p, x);

            if constexpr (idle != 0)
            {
                l.s1[p] = _mm256_blend_ps (l.s1[p], s1, idle);
                l.s2[p] = _mm256_blend_ps (l.s2[p], s2, idle);
            }
        }
    }

    // At start-up step k sections 0 to k have a sample; at wind-down step
    // n + d sections d + 1 to 7.
    static constexpr int idleAtStart (int k, int p) { return (p <= k ? 0 : 0x0F) | (p + 4 <= k ? 0 : 0xF0); }
    static constexpr int idleAtEnd (int d, int p) { return (p > d ? 0 : 0x0F) | (p + 4 > d ? 0 : 0xF0); }

    // One step, the pairs from the last, so that each reads its
    // predecessor's output of the step before; the output of section 7.
    template <int idle3, int idle2, int idle1, int idle0>
    LUMO_WIDE_INLINE static __m128 anyStep (const Pairs& c, Lanes& l, __m128 x) noexcept
    {
        const auto in0 = join (x, _mm256_castps256_ps128 (l.y[3]));
        stepPair<idle3> (c, l, 3, l.y[2]);
        stepPair<idle2> (c, l, 2, l.y[1]);
        stepPair<idle1> (c, l, 1, l.y[0]);
        stepPair<idle0> (c, l, 0, in0);
        return _mm256_extractf128_ps (l.y[3], 1);
    }

    LUMO_WIDE_INLINE static __m128 fullStep (const Pairs& c, Lanes& l, __m128 x) noexcept
    {
        return anyStep<0, 0, 0, 0> (c, l, x);
    }

    template <int... k>
    LUMO_WIDE_INLINE static void startUp (const Pairs& c, Lanes& l, const float* const* in, std::integer_sequence<int, k...>) noexcept
    {
        (anyStep<idleAtStart (k, 3), idleAtStart (k, 2), idleAtStart (k, 1), idleAtStart (k, 0)> (c, l, gather (in, k)), ...);
    }

    template <int... d>
    LUMO_WIDE_INLINE static void windDown (const Pairs& c, Lanes& l, float* const* out, int n, std::integer_sequence<int, d...>) noexcept
    {
        (scatter (anyStep<idleAtEnd (d, 3), idleAtEnd (d, 2), idleAtEnd (d, 1), idleAtEnd (d, 0)> (c, l, _mm_setzero_ps()), out,
                  n + d - steps),
         ...);
    }
};
#endif
} // namespace SmoothIIRHelpers

//==============================================================================
// One second-order section applied alike to every channel of a buffer, in
// place, four channels at a time as the four lanes of one vector.
template <typename T>
class MultiSmoothIIR
{
public:
    using Vector = juce::dsp::SIMDRegister<T>;
    using Complex = std::complex<double>;
    static_assert (Vector::size() == 4, "one vector holds the four channels of a group");

    static constexpr int numValues = 5;

    MultiSmoothIIR()
        : coefficients (new juce::dsp::IIR::Coefficients<T> (1, 0, 0, 1, 0, 0)),
          targetCoefficients (numValues, T (0)),
          currentCoefficients (numValues, T (0)),
          targetPolesZeros (numValues),
          currentPolesZeros (numValues),
          polesZerosIncrement (numValues)
    {
        channelPointers.calloc (4);
        // reset() keeps the pole/zero form while the target stays the same:
        // it always matches the target, this first one too.
        coeffsToPolesAndZeros (targetCoefficients, targetPolesZeros);
    }

    // Groups of four channels: ceil(channels / 4), all of them active.
    void prepare (const juce::dsp::ProcessSpec& newSpec)
    {
        spec = newSpec;
        spec.numChannels = (newSpec.numChannels + 3) / 4;
        activeGroups = (int) spec.numChannels;
        reset();
    }

    // Clears the audio state and takes the coefficient object's values as
    // both target and current. Allocates only when the ProcessSpec asks for more or
    // other room than the last call, so owners may call it from the audio
    // thread after changing activeGroups.
    void reset()
    {
        const auto groups = (size_t) spec.numChannels;
        const auto blockSize = (size_t) spec.maximumBlockSize;
        const auto order = (size_t) juce::jmax (0, SmoothIIRHelpers::orderOf (*coefficients));

        if (groups != allocatedGroups || blockSize != allocatedBlockSize)
        {
            channelPointers.calloc (juce::jmax ((size_t) 4, 4 * groups));
            interleaved = juce::dsp::AudioBlock<Vector> (interleavedData, groups, (blockSize + 3) & ~(size_t) 3, sizeof (Vector))
                              .getSubBlock (0, blockSize);
            zeroBlock = juce::dsp::AudioBlock<T> (zeroData, 4 * groups, blockSize, sizeof (Vector));
            allocatedGroups = groups;
            allocatedBlockSize = blockSize;

            // Written once, here: nothing writes the zero block, and the
            // interleaved room is written before it is read. An owner that
            // starts a filter again from silence pays for its state alone.
            for (size_t g = 0; g < groups; ++g)
                std::memset (static_cast<void*> (interleaved.getChannelPointer (g)), 0, sizeof (Vector) * blockSize);
            zeroBlock.clear();
        }

        // Room for at least a biquad's two state vectors per group, whatever
        // the object's order, so that the recursion never runs past the state.
        filterOrder = order;
        const auto neededVectors = juce::jmax ((size_t) 4, groups * stateStride());
        if (neededVectors > allocatedStateVectors)
        {
            stateMemory.malloc (neededVectors * sizeof (Vector) + sizeof (Vector));
            state = juce::snapPointerToAlignment (reinterpret_cast<Vector*> (stateMemory.get()), sizeof (Vector));
            allocatedStateVectors = neededVectors;
        }

        // The pole/zero form of the target held already is kept: an owner
        // that starts a filter again on the section it has (a band carried
        // into a crossfade) does not work out its roots again.
        bool sameTarget = true;
        for (int i = 0; i < numValues; ++i)
        {
            const auto value = SmoothIIRHelpers::coefficientOrZero (*coefficients, i);
            sameTarget = sameTarget && targetCoefficients[(size_t) i] == value;
            targetCoefficients[(size_t) i] = currentCoefficients[(size_t) i] = value;
        }

        std::fill (polesZerosIncrement.begin(), polesZerosIncrement.end(), Complex());
        gainRatio = 0.0;
        if (! sameTarget)
            coeffsToPolesAndZeros (targetCoefficients, targetPolesZeros);
        currentPolesZeros = targetPolesZeros;

        std::fill (state, state + allocatedStateVectors, Vector::expand (T (0)));
    }

    // Carries on from where another filter prepared alike is: its recursion
    // state, its present and target sections and any glide under way, as if
    // this filter had filtered what that one did. The coefficient object is
    // left as it is: values assigned to it that differ from the target glide
    // from there. Allocates nothing.
    void continueFrom (const MultiSmoothIIR& other) noexcept
    {
        jassert (allocatedStateVectors == other.allocatedStateVectors && filterOrder == other.filterOrder);
        if (state == nullptr || other.state == nullptr)
            return;

        std::copy (other.targetCoefficients.begin(), other.targetCoefficients.end(), targetCoefficients.begin());
        std::copy (other.currentCoefficients.begin(), other.currentCoefficients.end(), currentCoefficients.begin());
        std::copy (other.targetPolesZeros.begin(), other.targetPolesZeros.end(), targetPolesZeros.begin());
        std::copy (other.currentPolesZeros.begin(), other.currentPolesZeros.end(), currentPolesZeros.begin());
        std::copy (other.polesZerosIncrement.begin(), other.polesZerosIncrement.end(), polesZerosIncrement.begin());
        gainRatio = other.gainRatio;
        isGliding = other.isGliding;
        glideCount = other.glideCount;
        std::copy (other.state, other.state + juce::jmin (allocatedStateVectors, other.allocatedStateVectors), state);
    }

    // Filters the channels of the first active groups in place. A block longer
    // than the prepared maximum is filtered in pieces of at most that size,
    // with the same result as one piece.
    void process (juce::AudioBuffer<T>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;

        const auto maxBlock = (int) spec.maximumBlockSize;
        if (maxBlock <= 0 || state == nullptr)
            return;

        const auto total = buffer.getNumSamples();
        auto start = 0;

        do
        {
            const auto length = juce::jmin (maxBlock, total - start);
            processPiece (buffer, start, length);
            start += length;
        }
        while (start < total);
    }

    // Runs the filters one after another over the buffer, with the same
    // result as calling process on each in turn. Consecutive filters that do
    // not glide (the usual case) run up to eight sections in one pass, each a
    // sample behind the one before, so that their recursions overlap instead
    // of each waiting on its own; a gliding filter runs on its own between
    // them.
    static void processInSeries (MultiSmoothIIR* const* filters, int count, juce::AudioBuffer<T>& buffer)
    {
        if (count <= 0)
            return;

        const juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < count; ++i)
            if (filters[i]->state != nullptr)
                filters[i]->followCoefficientChanges();

        const auto total = buffer.getNumSamples();

        for (int from = 0; from < count;)
        {
            const auto& first = *filters[from];
            auto end = from;
            while (end < count && filters[end]->runsInSeriesWith (first))
                ++end;

            if (end == from)
            {
                filters[from++]->process (buffer);
                continue;
            }

            const auto maxBlock = (int) first.spec.maximumBlockSize;
            for (int start = 0; start < total; start += maxBlock)
                processSeriesPiece (filters + from, end - from, buffer, start, juce::jmin (maxBlock, total - start));

            from = end;
        }
    }

    static void coeffsToPolesAndZeros (std::vector<T>& coeffs, std::vector<Complex>& polesZeros)
    {
        jassert (coeffs.size() >= (size_t) numValues && polesZeros.size() >= (size_t) numValues);
        SmoothIIRHelpers::toPolesAndZeros (coeffs.data(), polesZeros.data());
    }

    // One step of a glide.
    void interpolateCoefficients()
    {
        if (! isGliding)
            return;

        const auto k = glideCount++;

        if (k < glideLength)
        {
            SmoothIIRHelpers::stepGlide (currentPolesZeros.data(), polesZerosIncrement.data(), (size_t) numValues, gainRatio);

            SmoothIIRHelpers::fromPolesAndZeros (currentPolesZeros.data(), currentCoefficients.data());
        }
        else
        {
            currentCoefficients = targetCoefficients;
            isGliding = false;

            if (! SmoothIIRHelpers::allFinite (currentPolesZeros.data(), (size_t) numValues))
                currentPolesZeros = targetPolesZeros;
        }
    }

   #if LUMO_SMOOTH_IIR_WIDE
    // Whether processInSeries runs five to eight sections two to a 256-bit
    // vector: where the processor has them (asked once, when the program
    // loads). Tests turn it off to check the four-lane form, which every
    // processor runs.
    static inline bool wideVectors = SmoothIIRHelpers::cpuHasWideVectors();
   #endif

    typename juce::dsp::IIR::Coefficients<T>::Ptr coefficients;
    std::vector<T> targetCoefficients;
    std::vector<T> currentCoefficients;
    std::vector<Complex> targetPolesZeros;
    std::vector<Complex> currentPolesZeros;
    std::vector<Complex> polesZerosIncrement;
    int activeGroups = 1;
    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    juce::dsp::AudioBlock<Vector> interleaved;
    juce::dsp::AudioBlock<T> zeroBlock;
    juce::HeapBlock<char> interleavedData, zeroData;
    juce::HeapBlock<T*> channelPointers;
    juce::HeapBlock<char> stateMemory;
    Vector* state = nullptr;
    size_t filterOrder = 0;
    bool isGliding = false;
    int glideLength = 1024;
    int glideCount = 0;

private:
    size_t allocatedGroups = 0, allocatedBlockSize = 0, allocatedStateVectors = 0;
    double gainRatio = 0.0; // per glide step, 0 for a straight line

    size_t stateStride() const noexcept { return juce::jmax ((size_t) 2, filterOrder); }

    // A steady biquad with the groups and room of the first filter of a run.
    bool runsInSeriesWith (const MultiSmoothIIR& first) const noexcept
    {
        return state != nullptr && ! isGliding && filterOrder == 2 && first.spec.maximumBlockSize > 0
               && spec.maximumBlockSize == first.spec.maximumBlockSize && spec.numChannels == first.spec.numChannels
               && activeGroups == first.activeGroups;
    }

    int groupsInUse (const juce::AudioBuffer<T>& buffer) const noexcept
    {
        return juce::jlimit (0, (int) spec.numChannels, juce::jmin (activeGroups, (buffer.getNumChannels() + 3) / 4));
    }

    // What every piece starts with: a new order resets the filter, a new
    // section in the coefficient object starts a glide.
    void followCoefficientChanges()
    {
        if (! isGliding && SmoothIIRHelpers::orderOf (*coefficients) != (int) filterOrder)
            reset();

        takeOverCoefficientChange();
    }

    void interleaveGroups (juce::AudioBuffer<T>& buffer, int start, int n, int groups)
    {
        // An empty piece only advances a glide: it has no samples to point at.
        if (n <= 0)
            return;

        const auto bufferChannels = buffer.getNumChannels();

        for (int c = 0; c < 4 * groups; ++c)
            channelPointers[c] = c < bufferChannels ? buffer.getWritePointer (c, start)
                                                    : zeroBlock.getChannelPointer ((size_t) c);

        for (int g = 0; g < groups; ++g)
            interleave (channelPointers + 4 * g, interleaved.getChannelPointer ((size_t) g), n);
    }

    // Lanes beyond the buffer's channels are dropped, so the zero block stays silent.
    void deinterleaveGroups (const juce::AudioBuffer<T>& buffer, int n, int groups)
    {
        for (int g = 0; g < groups; ++g)
            deinterleave (interleaved.getChannelPointer ((size_t) g), channelPointers + 4 * g,
                          juce::jlimit (0, 4, buffer.getNumChannels() - 4 * g), n);
    }

    // A non-finite input sample (or an overflow) would stay in the recursion
    // for good: such a group starts again from silence at the next piece.
    void clearNonFiniteState (int groups) noexcept
    {
        const auto stride = stateStride();

        for (int g = 0; g < groups; ++g)
        {
            auto* groupState = state + (size_t) g * stride;
            bool finite = true;

            // x - x is 0 in every lane where x is finite, NaN elsewhere.
            for (size_t i = 0; i < stride; ++i)
                finite = finite && groupState[i] - groupState[i] == T (0);

            if (! finite)
                std::fill (groupState, groupState + stride, Vector::expand (T (0)));
        }
    }

    void processPiece (juce::AudioBuffer<T>& buffer, int start, int n)
    {
        const auto groups = groupsInUse (buffer);
        followCoefficientChanges();
        interleaveGroups (buffer, start, n, groups);

        if (isGliding)
        {
            for (int k = 0; k < n; ++k)
            {
                interpolateCoefficients();
                const Section section (currentCoefficients.data());

                for (int g = 0; g < groups; ++g)
                    section.run (interleaved.getChannelPointer ((size_t) g) + k, 1, state + (size_t) g * stateStride());
            }
        }
        else
        {
            const Section section (currentCoefficients.data());

            // Two groups at a time: their recursions are independent, so the
            // processor can overlap them instead of waiting on one.
            int g = 0;
            for (; g + 1 < groups; g += 2)
                section.runTwo (interleaved.getChannelPointer ((size_t) g), interleaved.getChannelPointer ((size_t) g + 1), n,
                                state + (size_t) g * stateStride(), state + (size_t) (g + 1) * stateStride());

            if (g < groups)
                section.run (interleaved.getChannelPointer ((size_t) g), n, state + (size_t) g * stateStride());
        }

        clearNonFiniteState (groups);
        deinterleaveGroups (buffer, n, groups);
    }

    void takeOverCoefficientChange()
    {
        // Every block asks, and the usual object holds exactly five values.
        const auto& values = coefficients->coefficients;
        bool same = true;
        if (values.size() == numValues)
        {
            const auto* v = values.begin();
            for (int i = 0; i < numValues; ++i)
                same &= targetCoefficients[(size_t) i] == v[i];
        }
        else
        {
            for (int i = 0; i < numValues; ++i)
                same &= targetCoefficients[(size_t) i] == SmoothIIRHelpers::coefficientOrZero (*coefficients, i);
        }
        const auto changed = ! same;

        // Values that are not finite are ignored: the filter keeps its last good section.
        if (! changed || ! SmoothIIRHelpers::allFinite (*coefficients, numValues))
            return;

        for (int i = 0; i < numValues; ++i)
            targetCoefficients[(size_t) i] = SmoothIIRHelpers::coefficientOrZero (*coefficients, i);

        coeffsToPolesAndZeros (targetCoefficients, targetPolesZeros);
        gainRatio = SmoothIIRHelpers::planGlide (currentPolesZeros.data(), targetPolesZeros.data(), polesZerosIncrement.data(),
                                                 (size_t) numValues, glideLength);

        glideCount = 0;
        isGliding = true;
    }

    // Transposed direct form II on four lanes at once.
    struct Section
    {
        Section() = default;

        explicit Section (const T* c)
            : b0 (Vector::expand (c[0])), b1 (Vector::expand (c[1])), b2 (Vector::expand (c[2])),
              a1 (Vector::expand (c[3])), a2 (Vector::expand (c[4])) {}

        void run (Vector* data, int n, Vector* s) const noexcept
        {
            auto s1 = s[0], s2 = s[1];

            for (int k = 0; k < n; ++k)
            {
                const auto x = data[k];
                const auto y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                data[k] = y;
            }

            s[0] = s1;
            s[1] = s2;
        }

        void runTwo (Vector* dataA, Vector* dataB, int n, Vector* sA, Vector* sB) const noexcept
        {
            auto a1s = sA[0], a2s = sA[1], b1s = sB[0], b2s = sB[1];

            for (int k = 0; k < n; ++k)
            {
                const auto xA = dataA[k], xB = dataB[k];
                const auto yA = b0 * xA + a1s;
                const auto yB = b0 * xB + b1s;
                a1s = b1 * xA - a1 * yA + a2s;
                b1s = b1 * xB - a1 * yB + b2s;
                a2s = b2 * xA - a2 * yA;
                b2s = b2 * xB - a2 * yB;
                dataA[k] = yA;
                dataB[k] = yB;
            }

            sA[0] = a1s;
            sA[1] = a2s;
            sB[0] = b1s;
            sB[1] = b2s;
        }

        Vector b0, b1, b2, a1, a2;
    };

    static constexpr int maxSectionsInOnePass = 8;

    // One piece of processInSeries: the filters agree on their groups and
    // none glides. The first filter's buffers hold the interleaved channels.
    static void processSeriesPiece (MultiSmoothIIR* const* filters, int count, juce::AudioBuffer<T>& buffer, int start, int n)
    {
        auto& first = *filters[0];
        const auto groups = first.groupsInUse (buffer);

        if (runWide (filters, count, buffer, start, n, groups))
            return;

        first.interleaveGroups (buffer, start, n, groups);

        for (int from = 0; from < count; from += maxSectionsInOnePass)
        {
            const auto sectionCount = juce::jmin (maxSectionsInOnePass, count - from);
            Section sections[maxSectionsInOnePass];
            Vector* states[maxSectionsInOnePass] {};

            for (int g = 0; g < groups; ++g)
            {
                for (int j = 0; j < sectionCount; ++j)
                {
                    auto& f = *filters[from + j];
                    sections[j] = Section (f.currentCoefficients.data());
                    states[j] = f.state + (size_t) g * f.stateStride();
                }

                runSeries (sections, sectionCount, first.interleaved.getChannelPointer ((size_t) g), n, states);
            }

            for (int j = 0; j < sectionCount; ++j)
                filters[from + j]->clearNonFiniteState (groups);
        }

        first.deinterleaveGroups (buffer, n, groups);
    }

    // Five to eight sections over at least seven samples run two to a 256-bit
    // vector where the processor has them, with identity sections after the
    // last. False where the four-lane form runs instead.
    static bool runWide ([[maybe_unused]] MultiSmoothIIR* const* filters, [[maybe_unused]] int count,
                         [[maybe_unused]] juce::AudioBuffer<T>& buffer, [[maybe_unused]] int start, [[maybe_unused]] int n,
                         [[maybe_unused]] int groups) noexcept
    {
       #if LUMO_SMOOTH_IIR_WIDE
        if constexpr (std::is_same_v<T, float>)
        {
            using Wide = SmoothIIRHelpers::WideSeries;
            if (! wideVectors || count <= Wide::sections / 2 || count > Wide::sections || n < Wide::steps)
                return false;

            auto& first = *filters[0];
            alignas (16) float identityStates[Wide::sections][8];
            const float* values[Wide::sections];
            float* states[Wide::sections];
            const float* in[4];
            float* out[4];

            for (int g = 0; g < groups; ++g)
            {
                for (int j = 0; j < Wide::sections; ++j)
                {
                    if (j < count)
                    {
                        auto& f = *filters[j];
                        values[j] = f.currentCoefficients.data();
                        states[j] = reinterpret_cast<float*> (f.state + (size_t) g * f.stateStride());
                    }
                    else
                    {
                        std::fill (std::begin (identityStates[j]), std::end (identityStates[j]), 0.0f);
                        values[j] = Wide::identity;
                        states[j] = identityStates[j];
                    }
                }

                // Lanes beyond the buffer's channels read silence and write
                // into the unused interleaving room.
                for (int lane = 0; lane < 4; ++lane)
                {
                    const auto channel = 4 * g + lane;
                    if (channel < buffer.getNumChannels())
                    {
                        out[lane] = buffer.getWritePointer (channel, start);
                        in[lane] = out[lane];
                    }
                    else
                    {
                        in[lane] = first.zeroBlock.getChannelPointer ((size_t) channel);
                        out[lane] = reinterpret_cast<float*> (first.interleaved.getChannelPointer ((size_t) g));
                    }
                }

                Wide::run (values, states, in, out, n);
            }

            for (int j = 0; j < count; ++j)
                filters[j]->clearNonFiniteState (groups);
            return true;
        }
       #endif

        return false;
    }

    static void runSeries (const Section* sections, int count, Vector* data, int n, Vector* const* states) noexcept
    {
        switch (count)
        {
            case 1: runSeries<1> (sections, data, n, states); break;
            case 2: runSeries<2> (sections, data, n, states); break;
            case 3: runSeries<3> (sections, data, n, states); break;
            case 4: runSeries<4> (sections, data, n, states); break;
            case 5: runSeries<5> (sections, data, n, states); break;
            case 6: runSeries<6> (sections, data, n, states); break;
            case 7: runSeries<7> (sections, data, n, states); break;
            case 8: runSeries<8> (sections, data, n, states); break;
            default: jassertfalse; break;
        }
    }

    // Step k runs section j on sample k - j, so the M recursions of one step
    // are independent of each other. Each section's arithmetic is that of
    // Section::run, so the result is bit-identical to running them in turn.
    template <int M>
    static void runSeries (const Section* sections, Vector* data, int n, Vector* const* states) noexcept
    {
        Vector s1[(size_t) M], s2[(size_t) M], out[(size_t) M];

        for (int j = 0; j < M; ++j)
        {
            s1[j] = states[(size_t) j][0];
            s2[j] = states[(size_t) j][1];
            out[j] = Vector::expand (T (0));
        }

        const auto step = [&] (int j, Vector x) noexcept
        {
            const auto& c = sections[j];
            const auto y = c.b0 * x + s1[j];
            s1[j] = c.b1 * x - c.a1 * y + s2[j];
            s2[j] = c.b2 * x - c.a2 * y;
            return y;
        };

        // Steps at the start and the end, where some sections have no sample.
        const auto partialStep = [&] (int k) noexcept
        {
            for (int j = M - 1; j >= 0; --j)
            {
                const auto i = k - j;
                if (i < 0 || i >= n)
                    continue;

                out[j] = step (j, j == 0 ? data[i] : out[j - 1]);
                if (j == M - 1)
                    data[i] = out[j];
            }
        };

        const auto steps = n + M - 1;
        int k = 0;

        for (; k < juce::jmin (M - 1, steps); ++k)
            partialStep (k);

        for (; k < n; ++k)
        {
            for (int j = M - 1; j > 0; --j)
                out[j] = step (j, out[j - 1]);

            out[0] = step (0, data[k]);
            data[k - (M - 1)] = out[M - 1];
        }

        for (; k < steps; ++k)
            partialStep (k);

        for (int j = 0; j < M; ++j)
        {
            states[j][0] = s1[j];
            states[j][1] = s2[j];
        }
    }

    static void interleave (T* const* lanes, Vector* out, int n) noexcept
    {
        auto* dest = reinterpret_cast<T*> (out);
        int k = 0;

       #if JUCE_USE_SSE_INTRINSICS
        if constexpr (std::is_same_v<T, float>)
        {
            for (; k + 4 <= n; k += 4)
            {
                auto r0 = _mm_loadu_ps (lanes[0] + k), r1 = _mm_loadu_ps (lanes[1] + k);
                auto r2 = _mm_loadu_ps (lanes[2] + k), r3 = _mm_loadu_ps (lanes[3] + k);
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                _mm_store_ps (dest + 4 * k, r0);
                _mm_store_ps (dest + 4 * k + 4, r1);
                _mm_store_ps (dest + 4 * k + 8, r2);
                _mm_store_ps (dest + 4 * k + 12, r3);
            }
        }
       #endif

        for (; k < n; ++k)
            for (int j = 0; j < 4; ++j)
                dest[4 * k + j] = lanes[j][k];
    }

    static void deinterleave (const Vector* in, T* const* lanes, int numLanes, int n) noexcept
    {
        const auto* src = reinterpret_cast<const T*> (in);
        int k = 0;

       #if JUCE_USE_SSE_INTRINSICS
        if constexpr (std::is_same_v<T, float>)
        {
            if (numLanes == 4)
            {
                for (; k + 4 <= n; k += 4)
                {
                    auto r0 = _mm_load_ps (src + 4 * k), r1 = _mm_load_ps (src + 4 * k + 4);
                    auto r2 = _mm_load_ps (src + 4 * k + 8), r3 = _mm_load_ps (src + 4 * k + 12);
                    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                    _mm_storeu_ps (lanes[0] + k, r0);
                    _mm_storeu_ps (lanes[1] + k, r1);
                    _mm_storeu_ps (lanes[2] + k, r2);
                    _mm_storeu_ps (lanes[3] + k, r3);
                }
            }
        }
       #endif

        for (; k < n; ++k)
            for (int j = 0; j < numLanes; ++j)
                lanes[j][k] = src[4 * k + j];
    }

    JUCE_DECLARE_NON_COPYABLE (MultiSmoothIIR)
};

//==============================================================================
// The one-channel form: any order's recursion sample by sample, a glide length
// set by the owner, and tiny state values snapped to zero after each call.
template <typename T>
class MonoSmoothIIR
{
public:
    using Complex = std::complex<double>;

    explicit MonoSmoothIIR (typename juce::dsp::IIR::Coefficients<T>::Ptr coefficientsToUse)
        : coefficients (std::move (coefficientsToUse))
    {
        reset();
    }

    // Not while processing: sizes the state for the coefficient object's
    // section and resets. One channel filtered in place needs nothing else of
    // the ProcessSpec; set glideLength for its rate first.
    void prepare (const juce::dsp::ProcessSpec&) { reset(); }

    // Audio thread or not while processing: clears the state and takes the
    // coefficient object's values as target and current. Allocates only when
    // the section's order differs from the last one's.
    void reset()
    {
        const auto order = (size_t) juce::jmax (0, SmoothIIRHelpers::orderOf (*coefficients));

        if (order != filterOrder || stateMemory == nullptr)
        {
            stateMemory.calloc (juce::jmax (filterOrder, order, (size_t) 3) + 1);
            state = stateMemory.get();
            filterOrder = order;
        }

        const auto count = (int) (2 * filterOrder + 1);
        targetCoefficients.resize (count);
        currentCoefficients.resize (count);
        for (int i = 0; i < count; ++i)
        {
            targetCoefficients.setUnchecked (i, SmoothIIRHelpers::coefficientOrZero (*coefficients, i));
            currentCoefficients.setUnchecked (i, targetCoefficients.getUnchecked (i));
        }

        polesZerosIncrement.clearQuick();
        polesZerosIncrement.insertMultiple (0, Complex(), count);
        gainRatio = 0.0;

        targetPolesZeros.resize (count);
        currentPolesZeros.resize (count);
        writePolesAndZeros (targetCoefficients, targetPolesZeros);
        for (int i = 0; i < count; ++i)
            currentPolesZeros.setUnchecked (i, targetPolesZeros.getUnchecked (i));

        std::fill (state, state + filterOrder, T (0));
    }

    // Audio thread: filters channel 0 of the context's block in place, after
    // the owner has assigned this block's coefficients.
    void process (const juce::dsp::ProcessContextReplacing<T>& context)
    {
        beginBlock();

        auto& block = context.getOutputBlock();
        if (block.getNumChannels() == 0)
            return;

        runBlock (block.getChannelPointer (0), block.getNumSamples());
        snapTinyState();
    }

    // Audio thread: the same as process.
    void processInternal (const juce::dsp::ProcessContextReplacing<T>& context) { process (context); }

    // Runs first, then second (another filter), over the context's samples,
    // with the result of calling processInternal on each in turn. While neither glides and both
    // are biquads (the usual case) one loop runs both recursions, so that
    // each overlaps the other instead of waiting on itself.
    static void processInSeries (MonoSmoothIIR& first, MonoSmoothIIR& second, const juce::dsp::ProcessContextReplacing<T>& context)
    {
        first.beginBlock();
        second.beginBlock();

        auto& block = context.getOutputBlock();
        if (block.getNumChannels() == 0)
            return;

        auto* data = block.getChannelPointer (0);
        const auto n = block.getNumSamples();

        if (first.isSteadyBiquad() && second.isSteadyBiquad())
        {
            runSteadyPair (first, second, data, n);
        }
        else
        {
            first.runBlock (data, n);
            second.runBlock (data, n);
        }

        first.snapTinyState();
        second.snapTinyState();
    }

    // One step of a glide.
    void updateCoefficients()
    {
        if (! isGliding)
            return;

        const auto k = glideCount++;

        if (k < glideLength)
        {
            SmoothIIRHelpers::stepGlide (currentPolesZeros.getRawDataPointer(), polesZerosIncrement.getRawDataPointer(),
                                         (size_t) currentPolesZeros.size(), gainRatio);

            if (currentPolesZeros.size() >= 5 && currentCoefficients.size() >= 5)
                SmoothIIRHelpers::fromPolesAndZeros (currentPolesZeros.getRawDataPointer(), currentCoefficients.getRawDataPointer());
        }
        else
        {
            for (int i = 0; i < currentCoefficients.size(); ++i)
                currentCoefficients.setUnchecked (i, targetCoefficients.getUnchecked (i));
            isGliding = false;

            if (! SmoothIIRHelpers::allFinite (currentPolesZeros.getRawDataPointer(), (size_t) currentPolesZeros.size()))
                for (int i = 0; i < currentPolesZeros.size(); ++i)
                    currentPolesZeros.setUnchecked (i, targetPolesZeros.getUnchecked (i));
        }
    }

    // The pole/zero form, with as many entries as there are values; missing
    // values read as 0.
    static juce::Array<Complex> coeffsToPolesAndZeros (juce::Array<T> coeffs)
    {
        juce::Array<Complex> result;
        result.resize (coeffs.size());
        writePolesAndZeros (coeffs, result);
        return result;
    }

    typename juce::dsp::IIR::Coefficients<T>::Ptr coefficients;
    juce::Array<T> targetCoefficients;
    juce::Array<T> currentCoefficients;
    juce::Array<Complex> targetPolesZeros;
    juce::Array<Complex> currentPolesZeros;
    juce::Array<Complex> polesZerosIncrement;
    juce::HeapBlock<T> stateMemory;
    T* state = nullptr;
    size_t filterOrder = 0;
    bool isGliding = false;
    int glideLength = 1024;
    int glideCount = 0;

private:
    double gainRatio = 0.0; // per glide step, 0 for a straight line

    // What every block starts with: a new order resets the filter, a new
    // section in the coefficient object starts a glide.
    void beginBlock()
    {
        if (SmoothIIRHelpers::orderOf (*coefficients) != (int) filterOrder)
            reset();

        takeOverCoefficientChange();
    }

    bool isSteadyBiquad() const noexcept { return ! isGliding && filterOrder == 2; }

    void runBlock (T* data, size_t n) noexcept
    {
        if (isSteadyBiquad())
            runSteadyBiquad (data, n);
        else
            runAnyOrder (data, n, (int) filterOrder);
    }

    void snapTinyState() noexcept
    {
        for (size_t i = 0; i < filterOrder; ++i)
            if (! (state[i] < T (-1e-8) || state[i] > T (1e-8)))
                state[i] = T (0);
    }

    // The general recursion, sample by sample, following any glide.
    void runAnyOrder (T* data, size_t n, int order) noexcept
    {
        for (size_t k = 0; k < n; ++k)
        {
            updateCoefficients();
            const auto* c = currentCoefficients.getRawDataPointer();
            const auto x = data[k];

            if (order == 0)
            {
                data[k] = c[0] * x;
                continue;
            }

            const auto y = c[0] * x + state[0];
            for (int i = 0; i < order - 1; ++i)
                state[i] = c[i + 1] * x - c[order + 1 + i] * y + state[i + 1];
            state[order - 1] = c[order] * x - c[2 * order] * y;
            data[k] = y;
        }
    }

    // The usual case, a biquad that does not glide: the same arithmetic as
    // runAnyOrder, with the values and the state held in registers.
    void runSteadyBiquad (T* data, size_t n) noexcept
    {
        const auto* c = currentCoefficients.getRawDataPointer();
        const auto b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        auto s0 = state[0], s1 = state[1];

        for (size_t k = 0; k < n; ++k)
        {
            const auto x = data[k];
            const auto y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            data[k] = y;
        }

        state[0] = s0;
        state[1] = s1;
    }

    // Two steady biquads in series, each with runSteadyBiquad's arithmetic.
    static void runSteadyPair (MonoSmoothIIR& first, MonoSmoothIIR& second, T* data, size_t n) noexcept
    {
        const auto* c = first.currentCoefficients.getRawDataPointer();
        const auto* d = second.currentCoefficients.getRawDataPointer();
        const auto b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const auto e0 = d[0], e1 = d[1], e2 = d[2], f1 = d[3], f2 = d[4];
        auto s0 = first.state[0], s1 = first.state[1];
        auto t0 = second.state[0], t1 = second.state[1];

        for (size_t k = 0; k < n; ++k)
        {
            const auto x = data[k];
            const auto y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;

            const auto z = e0 * y + t0;
            t0 = e1 * y - f1 * z + t1;
            t1 = e2 * y - f2 * z;
            data[k] = z;
        }

        first.state[0] = s0;
        first.state[1] = s1;
        second.state[0] = t0;
        second.state[1] = t1;
    }

    // Writes into existing room, so a coefficient change on the audio thread does not allocate.
    static void writePolesAndZeros (const juce::Array<T>& coeffs, juce::Array<Complex>& out) noexcept
    {
        T five[5] {};
        for (int i = 0; i < juce::jmin (5, coeffs.size()); ++i)
            five[i] = coeffs.getUnchecked (i);

        Complex pz[5];
        SmoothIIRHelpers::toPolesAndZeros (five, pz);

        for (int i = 0; i < out.size(); ++i)
            out.setUnchecked (i, i < 5 ? pz[i] : Complex());
    }

    void takeOverCoefficientChange()
    {
        const auto count = coefficients->coefficients.size();
        bool changed = targetCoefficients.size() != count;

        for (int i = 0; i < count && ! changed; ++i)
            if (! (targetCoefficients.getUnchecked (i) == coefficients->coefficients.getUnchecked (i)))
                changed = true;

        // Values that are not finite are ignored: the filter keeps its last good section.
        if (! changed || ! SmoothIIRHelpers::allFinite (*coefficients, count))
            return;

        if (targetCoefficients.size() != count)
            reset();

        for (int i = 0; i < count; ++i)
            targetCoefficients.setUnchecked (i, coefficients->coefficients.getUnchecked (i));

        writePolesAndZeros (targetCoefficients, targetPolesZeros);
        gainRatio = SmoothIIRHelpers::planGlide (currentPolesZeros.getRawDataPointer(), targetPolesZeros.getRawDataPointer(),
                                                 polesZerosIncrement.getRawDataPointer(), (size_t) polesZerosIncrement.size(), glideLength);

        glideCount = 0;
        isGliding = true;
    }

    JUCE_DECLARE_NON_COPYABLE (MonoSmoothIIR)
};
