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

// Why a conversion failed.
enum class Failure
{
    none,
    unreadableFile,        // missing, not a SOFA file, or not a usable HRIR set
    unsupportedSampleRate, // the file's rate is outside what the engine resamples
    invalidName,           // the file's name cannot name a set folder
    noSpace,               // the disk filled up while the set was written
    cannotWrite,           // the set's folder or files could not be made
    stopped                // the worker was asked to exit
};

struct Outcome
{
    Failure failure = Failure::none;
    double fileSampleRate = 0.0; // the rate the SOFA file declares, when it was read

    int status() const noexcept { return failure == Failure::none ? 0 : -1; }
};

// A line for the user about a failed conversion of the named file; empty for
// a success.
juce::String describe (const Outcome& outcome, const juce::String& sofaFileName);

// Converts the file at all five supported rates into the user set named after
// it. Writes under temporary names and renames only once every rate has
// succeeded, so a failure leaves the set's files as they were, and removes
// the folders it made: nothing of a failed conversion stays on disk.
Outcome convert (BinauralEngine& engine, const juce::File& sofaFile, const std::function<bool()>& shouldStop);
} // namespace SofaConversion
