#pragma once

// Static gain curves of the suite's dynamics processors, level in, level out,
// all in dB. W is the knee width (0 for a hard knee); the knee joins the two
// outer lines without a step, and with W = 0 a level exactly at the threshold
// passes unchanged.
namespace GainComputer
{
// Above the threshold the level rises by 1/ratio dB per dB.
inline float compress (float level, float threshold, float ratio, float kneeWidth) noexcept
{
    const auto lowerEdge = threshold - kneeWidth / 2.0f;
    const auto upperEdge = threshold + kneeWidth / 2.0f;
    if (level < lowerEdge || (kneeWidth <= 0.0f && level <= threshold))
        return level;
    if (level > upperEdge)
        return threshold + (level - threshold) / ratio;
    const auto overshoot = level - lowerEdge;
    return level + (1.0f / ratio - 1.0f) * overshoot * overshoot / (2.0f * kneeWidth);
}

// Below the threshold the level falls by ratio dB per dB. The knee term is
// evaluated in double precision.
inline float expand (float level, float threshold, float ratio, float kneeWidth) noexcept
{
    const auto lowerEdge = threshold - kneeWidth / 2.0f;
    const auto upperEdge = threshold + kneeWidth / 2.0f;
    if (level > upperEdge || (kneeWidth <= 0.0f && level >= threshold))
        return level;
    if (level < lowerEdge)
        return (level - threshold) * ratio + threshold;
    const auto undershoot = (double) level - (double) upperEdge;
    return (float) ((double) level + (1.0 - (double) ratio) * undershoot * undershoot / (2.0 * (double) kneeWidth));
}
} // namespace GainComputer
