#pragma once

#include <juce_core/juce_core.h>

// The equaliser's parameter IDs: hosts automate them and saved states store
// them by these names, so they never change. A band's IDs count bands from 0
// ("EQ0_freq" is the first band's frequency).
namespace EqualiserParameterIDs
{
inline constexpr const char* outputGain = "outputGain";

// "EQ<band>_<name>".
inline juce::String bandParameter (int band, const char* name) { return "EQ" + juce::String (band) + "_" + name; }

inline juce::String frequency (int band) { return bandParameter (band, "freq"); }
inline juce::String gain (int band) { return bandParameter (band, "dBgain"); }
inline juce::String q (int band) { return bandParameter (band, "Q"); }
inline juce::String type (int band) { return bandParameter (band, "type"); }
inline juce::String bypass (int band) { return bandParameter (band, "bypass"); }
} // namespace EqualiserParameterIDs
