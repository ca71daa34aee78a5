#pragma once

#include <juce_core/juce_core.h>

// The compressor's and the gate's extra property: an attribute of the root of
// their saved state, beside the parameters. Its name is the saved format.
namespace DynamicsStateKeys
{
inline const juce::Identifier visualiserRange { "visualiserRange" }; // the gain-reduction view's range in dB
} // namespace DynamicsStateKeys

// The IDs of the eight parameters both plug-ins share, in host order. They
// name the parameters in saved states and to hosts: never change one.
namespace DynamicsParameterIDs
{
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* threshold = "threshold";
inline constexpr const char* ratio = "ratio";
inline constexpr const char* kneeWidth = "kneeWidth";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* makeUpGain = "makeUpGain";
inline constexpr const char* levelDetect = "levelDetect"; // 0 peak, 1 RMS
} // namespace DynamicsParameterIDs
