#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>

// Test signals and an independent model of the de-esser's band split.
namespace deesser::test
{
constexpr double pi = 3.141592653589793;

// A mono signal encoded into a first-order SN3D scene from a direction in degrees.
inline juce::AudioBuffer<float> encode (int samples, double azimuth, double elevation, const std::function<float (int)>& signal)
{
    const auto az = azimuth * pi / 180.0, el = elevation * pi / 180.0;
    const double gains[] { 1.0, std::sin (az) * std::cos (el), std::sin (el), std::cos (az) * std::cos (el) };

    juce::AudioBuffer<float> buffer (4, samples);
    for (int s = 0; s < samples; ++s)
    {
        const auto x = signal (s);
        for (int c = 0; c < 4; ++c)
            buffer.setSample (c, s, (float) (gains[c] * x));
    }
    return buffer;
}

inline std::function<float (int)> sine (double frequency, double sampleRate, double amplitude)
{
    return [=] (int s) { return (float) (amplitude * std::sin (2.0 * pi * frequency * s / sampleRate)); };
}

// Uniform noise of the given peak on every channel.
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude = 0.5f, int seed = 3)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < samples; ++s)
            buffer.setSample (c, s, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

inline float maxAbs (const juce::AudioBuffer<float>& buffer)
{
    float m = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        m = std::max (m, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return m;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;
    for (int s = start; s < start + length; ++s)
        sum += (double) buffer.getSample (channel, s) * buffer.getSample (channel, s);
    return std::sqrt (sum / length);
}

// A Linkwitz-Riley second-order section, modelled as two identical
// first-order Butterworth sections from the bilinear transform with the edge
// pre-warped, run in double precision.
class LinkwitzRiley
{
public:
    LinkwitzRiley (bool isHighPass, double edge, double sampleRate)
    {
        const auto k = std::tan (pi * edge / sampleRate);
        const auto norm = 1.0 + k;
        b0 = (isHighPass ? 1.0 : k) / norm;
        b1 = (isHighPass ? -1.0 : k) / norm;
        a1 = (k - 1.0) / norm;
    }

    double process (double x)
    {
        for (auto& state : stages)
        {
            const auto y = b0 * x + b1 * state.x1 - a1 * state.y1;
            state = { x, y };
            x = y;
        }
        return x;
    }

    // |H| at a frequency, from the analogue prototype at the warped frequency.
    static double magnitude (bool isHighPass, double edge, double frequency, double sampleRate)
    {
        const auto r = std::tan (pi * frequency / sampleRate) / std::tan (pi * edge / sampleRate);
        const auto r2 = r * r;
        return (isHighPass ? r2 : 1.0) / (1.0 + r2);
    }

private:
    struct Stage
    {
        double x1 = 0.0, y1 = 0.0;
    };
    double b0 = 0.0, b1 = 0.0, a1 = 0.0;
    Stage stages[2];
};

// The three bands of one channel: low = all-pass(upper) of low-pass(lower),
// mid = -(low-pass(upper) of high-pass(lower)), high = high-pass(upper).
class BandSplitModel
{
public:
    BandSplitModel (double lower, double upper, double sampleRate)
        : lowLowPass (false, lower, sampleRate), allPassLow (false, upper, sampleRate), allPassHigh (true, upper, sampleRate),
          midHighPass (true, lower, sampleRate), midLowPass (false, upper, sampleRate), highHighPass (true, upper, sampleRate)
    {
    }

    struct Bands
    {
        double low, mid, high;
    };

    Bands process (double x)
    {
        const auto lowPassed = lowLowPass.process (x);
        const auto low = allPassLow.process (lowPassed) - allPassHigh.process (lowPassed);
        const auto mid = -midLowPass.process (midHighPass.process (x));
        return { low, mid, highHighPass.process (x) };
    }

private:
    LinkwitzRiley lowLowPass, allPassLow, allPassHigh, midHighPass, midLowPass, highHighPass;
};
} // namespace deesser::test
