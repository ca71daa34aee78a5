#pragma once

#include <juce_core/juce_core.h>

// The rotator's extra property: an attribute of the root of its saved state,
// beside the parameters. Its name is the saved format.
namespace RotatorStateKeys
{
inline const juce::Identifier oscPortNumber { "oscPortNumber" }; // the UDP port for OSC input
} // namespace RotatorStateKeys

// The parameters' IDs, which saved states and host automation know them by.
namespace RotatorParameterIDs
{
inline constexpr const char* yaw = "yaw";
inline constexpr const char* pitch = "pitch";
inline constexpr const char* roll = "roll";
inline constexpr const char* updateRate = "updateRate";
inline constexpr const char* microMovements = "microMovements";
inline constexpr const char* enableConnection = "enableConnection";
inline constexpr const char* oscConnect = "oscConnect";
inline constexpr const char* yawFlip = "yawFlip";
inline constexpr const char* pitchFlip = "pitchFlip";
inline constexpr const char* rollFlip = "rollFlip";
} // namespace RotatorParameterIDs
