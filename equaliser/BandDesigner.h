#pragma once

#include <array>
#include <cstddef>
#include <vector>

// The eight bands' second-order sections, designed from the raw band
// parameters. It designs all bands again only when one of them changed (or
// the rate did), so that an unchanged band keeps bit-identical values and its
// filter starts no glide. Host-free and used by one thread at a time: the
// processor keeps one for the audio thread and one for the response graph,
// and hands each plain numbers. Allocates nothing.
class BandDesigner
{
public:
    static constexpr int numBands = 8;
    static constexpr double defaultSampleRate = 44100.0;

    enum Type
    {
        lowShelf,
        highPass,
        peak,
        lowPass,
        highShelf,
        bandPass,
        notch
    };

    // One band's raw parameter values.
    struct Settings
    {
        float frequency = 1000.0f, q = 1.0f, gainDb = 0.0f, type = (float) peak, bypass = 0.0f;
    };
    using BandSettings = std::array<Settings, numBands>;

    // What one band is designed from: its type (0 to 6), frequency, Q and
    // gain factor, and whether it is bypassed (then it is designed as unity).
    struct Target
    {
        int type = peak;
        float frequency = 1000.0f, q = 1.0f, gainFactor = 1.0f;
        bool bypassed = false;
    };

    // b0, b1, b2, d0, d1, d2 of (b0 + b1 z^-1 + b2 z^-2) / (d0 + d1 z^-1 + d2 z^-2).
    using Section = std::array<double, 6>;
    // b0, b1, b2, a1, a2 over d0: what a filter's coefficient object holds.
    using Coefficients = std::array<float, 5>;

    BandDesigner();

    // Any thread, one at a time for each designer: true when a band or the
    // rate changed since the last call; then every band has a new design.
    // What it remembers of the last call lives as long as the designer:
    // nothing resets it. Allocates nothing.
    bool update (const BandSettings& bands, double sampleRate);

    // Any thread, one at a time for each designer: the combined magnitude of
    // the bands that are not bypassed at each frequency, as the last update
    // designed them; magnitudes has the size of frequencies.
    void response (const std::vector<double>& frequencies, std::vector<double>& magnitudes) const;

    // Any thread, one at a time for each designer: the last design.
    const Coefficients& coefficients (int band) const { return designs[(size_t) band]; }
    // 1 for a bypassed band: the bypass value truncated to an integer.
    int bypassState (int band) const { return bypassStates[(size_t) band]; }
    // What the band's last design came from.
    Target target (int band) const;

    // The section of one band type (0 to 6; any other value is a peak).
    static Section design (int type, float frequency, float q, float gainFactor, double sampleRate);
    // What a bypassed band holds: a unity low shelf.
    static Section unity (double sampleRate);
    // Divided by d0 and rounded to a section whose poles stay inside the
    // unit circle (roundBiquad); zeros for a d0 no larger than the smallest
    // normal float.
    static Coefficients normalise (const Section& section);
    // The normalised section of a band that is not bypassed.
    static Coefficients coefficientsOf (const Target& target, double sampleRate);
    // Whether the gain acts on the type's response: the shelves and the peak
    // (any value outside the seven types is a peak).
    static bool hasGain (int type) noexcept { return type != highPass && type != lowPass && type != bandPass && type != notch; }

    // 10^(gain / 20) above -100 dB, else 0 (a NaN gives 0 too).
    static float gainFactor (float gainDb);
    // The type value truncated toward zero; what cannot be a type reads as a peak.
    static int typeIndex (float typeValue);
    // The rate the bands are designed for: the given one when it is positive,
    // 44100 Hz otherwise (before the first prepareToPlay).
    static double designRate (double sampleRate);
    // Bands at or above Nyquist would make peaks and shelves unstable.
    static constexpr float maxFrequencyOverRate = 0.49f;

    // |H(e^jw)| of a section at a frequency, in double precision.
    static double magnitude (const Coefficients& c, double frequency, double sampleRate);

private:
    BandSettings lastSettings;
    std::array<float, numBands> lastFrequency {}, lastQ {}, lastGainDb {}, lastGainFactor {};
    std::array<int, numBands> lastType {};
    std::array<int, numBands> lastBypass {}; // -1 until the first call
    std::array<int, numBands> bypassStates {};
    double lastRate = 0.0;
    std::array<Coefficients, numBands> designs {};
};
