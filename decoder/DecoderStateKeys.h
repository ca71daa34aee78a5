#pragma once

#include <juce_core/juce_core.h>

// The decoder's extra properties: attributes of the root of its saved state,
// beside the parameters. Their names are the saved format.
namespace DecoderStateKeys
{
inline const juce::Identifier defaultHRTF { "defaultHRTF" };       // always true; travels with the state
inline const juce::Identifier customHRTFPath { "customHRTFPath" }; // the SOFA file last converted
inline const juce::Identifier currentHRTF { "currentHRTF" };       // the name of the HRTF set in use
} // namespace DecoderStateKeys

// The decoder's parameter IDs, which saved sessions and host automation hold.
namespace DecoderParameterIDs
{
inline constexpr const char* method = "method";  // the decoding method, 0 to 3 (DecodingMethod)
inline constexpr const char* gain = "gain_dB";   // the output gain in dB
} // namespace DecoderParameterIDs
