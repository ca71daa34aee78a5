#pragma once

#include "BinauralEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

// Turns a SOFA file into a first-order user HRTF set: at each supported rate
// the engine interpolates eight virtual loudspeaker directions, a fixed
// decoding matrix mixes them into W, Y, Z and X, and a 690 Hz crossover
// weights the high band per degree.
namespace SofaConversion
{
struct Crossover
{
    float lowB0, lowB1, lowB2;
    float highB0, highB1, highB2;
    float f1, f2; // feedback coefficients, shared by both bands
};

inline constexpr double crossoverFrequency = 690.0;

// Cascaded first-order low-pass and high-pass sections at 690 Hz (a
// second-order Linkwitz-Riley pair).
Crossover crossoverFor (double sampleRate);

// The four filters (W, Y, Z, X) for the file the engine holds open, at the
// engine's rate. Nothing when stopped or when a sample is not finite.
std::optional<juce::AudioBuffer<float>> makeFilters (BinauralEngine& engine,
                                                     const std::function<bool()>& shouldStop);

// Converts the file at all five supported rates into the user set named after
// it. Writes under temporary names and renames only once every rate has
// succeeded, so a failure (0 is success, -1 failure) leaves the set's files as
// they were.
int convert (BinauralEngine& engine, const juce::File& sofaFile, const std::function<bool()>& shouldStop);
} // namespace SofaConversion
