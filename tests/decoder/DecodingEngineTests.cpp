#include "DecoderTestSupport.h"
#include "Vst3TestHost.h"

#include <cmath>
#include <complex>
#include <limits>

using namespace decodertest;

namespace
{
constexpr double pi = 3.141592653589793;

DecodingSettings settingsFor (int method, float gainDb = 0.0f)
{
    return { decodingMethodFromValue ((float) method), gainDb, 4 };
}

// One mono filter per channel of a four-channel buffer.
BinauralFilters splitFilters (const juce::AudioBuffer<float>& filters, double sampleRate)
{
    BinauralFilters result;
    result.sampleRate = sampleRate;
    for (int c = 0; c < filters.getNumChannels(); ++c)
    {
        juce::AudioBuffer<float> single (1, filters.getNumSamples());
        single.copyFrom (0, 0, filters, c, 0, filters.getNumSamples());
        result.filters.emplace_back (std::move (single));
    }
    return result;
}

// An engine prepared for a four-channel scene, with the built-in HRTF set of
// the rate (or the framework's pass-through filters where it has none).
struct Prepared
{
    explicit Prepared (double rate = 48000.0, int block = 512)
    {
        if (auto filters = HrtfSets::readBuiltInFilters ((int) rate, 1, 4))
            engine.loadBinauralFilters (splitFilters (*filters, rate));
        engine.prepare ({ rate, (juce::uint32) block, 4 });
    }
    DecodingEngine engine;
};

// Phase of a sinusoid of frequency f in the signal (radians), by projection
// onto sine and cosine over a whole number of periods at the end of the signal.
double phaseAt (const float* data, int length, double f, double rate)
{
    const auto period = rate / f;
    const auto periods = std::max (1, (int) std::floor (length / 2 / period));
    const auto span = (int) std::round (periods * period);
    std::complex<double> sum;
    for (int i = length - span; i < length; ++i)
        sum += (double) data[i] * std::exp (std::complex<double> (0.0, -2.0 * pi * f * i / rate));
    return std::arg (sum);
}

double wrapDegrees (double radians)
{
    auto d = radians * 180.0 / pi;
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> buffer (4, length);
    buffer.clear();
    return buffer;
}
} // namespace

TEST (DecodingEngine, CardioidPairImpulses)
{
    Prepared p;
    const std::array<std::pair<float, float>, 4> expected { { { 0.5f, 0.5f }, { 0.5f, -0.5f }, { 0.0f, 0.0f }, { 0.0f, 0.0f } } };
    for (int ch = 0; ch < 4; ++ch)
    {
        const auto out = process (p.engine, impulseOn (ch, 32), 32, settingsFor (0));
        EXPECT_FLOAT_EQ (out.getSample (0, 0), expected[(size_t) ch].first) << ch;
        EXPECT_FLOAT_EQ (out.getSample (1, 0), expected[(size_t) ch].second) << ch;
        EXPECT_EQ (out.getMagnitude (0, 1, 31), 0.0f);
        EXPECT_EQ (out.getMagnitude (2, 0, 32) + out.getMagnitude (3, 0, 32), 0.0f) << "outputs 3 and 4 stay silent";
    }
}

