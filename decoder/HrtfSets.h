#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <optional>

// Where HRTF filter sets live and how their files are found and read: the
// built-in set embedded in the plug-in, and the user sets converted from SOFA
// files, one folder per set under the user's application data folder.
namespace HrtfSets
{
// The sample rates the decoder has filters and UHJ kernels for, compared exactly.
inline constexpr std::array<int, 5> supportedRates { 44100, 48000, 88200, 96000, 192000 };

bool isSupportedRate (double sampleRate);

// A filter longer than this (about a third of a second at 192 kHz) is not a
// plausible HRTF: such files count as missing and conversions never write them.
inline constexpr int maxFilterLength = 1 << 16;

// No real spherical-harmonic HRTF filter has a tap anywhere near this: the
// built-in set peaks at 0.28, sets converted from measurements at about 0.3
// and at most full scale, being 24-bit PCM. Within it, even the longest
// filters of a set sum a full-scale input to a finite output; a set with any
// sample beyond it is refused as a whole.
inline constexpr float maxFilterMagnitude = 100.0f;

// The folder of user sets: <user application data>/Tavrin/LumoMonitor/HRTFs.
juce::File userFolder();

// True for a name that can only ever denote a folder directly inside
// userFolder(): not empty, not "." or "..", no path separators and no control
// characters. Names from saved state and from SOFA file names pass through here.
bool isValidSetName (const juce::String& name);

// The set's folder, or an empty File for an invalid name.
juce::File userSetFolder (const juce::String& name);

// <folder>/<name>_<order>_<rate>.wav, or an empty File for an invalid name.
juce::File userFilterFile (const juce::String& name, int order, int sampleRate);

// The set name a SOFA file converts into: its file name without the last extension.
juce::String setNameForSofaFile (const juce::File& sofaFile);

// Names of the sets in userFolder() that hold at least one filter file (a
// regular file, or a link to one), in the order in which the file system
// lists their folders.
juce::StringArray listUserSets();

// Reads a user filter file, which must hold exactly the given number of
// channels. Gives nothing when the file or its folder is missing, when it is
// not a regular file (a FIFO, a device, a socket, a folder; a link to a
// regular file is followed), unreadable, malformed, empty, longer than
// maxFilterLength, or holds a sample that is not finite or beyond
// maxFilterMagnitude.
std::optional<juce::AudioBuffer<float>> readFilterFile (const juce::File& file, int channels);

// The built-in set's filters for a rate and order, or nothing when the plug-in
// carries no filters for them (it carries order 1, four channels, at the
// supported rates) or not with that number of channels.
std::optional<juce::AudioBuffer<float>> readBuiltInFilters (int sampleRate, int order, int channels);

// One of the embedded UHJ kernels (257 samples): the 128-sample delay or the
// 90-degree phase shifter. Their samples are the same at every rate, so at a
// rate without a file of its own the 48 kHz file serves.
juce::AudioBuffer<float> readUhjKernel (bool phaseShifter, double sampleRate);
} // namespace HrtfSets
