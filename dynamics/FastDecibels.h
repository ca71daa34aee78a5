#pragma once

// Decibel conversions of whole arrays in single precision, written so that
// the compiler runs them four samples at a time. The dynamics engine takes a
// logarithm and an exponential for every sample; the library's scalar calls
// would cost more than all the rest of its work. Relative error of the
// underlying 2^x and log2 x: below 3e-7, about two units in the last place.
namespace FastDecibels
{
// gains[i] = 10^(decibels[i] / 20); exactly 0 at or below -100 dB, exactly 1
// within a float's rounding of 1 (so that a gain of 0 dB leaves samples as
// they are). Decibels above 764 give 2^127 and more. The arrays do not overlap.
void toGains (const float* decibels, float* gains, int numValues) noexcept;

// decibels[i] = factor * log10 (values[i]), not below -100 dB; factor 20 for
// amplitudes, 10 for powers. The values are finite and not negative; the
// arrays do not overlap.
void toDecibels (const float* values, float* decibels, int numValues, float factor) noexcept;

// The kernels, for single values.
float exp2 (float x) noexcept;
float log2 (float x) noexcept;
} // namespace FastDecibels
