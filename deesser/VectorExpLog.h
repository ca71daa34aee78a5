#pragma once

#include <emmintrin.h>
#include <initializer_list>

// Natural logarithms and exponentials of four floats at a time. They are
// evaluated in double precision, with a relative error below 2e-12, and
// rounded to float once: so they give the float nearest the true value, as
// the library's logf and expf nearly always do, except for the rare value
// (about one in ten million) that lies within that error of halfway between
// two floats. Calling the library for every sample of a block costs more
// than the rest of the compressor.
namespace VectorExpLog
{
namespace detail
{
inline __m128d add (__m128d a, __m128d b) noexcept { return _mm_add_pd (a, b); }
inline __m128d mul (__m128d a, __m128d b) noexcept { return _mm_mul_pd (a, b); }
inline __m128d constant (double c) noexcept { return _mm_set1_pd (c); }

// c0 + c1 x + ... in pairs (Estrin's scheme), so that the chain of dependent
// operations is three steps long, not as long as the polynomial.
inline __m128d polynomial (__m128d x, __m128d x2, __m128d x4, const double (&c)[6]) noexcept
{
    const auto p01 = add (constant (c[0]), mul (constant (c[1]), x));
    const auto p23 = add (constant (c[2]), mul (constant (c[3]), x));
    const auto p45 = add (constant (c[4]), mul (constant (c[5]), x));
    return add (add (p01, mul (p23, x2)), mul (p45, x4));
}

inline __m128d polynomial (__m128d x, __m128d x2, __m128d x4, const double (&c)[8]) noexcept
{
    const auto p01 = add (constant (c[0]), mul (constant (c[1]), x));
    const auto p23 = add (constant (c[2]), mul (constant (c[3]), x));
    const auto p45 = add (constant (c[4]), mul (constant (c[5]), x));
    const auto p67 = add (constant (c[6]), mul (constant (c[7]), x));
    return add (add (p01, mul (p23, x2)), mul (add (p45, mul (p67, x2)), x4));
}

// ln m for m in [sqrt(1/2), sqrt(2)]: 2 atanh(s) with s = (m - 1) / (m + 1),
// |s| < 0.1716, by its series up to s^13 (relative error below 2e-12).
inline __m128d logOfMantissa (__m128d m) noexcept
{
    static constexpr double c[6] { 1.0 / 3.0, 1.0 / 5.0, 1.0 / 7.0, 1.0 / 9.0, 1.0 / 11.0, 1.0 / 13.0 };

    const auto one = constant (1.0);
    const auto s = _mm_div_pd (_mm_sub_pd (m, one), _mm_add_pd (m, one));
    const auto z = mul (s, s);
    const auto z2 = mul (z, z);

    // 2s (1 + z (1/3 + z/5 + ...))
    const auto twoS = add (s, s);
    return add (twoS, mul (mul (twoS, z), polynomial (z, z2, mul (z2, z2), c)));
}

// e^y for |y| <= 150: y = n ln 2 + r with |r| <= ln 2 / 2; e^r by its
// Taylor series up to r^10 (relative error below 3e-13), times 2^n.
inline __m128d exponential (__m128d y) noexcept
{
    const auto magic = _mm_set1_pd (6755399441055744.0); // 1.5 * 2^52: pushes the fraction out
    const auto k = _mm_add_pd (_mm_mul_pd (y, _mm_set1_pd (1.4426950408889634)), magic);
    const auto n = _mm_sub_pd (k, magic);
    const auto r = _mm_sub_pd (y, _mm_mul_pd (n, _mm_set1_pd (0.6931471805599453)));

    // 1 + r + r^2/2 + ... + r^10/10!: 1 + r (1 + r/2) + r^3 (terms 3 to 10).
    static constexpr double c[8] { 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0, 1.0 / 40320.0,
                                   1.0 / 362880.0, 1.0 / 3628800.0 };
    const auto r2 = mul (r, r);
    const auto high = polynomial (r, r2, mul (r2, r2), c);
    const auto p = add (add (constant (1.0), mul (r, add (constant (1.0), mul (r, constant (0.5))))), mul (mul (r2, r), high));

    // The low bits of k hold n; (n + 1023) << 52 is the double 2^n.
    const auto scale = _mm_slli_epi64 (_mm_add_epi64 (_mm_castpd_si128 (k), _mm_set1_epi64x (1023)), 52);
    return _mm_mul_pd (p, _mm_castsi128_pd (scale));
}
} // namespace detail

// out[i] = ln x[i] for four finite floats x[i] >= 2^-126 (normal, positive).
inline void logarithms (const float* x, float* out) noexcept
{
    const auto bits = _mm_castps_si128 (_mm_loadu_ps (x));

    // x = 2^e m with m in [1, 2), moved into [sqrt(1/2), sqrt(2)).
    auto e = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (127));
    auto m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi32 (0x007fffff)), _mm_set1_epi32 (0x3f800000)));
    const auto large = _mm_cmpgt_ps (m, _mm_set1_ps (1.41421356f));
    m = _mm_mul_ps (m, _mm_or_ps (_mm_and_ps (large, _mm_set1_ps (0.5f)), _mm_andnot_ps (large, _mm_set1_ps (1.0f))));
    e = _mm_sub_epi32 (e, _mm_castps_si128 (large)); // all ones is -1

    const auto ln2 = _mm_set1_pd (0.6931471805599453);
    const auto low = _mm_add_pd (_mm_mul_pd (_mm_cvtepi32_pd (e), ln2), detail::logOfMantissa (_mm_cvtps_pd (m)));
    const auto high = _mm_add_pd (_mm_mul_pd (_mm_cvtepi32_pd (_mm_shuffle_epi32 (e, 0x4e)), ln2),
                                  detail::logOfMantissa (_mm_cvtps_pd (_mm_movehl_ps (m, m))));

    _mm_storeu_ps (out, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
}

// out[i] = e^y[i] for four floats; beyond +-150 the argument is clamped
// (a float result is then infinite or 0 alike). NaN is not allowed.
inline void exponentials (const float* y, float* out) noexcept
{
    const auto v = _mm_loadu_ps (y);
    const auto limit = _mm_set1_pd (150.0);
    const auto clamp = [&] (__m128d d) { return _mm_max_pd (_mm_min_pd (d, limit), _mm_sub_pd (_mm_setzero_pd(), limit)); };

    const auto low = detail::exponential (clamp (_mm_cvtps_pd (v)));
    const auto high = detail::exponential (clamp (_mm_cvtps_pd (_mm_movehl_ps (v, v))));
    _mm_storeu_ps (out, _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
}
} // namespace VectorExpLog
