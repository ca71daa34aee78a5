#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

// What roundBiquad does for a float section near the unit circle.
inline void roundNearTheCircle (const double* c, float* out) noexcept;

// A normalised second-order section, b0, b1, b2, a1, a2 worked out in double,
// rounded for a recursion in T. Near z = 1 a section is shaped by its
// distance from that point, 1 + a1 + a2 (near z = -1 by 1 - a1 + a2), which
// for a band near 20 Hz at 384 kHz is about 1e-7, one step of a1 in single
// precision: rounded value by value, the poles land anywhere within that
// step, on or outside the unit circle too. So there a2 takes up a1's
// rounding and keeps the distance, the poles are kept strictly inside the
// unit circle, and b2 keeps the section's gain at that point. Elsewhere each
// value is rounded on its own, as that loses nothing that matters. With
// T = double the values are taken as they are; values that are not finite
// come out as they are.
template <typename T>
void roundBiquad (const double* c, T* out) noexcept
{
    const auto round = [c, out] { std::transform (c, c + 5, out, [] (double v) { return (T) v; }); };

    if constexpr (! std::is_same_v<T, float>)
    {
        round();
    }
    else
    {
        // Far enough from the unit circle that rounding moves no pole across
        // it, nor the gain at either end by more than about 0.01 dB (the usual
        // case, and a NaN's: comparisons with it fail).
        constexpr auto margin = 1.0e-4;
        const auto nearOne = 1.0 + c[3] + c[4], nearMinusOne = 1.0 - c[3] + c[4];
        if (! (nearOne > margin && nearMinusOne > margin && c[4] < 1.0 - margin)
            && std::isfinite (c[0] + c[1] + c[2] + c[3] + c[4]))
        {
            roundNearTheCircle (c, out);
            return;
        }

        round();
    }
}

inline void roundNearTheCircle (const double* c, float* out) noexcept
{
    // The end of the real axis the poles lie nearer to: z = 1 when a1 < 0.
    const auto side = c[3] < 0.0 ? 1.0 : -1.0;
    const auto distance = 1.0 + side * c[3] + c[4];

    auto a1 = (float) c[3];
    auto a2 = (float) (c[4] + side * (c[3] - (double) a1));

    // Inside the unit circle: |a2| < 1 and |a1| < 1 + a2, checked in double,
    // where sums of two floats are exact.
    constexpr auto belowOne = 1.0f - 0x1p-24f;
    a2 = std::clamp (a2, -belowOne, belowOne);
    const auto room = 1.0 + (double) a2;
    if (! (std::abs ((double) a1) < room))
    {
        a1 = (float) std::clamp ((double) a1, -room, room);
        while (! (std::abs ((double) a1) < room))
            a1 = std::nextafter (a1, 0.0f);
    }

    const auto b0 = (float) c[0], b1 = (float) c[1];
    auto b2 = (float) c[2];
    const auto gainThere = (c[0] + side * c[1] + c[2]) / distance;
    if (distance > 0.0 && std::isfinite (gainThere))
    {
        const auto numeratorThere = gainThere * (1.0 + side * (double) a1 + (double) a2);
        const auto adjusted = (float) (numeratorThere - (double) b0 - side * (double) b1);
        b2 = std::isfinite (adjusted) ? adjusted : b2;
    }

    out[0] = b0;
    out[1] = b1;
    out[2] = b2;
    out[3] = a1;
    out[4] = a2;
}
