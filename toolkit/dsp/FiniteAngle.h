#pragma once

#include <cmath>

// An angle in degrees as a rotation may take it: a NaN or infinity (host
// automation can send one) gives the fallback, the angle the rotation already
// has, so that one bad value never turns the scene into NaN.
inline float finiteAngle (float degrees, float fallback) noexcept
{
    return std::isfinite (degrees) ? degrees : fallback;
}
