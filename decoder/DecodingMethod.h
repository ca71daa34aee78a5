#pragma once

// The decoder's ways of turning the scene into two channels, numbered as the
// `method` parameter's values (0 to 3), which saved sessions and automation hold.
enum class DecodingMethod
{
    cardioid = 0, // a cardioid stereo pair for loudspeakers
    uhjIir = 1,   // UHJ super stereo through the IIR phase network
    uhjFir = 2,   // UHJ super stereo through the FIR phase network, 128 samples late
    binaural = 3  // spherical-harmonic HRTF filters, for headphones
};

// The method a value of the `method` parameter stands for: cut toward zero
// and held within the four (a value that is not a number reads as the first).
inline DecodingMethod decodingMethodFromValue (float value) noexcept
{
    if (! (value >= 1.0f))
        return DecodingMethod::cardioid;
    if (value >= 3.0f)
        return DecodingMethod::binaural;
    return static_cast<DecodingMethod> ((int) value);
}
