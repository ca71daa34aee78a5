#pragma once

// The de-esser keeps nothing in its state besides its parameters. Their IDs
// are the saved format: hosts and stored projects find parameters by them.
namespace DeesserParameterIDs
{
inline constexpr const char* virtualMicAzimuth = "virtualMicAzimuth";     // degrees
inline constexpr const char* virtualMicElevation = "virtualMicElevation"; // degrees
inline constexpr const char* virtualMicFocus = "virtualMicFocus";         // percent
inline constexpr const char* bandCentre = "bandCentre";                   // Hz
inline constexpr const char* bandWidth = "bandWidth";                     // octaves
inline constexpr const char* threshold = "threshold";                     // dB
inline constexpr const char* ratio = "ratio";
inline constexpr const char* attackTime = "attackTime";                   // ms
inline constexpr const char* releaseTime = "releaseTime";                 // ms
inline constexpr const char* monitorBand = "monitorBand";                 // on or off
} // namespace DeesserParameterIDs