// Each channel through its own filter, both ears from the same filters: the
// left ear sums them, the right ear is its mirror image, Y negated. A
// hand-over replaces the filters it holds and keeps those of its empty slots.
TEST (DecodingEngine, BinauralSumsTheFiltersAndMirrorsTheRightEar)
{
    juce::AudioBuffer<float> filters (4, 8);
    filters.clear();
    for (int c = 0; c < 4; ++c)
        filters.setSample (c, c + 1, 0.1f * (float) (c + 1));

    DecodingEngine engine;
    engine.loadBinauralFilters (splitFilters (filters, 48000.0));
    engine.prepare ({ 48000.0, 64, 4 });

    // Every channel at once: each filter's tap lands at its own sample.
    const auto all = lumo::test::makeBuffer (4, 64, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
    const auto out = process (engine, all, 64, settingsFor (3));
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_NEAR (out.getSample (0, c + 1), 0.1f * (float) (c + 1), 1e-6f) << c;
        EXPECT_NEAR (out.getSample (1, c + 1), (c == 1 ? -0.1f : 0.1f) * (float) (c + 1), 1e-6f) << c;
    }
    EXPECT_LT (out.getMagnitude (0, 5, 59) + out.getMagnitude (1, 5, 59), 1e-6f);
    EXPECT_EQ (out.getMagnitude (2, 0, 64) + out.getMagnitude (3, 0, 64), 0.0f) << "outputs 3 and 4 stay silent";

    // Only the last of two hand-overs not yet taken counts; its empty slots
    // keep their filters.
    BinauralFilters first, second;
    first.sampleRate = second.sampleRate = 48000.0;
    first.filters.resize (4);
    second.filters.resize (4);
    juce::AudioBuffer<float> unused (1, 1), newY (1, 1);
    unused.setSample (0, 0, 0.7f);
    newY.setSample (0, 0, 0.5f);
    first.filters[0] = std::move (unused);
    second.filters[1] = std::move (newY);
    engine.loadBinauralFilters (std::move (first));
    engine.loadBinauralFilters (std::move (second));

    const auto settings = settingsFor (3);
    const auto y = impulseResponseWhen (engine, settings, 1, 64, 64,
                                        [] (const auto& o) { return std::abs (o.getSample (0, 0) - 0.5f) < 1e-6f; });
    EXPECT_NEAR (y.getSample (0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR (y.getSample (1, 0), -0.5f, 1e-6f);
    const auto w = process (engine, impulseOn (0, 64), 64, settings);
    EXPECT_NEAR (w.getSample (0, 1), 0.1f, 1e-6f) << "W keeps its filter";
    EXPECT_NEAR (w.getSample (0, 0), 0.0f, 1e-6f) << "the first hand-over never loaded";
}

// With W alone, L + R = 0.9397 P and R - L = 0.342 Q: the outputs give the
// in-phase and quadrature paths back, whose phase difference is measured.
TEST (DecodingEngine, UhjQuadratureIsNinetyDegreesAcrossTheBand)
{
    constexpr double rate = 48000.0;
    for (int method : { 1, 2 })
    {
        for (double f : { 50.0, 200.0, 1000.0, 5000.0, 12000.0, 20000.0 })
        {
            Prepared p (rate, 512);
            const auto length = (int) rate; // one second: the IIR network has long settled
            juce::AudioBuffer<float> input (4, length);
            input.clear();
            for (int i = 0; i < length; ++i)
                input.setSample (0, i, (float) std::sin (2.0 * pi * f * i / rate));

            const auto out = process (p.engine, input, 512, settingsFor (method));
            std::vector<float> inPhase ((size_t) length), quadrature ((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                inPhase[(size_t) i] = out.getSample (0, i) + out.getSample (1, i);
                quadrature[(size_t) i] = out.getSample (1, i) - out.getSample (0, i);
            }
            const auto lead = wrapDegrees (phaseAt (quadrature.data(), length, f, rate) - phaseAt (inPhase.data(), length, f, rate));
            // Both networks' Q leads P: j is +90 degrees.
            EXPECT_NEAR (lead, 90.0, 1.0) << "method " << method << " at " << f << " Hz";
        }
    }
}

// Switching between the IIR and the FIR network keeps the stereo image: for a
// sine on W, Y or X alone the phase of left against right is the UHJ matrix's
// at every supported rate. Both outputs of a method share its latency, so the
// angle is free of it. The band starts at rate / 96 (500 Hz at 48 kHz): below
// that the FIR's 257 taps pass less quadrature.
TEST (DecodingEngine, UhjFirAndIirNetworksGiveTheSameStereoAngle)
{
    struct Case { int channel; const char* name; double degrees; };
    // angle ((0.9397 - 0.342j) / (0.9397 + 0.342j)) for W, that of
    // (0.2625 + 0.7211j) / (0.2625 - 0.7211j) for X; Y is antiphase.
    const Case cases[] = { { 0, "W", -40.0 }, { 1, "Y", 180.0 }, { 3, "X", 140.0 } };
    const double fractions[] = { 1.0 / 96.0, 1.0 / 48.0, 1.0 / 12.0, 0.25, 0.4 };
    constexpr int length = 16384;

    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        Prepared p (rate, 512);
        for (double fraction : fractions)
        {
            const auto f = fraction * rate;
            for (const auto& c : cases)
            {
                juce::AudioBuffer<float> input (4, length);
                input.clear();
                for (int i = 0; i < length; ++i)
                    input.setSample (c.channel, i, (float) std::sin (2.0 * pi * f * i / rate));

                double angles[2];
                for (int method : { 1, 2 })
                {
                    p.engine.reset();
                    const auto out = process (p.engine, input, 512, settingsFor (method));
                    angles[method - 1] = wrapDegrees (phaseAt (out.getReadPointer (0), length, f, rate)
                                                      - phaseAt (out.getReadPointer (1), length, f, rate));
                }
                const auto where = juce::String (c.name) + " at " + juce::String (f, 1) + " Hz, " + juce::String ((int) rate);
                EXPECT_NEAR (wrapDegrees ((angles[1] - angles[0]) * pi / 180.0), 0.0, 3.0)
                    << "IIR " << angles[0] << ", FIR " << angles[1] << ": " << where;
                EXPECT_NEAR (wrapDegrees ((angles[0] - c.degrees) * pi / 180.0), 0.0, 3.0) << "IIR " << angles[0] << ": " << where;
            }
        }
    }
}

TEST (DecodingEngine, UhjIgnoresZ)
{
    for (int method : { 1, 2 })
    {
        Prepared p;
        const auto out = process (p.engine, impulseOn (2, 1024), 256, settingsFor (method));
        EXPECT_EQ (out.getMagnitude (0, 0, 1024) + out.getMagnitude (1, 0, 1024), 0.0f) << method;
    }
}

// The FIR network delays by exactly its latency of 128 samples, also at a
// rate that has no kernel files of its own.
TEST (DecodingEngine, FirNetworkDelaysByItsLatency)
{
    EXPECT_EQ (DecodingEngine::uhjFirLatency, 128);
    for (double rate : { 48000.0, 192000.0, 32000.0 })
    {
        Prepared p (rate, 256);
        const auto out = process (p.engine, impulseOn (0, 512), 256, settingsFor (2));
        for (int i = 0; i < 512; ++i)
        {
            const auto inPhase = out.getSample (0, i) + out.getSample (1, i);
            EXPECT_NEAR (inPhase, i == DecodingEngine::uhjFirLatency ? 0.9397f : 0.0f, 1e-5f) << rate << " at " << i;
        }
        // The quadrature part is antisymmetric about the same centre.
        const auto q = [&out] (int i) { return out.getSample (1, i) - out.getSample (0, i); };
        EXPECT_NEAR (q (129), -q (127), 1e-6f);
        EXPECT_NEAR (q (129), -0.342f * 0.6366118f, 1e-5f) << "Q leads P";
    }
}

// Bypassed, the engine gives back W and Y as they came in, late by the
// latency of the method of the block, whatever it did before: bypass turned on
// after decoding, after a method change, or with the method changing while
// bypassed, in blocks shorter and longer than prepared. The host's default
// bypass passed them on at once.
TEST (DecodingEngine, BypassPassesWAndYLateByTheLatencyOfTheMethod)
{
    Prepared p (48000.0, 64);
    const auto input = [] (int channel, int t) { return (float) ((channel + 1) * 100000 + t + 1); };
    const struct
    {
        int method;
        bool bypassed;
        int length;
    } blocks[] {
        { 2, false, 300 }, { 2, true, 64 },  { 2, true, 200 }, { 0, true, 17 },   { 0, true, 150 }, { 2, true, 64 },
        { 0, false, 64 },  { 2, false, 5 },  { 2, true, 129 }, { 3, false, 64 },  { 2, true, 1 },   { 2, true, 90 },
    };

    int t0 = 0;
    for (const auto& block : blocks)
    {
        auto buffer = lumo::test::makeBuffer (4, block.length, [&] (int c, int i) { return input (c, t0 + i); });
        const auto method = decodingMethodFromValue ((float) block.method);
        if (! block.bypassed)
        {
            p.engine.process (buffer, settingsFor (block.method));
        }
        else
        {
            p.engine.processBypassed (buffer, method, 2);
            const auto latency = DecodingEngine::latencyOf (method);
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < block.length; ++i)
                {
                    const auto t = t0 + i - latency;
                    const auto expected = c >= 2 || t < 0 ? 0.0f : input (c, t);
                    ASSERT_EQ (buffer.getSample (c, i), expected) << "channel " << c << " at " << t0 + i << ", method " << block.method;
                }
        }
        t0 += block.length;
    }
    EXPECT_EQ (DecodingEngine::latencyOf (DecodingMethod::uhjFir), DecodingEngine::uhjFirLatency);
    for (auto other : { DecodingMethod::cardioid, DecodingMethod::uhjIir, DecodingMethod::binaural })
        EXPECT_EQ (DecodingEngine::latencyOf (other), 0);
}

TEST (DecodingEngine, GainRampsToANewValueOverOneBlock)
{
    Prepared p (48000.0, 256);
    juce::AudioBuffer<float> ones (4, 256);
    ones.clear();
    for (int i = 0; i < 256; ++i)
        ones.setSample (0, i, 2.0f); // outputs 0.5 * W = 1

    auto steady = process (p.engine, ones, 256, settingsFor (0));
    EXPECT_FLOAT_EQ (steady.getSample (0, 100), 1.0f);

    const auto target = juce::Decibels::decibelsToGain (-6.0f);
    const auto ramped = process (p.engine, ones, 256, settingsFor (0, -6.0f));
    for (int i : { 0, 1, 128, 255 })
        EXPECT_NEAR (ramped.getSample (0, i), 1.0f + (float) i * (target - 1.0f) / 256.0f, 1e-6f) << i;

    const auto after = process (p.engine, ones, 256, settingsFor (0, -6.0f));
    EXPECT_FLOAT_EQ (after.getSample (1, 0), target);
    EXPECT_FLOAT_EQ (after.getSample (1, 255), target);

    // A block of no samples takes the new gain without ramping anything.
    juce::AudioBuffer<float> empty (4, 0);
    p.engine.process (empty, settingsFor (0, 6.0f));
    const auto unramped = process (p.engine, ones, 256, settingsFor (0, 6.0f));
    EXPECT_FLOAT_EQ (unramped.getSample (0, 0), juce::Decibels::decibelsToGain (6.0f));

    // Told to skip the ramp, the next block starts at its gain.
    p.engine.skipNextGainRamp();
    const auto jumped = process (p.engine, ones, 256, settingsFor (0, -12.0f));
    EXPECT_FLOAT_EQ (jumped.getSample (0, 0), juce::Decibels::decibelsToGain (-12.0f));
}

// A buffer longer than the prepared block size is decoded in prepared-size
// pieces, with the same result as prepared-size blocks.
TEST (DecodingEngine, OversizedBlocksAreProcessedInPieces)
{
    juce::Random random (7);
    auto input = lumo::test::makeBuffer (4, 64 * 7 + 13, [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
    for (int method : { 0, 1, 2, 3 })
    {
        Prepared announced (48000.0, 64), oversized (48000.0, 64);
        const auto expected = process (announced.engine, input, 64, settingsFor (method));
        const auto actual = process (oversized.engine, input, input.getNumSamples(), settingsFor (method));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (actual.getSample (c, i), expected.getSample (c, i), 1e-5f) << method << " " << c << " " << i;
    }
}

TEST (DecodingEngine, UnpreparedEngineOutputsSilence)
{
    DecodingEngine engine;
    auto buffer = lumo::test::makeBuffer (4, 128, [] (int, int) { return 1.0f; });
    engine.process (buffer, settingsFor (0));
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);

    buffer = lumo::test::makeBuffer (4, 128, [] (int, int) { return 1.0f; });
    engine.processBypassed (buffer, DecodingMethod::uhjFir, 2);
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
}

// One NaN or infinity in the input used to stay in a convolution's or an
// all-pass filter's state for good; now every method is finite (and audible)
// again at the latest one filter length after the bad samples.
TEST (DecodingEngine, NonFiniteInputDoesNotSilenceAnyMethod)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    for (int method : { 0, 1, 2, 3 })
    {
        Prepared p (48000.0, 256);
        const auto settings = settingsFor (method);
        process (p.engine, encodedNoise (30.0f, 10.0f, 1024), 256, settings);

        auto bad = encodedNoise (30.0f, 10.0f, 256);
        bad.setSample (0, 10, nan);
        bad.setSample (1, 20, inf);
        bad.setSample (3, 30, -inf);
        bad.setSample (2, 40, nan);
        process (p.engine, bad, 256, settings);

        const auto after = process (p.engine, encodedNoise (30.0f, 10.0f, 2048), 256, settings);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 257; i < after.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (after.getSample (c, i))) << "method " << method << ", channel " << c << ", sample " << i;
            EXPECT_GT (rms (after.getReadPointer (c, 1024), 1024), 1e-3f) << "method " << method << ", channel " << c;
        }
    }
}

// A new preparation, or a reset, starts the UHJ networks from silence: no
// ringing of the audio that came before. A host's reset clears the
// convolutions only; the IIR network rings on through it, as it always has.
TEST (DecodingEngine, PreparingAndResettingClearTheFilters)
{
    enum class Clear { prepare, reset, resetConvolutions };
    for (auto clear : { Clear::prepare, Clear::reset, Clear::resetConvolutions })
    {
        for (int method : { 1, 2, 3 })
        {
            Prepared p (48000.0, 256);
            process (p.engine, encodedNoise (60.0f, 0.0f, 1024), 256, settingsFor (method));
            if (clear == Clear::prepare)
                p.engine.prepare ({ 48000.0, 256, 4 });
            else if (clear == Clear::reset)
                p.engine.reset();
            else
                p.engine.resetConvolutions();

            const auto out = process (p.engine, silence (512), 256, settingsFor (method));
            const auto rings = clear == Clear::resetConvolutions && method == 1;
            EXPECT_EQ (out.getMagnitude (0, 0, 512) > 0.0f, rings) << method << " " << (int) clear;
            EXPECT_EQ (out.getMagnitude (1, 0, 512) > 0.0f, rings) << method << " " << (int) clear;
        }
    }
}
