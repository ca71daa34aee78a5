#pragma once

// Static gain curves of the suite's dynamics processors, level in, level out,
// all in dB. W is the knee width (0 for a hard knee); the knee joins the two
// outer lines without a step, and with W = 0 a level exactly at the threshold
// passes unchanged.
//
// The curves work in the precision of their arguments (float or double). The
// float overloads keep calls with mixed argument types working.
namespace GainComputer
{
// Above the threshold the level rises by 1/ratio dB per dB.
template <typename Sample>
Sample compress (Sample level, Sample threshold, Sample ratio, Sample kneeWidth) noexcept
{
    const auto lowerEdge = threshold - kneeWidth / Sample (2);
    const auto upperEdge = threshold + kneeWidth / Sample (2);
    if (level < lowerEdge || (kneeWidth <= Sample (0) && level <= threshold))
        return level;
    if (level > upperEdge)
        return threshold + (level - threshold) / ratio;
    const auto overshoot = level - lowerEdge;
    return level + (Sample (1) / ratio - Sample (1)) * overshoot * overshoot / (Sample (2) * kneeWidth);
}

// Below the threshold the level falls by ratio dB per dB. The knee term is
// evaluated in double precision.
template <typename Sample>
Sample expand (Sample level, Sample threshold, Sample ratio, Sample kneeWidth) noexcept
{
    const auto lowerEdge = threshold - kneeWidth / Sample (2);
    const auto upperEdge = threshold + kneeWidth / Sample (2);
    if (level > upperEdge || (kneeWidth <= Sample (0) && level >= threshold))
        return level;
    if (level < lowerEdge)
        return (level - threshold) * ratio + threshold;
    const auto undershoot = (double) level - (double) upperEdge;
    return (Sample) ((double) level + (1.0 - (double) ratio) * undershoot * undershoot / (2.0 * (double) kneeWidth));
}

inline float compress (float level, float threshold, float ratio, float kneeWidth) noexcept
{
    return compress<float> (level, threshold, ratio, kneeWidth);
}

inline float expand (float level, float threshold, float ratio, float kneeWidth) noexcept
{
    return expand<float> (level, threshold, ratio, kneeWidth);
}
} // namespace GainComputer
