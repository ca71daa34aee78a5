#pragma once

#include <juce_core/juce_core.h>

// The delay's parameter IDs. They name the parameters in saved states and to
// hosts: never change one.
namespace DelayParameterIDs
{
inline constexpr const char* dryGain = "dryGain_dB";
inline constexpr const char* wetGain = "wetGain_dB";

// The nine parameters of every tap, in the order the host sees them.
enum class Tap
{
    time,
    syncFactor,
    sync,
    gain,
    feedback,
    yaw,
    pitch,
    roll,
    bypass
};
inline constexpr int numTapParameters = 9;

// "Delay", the tap index (0 to 4) and the parameter's suffix, e.g. "Delay0_time".
inline juce::String forTap (int tap, Tap parameter)
{
    constexpr const char* suffixes[numTapParameters] = { "_time", "_syncFactor", "_sync", "_dBgain", "_dBfeedback",
                                                         "_yaw",  "_pitch",      "_roll", "_bypass" };
    return "Delay" + juce::String (tap) + suffixes[(int) parameter];
}
} // namespace DelayParameterIDs
