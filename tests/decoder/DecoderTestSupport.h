#pragma once

#include "TestHelpers.h"
#include "decoder/DecodingEngine.h"
#include "decoder/HrtfSets.h"
#include "decoder/PluginProcessor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace decodertest
{
// A scratch folder, removed again at the end of the test binary.
juce::File scratchFolder();

using lumo::test::setParameter;

// Processes the input (four channels) in blocks and returns the processor's
// full output buffer (four channels; the decoded pair in channels 0 and 1).
juce::AudioBuffer<float> process (MorvaneAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize);

// The same through the decoding alone, with the given settings in every block.
juce::AudioBuffer<float> process (DecodingEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                  const DecodingSettings& settings);

// White noise encoded (SN3D, the panner's form) at a direction in degrees.
juce::AudioBuffer<float> encodedNoise (float azimuth, float elevation, int length);

// A unit impulse on one input channel, the rest silent.
juce::AudioBuffer<float> impulseOn (int channel, int length);

// Feeds an impulse on one input channel followed by silence, again and again,
// until the response satisfies the condition or the time-out passes, and
// returns the last response. Filters loaded from the message thread reach the
// audio thread at its next block and are cross-faded in by the convolutions'
// loader thread, so a new set takes a moment to be heard.
juce::AudioBuffer<float> impulseResponseWhen (MorvaneAudioProcessor& processor, int channel, int length, int blockSize,
                                              const std::function<bool (const juce::AudioBuffer<float>&)>& condition,
                                              int timeoutMilliseconds = 5000);

// The same through the decoding alone.
juce::AudioBuffer<float> impulseResponseWhen (DecodingEngine& engine, const DecodingSettings& settings, int channel, int length,
                                              int blockSize, const std::function<bool (const juce::AudioBuffer<float>&)>& condition,
                                              int timeoutMilliseconds = 5000);

float rms (const float* data, int length);

// Writes a WAV file of the given channels (any count) with 16, 24 or 32 (float)
// bits, and the metadata chunks that the given values make.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, int sampleRate, int bits = 24,
               const juce::StringPairArray& metadata = {});

// Writes, in the current user HRTF folder, one set per kind of filter file
// that the decoder must refuse, each with its order 1 file at the given rate:
// unreadable, empty, too long or out-of-range samples, a channel count that
// order 1 does not need, sizes that run past the file's end, a named pipe and
// a device in the file's place. Returns the sets' names.
juce::StringArray makeHostileSets (int sampleRate);

// One measurement of a SOFA fixture: a source position (cartesian, metres)
// and the left and right impulse responses.
struct Measurement
{
    float x, y, z;
    std::vector<float> left, right;
};

// Options for writing malformed fixtures.
struct SofaOptions
{
    int receivers = 2;          // receivers declared and written (the IRs are repeated)
    bool mismatchedSources = false; // SourcePosition gets a dimension of its own, one shorter than M
    double sampleRate = 48000.0;
    juce::String irDimensions = "M, R, N";       // as declared; the values are written in M, R, N order
    juce::String sourceDimensions = "M, C";
};

// Writes the measurements as a SOFA file through netCDF's ncgen.
juce::File writeSofa (const juce::File& file, const std::vector<Measurement>& measurements, const SofaOptions& options = {});

// Unit-length directions of a regular octahedron, each with the given responses.
std::vector<Measurement> octahedron (const std::vector<float>& left, const std::vector<float>& right);

// The given number of unit-length directions spread evenly over the sphere
// (a Fibonacci lattice), each with the given responses.
std::vector<Measurement> sphere (int count, const std::vector<float>& left, const std::vector<float>& right);

// Ends the test binary with a message when it is still alive after the
// time-out, so that code that hangs fails its test instead of blocking the run.
class Watchdog
{
public:
    Watchdog (juce::String what, int timeoutMilliseconds);
    ~Watchdog();

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};
} // namespace decodertest
