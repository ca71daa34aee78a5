#include "deesser/DeesserEngine.h"

#include "DeesserSignals.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <limits>

using namespace deesser::test;

namespace
{
// An engine driven as the processor drives it: the settings handed over
// before every block.
struct Rig
{
    explicit Rig (double sampleRate = 48000.0, int blockSize = 512) { prepare (sampleRate, blockSize); }

    void prepare (double sampleRate, int blockSize)
    {
        engine.setSettings (settings);
        engine.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) DeesserEngine::numChannels });
    }

    // Processes the buffer in place, in host blocks of the given size.
    void process (juce::AudioBuffer<float>& buffer, int hostBlock, int order = 1)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += hostBlock)
        {
            const auto n = std::min (hostBlock, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            engine.setSettings (settings);
            engine.process (block, std::min (buffer.getNumChannels(), (int) DeesserEngine::numChannels), order);
        }
    }

    DeesserSettings settings;
    DeesserEngine engine;
};
} // namespace

TEST (DeesserEngine, BandEdgesFollowCentreAndWidthAndStayBelowNyquist)
{
    const struct
    {
        float centre, width;
        double rate;
        float lower, upper;
    } cases[] = {
        { 5000, 1, 44100, 3535.53f, 7071.07f },     // the defaults
        { 14000, 3, 48000, 4949.75f, 20000.0f },    // capped at 20 kHz
        { 14000, 3, 96000, 4949.75f, 20000.0f },
        { 14000, 3, 44100, 4949.75f, 19845.0f },    // and below Nyquist
        { 5000, 1, 8000, 3535.53f, 3600.0f },
        { 14000, 3, 8000, 450.0f, 3600.0f },        // the lower edge kept below the upper
        { 14000, 0.1f, 22050, 9258.05f, 9922.5f },
    };
    for (const auto& c : cases)
    {
        const auto edges = DeesserEngine::bandEdges (c.centre, c.width, c.rate);
        EXPECT_NEAR (edges.lower, c.lower, 0.05f) << c.centre << " Hz, " << c.width << " oct at " << c.rate;
        EXPECT_NEAR (edges.upper, c.upper, 0.05f) << c.centre << " Hz, " << c.width << " oct at " << c.rate;

        Rig rig (c.rate, 256);
        rig.settings.centre = c.centre;
        rig.settings.width = c.width;
        auto buffer = noise (4, 256);
        rig.process (buffer, 256);
        EXPECT_EQ (rig.engine.currentBandEdges().lower, edges.lower);
        EXPECT_EQ (rig.engine.currentBandEdges().upper, edges.upper);
    }

    // At low rates, wherever the band is put, the filters stay stable.
    for (const auto rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0 })
        for (const auto centre : { 1000.0f, 9000.0f, 14000.0f })
            for (const auto width : { 0.1f, 3.0f })
            {
                const auto edges = DeesserEngine::bandEdges (centre, width, rate);
                EXPECT_LE (edges.upper, 0.45 * rate);
                EXPECT_LT (edges.lower, edges.upper);
                EXPECT_GT (edges.lower, 0.0f);

                Rig rig (rate, 512);
                rig.settings.centre = centre;
                rig.settings.width = width;
                rig.settings.threshold = 0.0f;
                auto buffer = noise (4, (int) rate / 2);
                rig.process (buffer, 512);
                EXPECT_TRUE (lumo::test::allFinite (buffer)) << centre << " Hz at " << rate;
                EXPECT_LT (maxAbs (buffer), 4.0f) << centre << " Hz at " << rate;
            }
}

TEST (DeesserEngine, VirtualMicrophoneGainsPointTheDetector)
{
    const auto half = 0.5f, third = 1.0f / 3.0f;
    const struct
    {
        float focus, azimuth, elevation;
        float gains[4];
    } cases[] = {
        { 0, 0, 0, { 1, 0, 0, 0 } },          // omnidirectional
        { 0, 90, 0, { 1, 0, 0, 0 } },
        { 100, 0, 0, { half, 0, 0, half } }, // cardioid to the front
        { 100, 90, 0, { half, half, 0, 0 } },
        { 100, 180, 0, { half, 0, 0, -half } },
        { 100, 0, 90, { half, 0, half, 0 } },
        { 50, 0, 0, { 2 * third, 0, 0, third } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.settings.focus = c.focus;
        rig.settings.azimuth = c.azimuth;
        rig.settings.elevation = c.elevation;
        auto buffer = noise (4, 512);
        rig.process (buffer, 512);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (rig.engine.detectorGain (i), c.gains[i], 1e-6f)
                << "channel " << i << " at focus " << c.focus << ", " << c.azimuth << "/" << c.elevation;
    }

    // On axis the microphone has unity gain at any focus: a source straight
    // ahead reaches the detector at its own level.
    float levels[2] {};
    for (int i = 0; i < 2; ++i)
    {
        Rig rig;
        rig.settings.focus = i == 0 ? 0.0f : 100.0f;
        auto buffer = encode (48000, 0.0, 0.0, sine (5000.0, 48000.0, 0.01));
        rig.process (buffer, 512);
        levels[i] = rig.engine.getBandLevel();
    }
    EXPECT_GT (levels[0], 0.001f);
    EXPECT_NEAR (levels[1], levels[0], levels[0] * 1e-3f);
}

// With the compressor at unity gain, each channel's output is the sum of the
// three bands of an independent model; with Monitor on it is the negated mid
// band alone. Host blocks shorter and longer than prepared, and a new sample
// rate, give the same result.
TEST (DeesserEngine, SplitsEveryChannelIntoBandsAsTheReferenceDoes)
{
    const struct
    {
        double rate;
        int prepared, hostBlock;
        float centre, width;
        bool monitor;
    } cases[] = {
        { 48000, 512, 512, 5000, 1, false },
        { 48000, 512, 512, 5000, 1, true },
        { 44100, 256, 100, 8000, 2, false },   // shorter blocks
        { 48000, 128, 1000, 3000, 0.5f, true }, // longer blocks, in pieces
        { 22050, 512, 512, 14000, 3, false },   // the upper edge below Nyquist
    };

    for (const auto& c : cases)
    {
        Rig rig (c.rate, c.prepared);
        rig.settings.threshold = 0.0f;
        rig.settings.centre = c.centre;
        rig.settings.width = c.width;
        rig.settings.monitor = c.monitor;

        // Prepared at another rate first: the sections must follow the new one.
        rig.prepare (96000.0, c.prepared);
        rig.prepare (c.rate, c.prepared);

        const auto input = noise (4, 4000, 0.25f);
        auto output = input;
        rig.process (output, c.hostBlock);

        const auto edges = DeesserEngine::bandEdges (c.centre, c.width, c.rate);
        double worst = 0.0;
        for (int ch = 0; ch < 4; ++ch)
        {
            BandSplitModel model (edges.lower, edges.upper, c.rate);
            for (int s = 0; s < input.getNumSamples(); ++s)
            {
                const auto bands = model.process (input.getSample (ch, s));
                const auto expected = c.monitor ? bands.mid : bands.low + bands.mid + bands.high;
                worst = std::max (worst, std::abs (expected - output.getSample (ch, s)));
            }
        }
        EXPECT_LT (worst, 2e-5) << c.rate << " Hz, blocks of " << c.hostBlock << ", monitor " << c.monitor;
        EXPECT_NEAR (rig.engine.getGainLevel(), 1.0f, 1e-6f);
    }
}

TEST (DeesserEngine, SibilanceFromTheAimedDirectionIsReducedMoreThanFromBehind)
{
    constexpr double fs = 48000.0;
    const auto burst = sine (6000.0, fs, 1.0);

    double bandOut[2] {}, gain[2] {};
    for (int i = 0; i < 2; ++i)
    {
        Rig rig;
        rig.settings.focus = 100.0f;
        rig.settings.azimuth = 0.0f;
        rig.settings.monitor = true;
        rig.settings.attack = 5.0f;

        auto buffer = encode (24000, i == 0 ? 0.0 : 180.0, 0.0, burst);
        rig.process (buffer, 512);
        bandOut[i] = rms (buffer, 0, 12000, 12000);
        gain[i] = rig.engine.getGainLevel();
    }

    // From behind, the cardioid's null, the detector hears nothing.
    EXPECT_GT (gain[1], 0.99);
    EXPECT_LT (gain[0], 0.5);
    EXPECT_LT (20.0 * std::log10 (bandOut[0] / bandOut[1]), -6.0);
}

TEST (DeesserEngine, NonFiniteInputNeverPoisonsTheFiltersOrTheDetector)
{
    Rig rig;
    rig.settings.focus = 60.0f;
    const auto clean = [] { return encode (512, 30.0, 10.0, sine (5000.0, 48000.0, 0.5)); };

    auto buffer = clean();
    rig.process (buffer, 512);

    auto bad = clean();
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (3, 20, std::numeric_limits<float>::infinity());
    bad.setSample (1, 500, -std::numeric_limits<float>::infinity());
    rig.process (bad, 512);
    EXPECT_TRUE (lumo::test::allFinite (bad));

    for (int block = 0; block < 20; ++block)
    {
        auto next = clean();
        rig.process (next, 512);
        ASSERT_TRUE (lumo::test::allFinite (next)) << block;
        EXPECT_GT (next.getMagnitude (0, 0, 512), 0.01f);
    }
    EXPECT_TRUE (std::isfinite (rig.engine.getBandLevel()));
    EXPECT_TRUE (std::isfinite (rig.engine.getGainLevel()));
    EXPECT_LT (rig.engine.getGainLevel(), 1.0f);
}

// The microphone is steered again only when its direction, its focus or the
// order moved. After every move the detector's gains are those of the new
// setting, and the detector hears with them: a tone on channel Y alone
// reaches the band meter as it does in an engine that started there.
TEST (DeesserEngine, TheMicrophoneFollowsEveryMove)
{
    const auto h = 0.5f, t = 1.0f / 3.0f;
    const struct
    {
        float focus, azimuth, elevation;
        int order;
        float gains[4];
    } steps[] = {
        { 100, 0, 0, 1, { h, 0, 0, h } },      // the tone in the null
        { 100, 90, 0, 1, { h, h, 0, 0 } },     // pointed at it
        { 100, 90, 90, 1, { h, 0, h, 0 } },    // up
        { 50, 90, 0, 1, { 2 * t, t, 0, 0 } },  // down, wider
        { 50, 90, 0, 0, { 1, 0, 0, 0 } },      // an order-0 scene: W alone
        { 50, 90, 0, 1, { 2 * t, t, 0, 0 } },
        { 0, 90, 0, 1, { 1, 0, 0, 0 } },
        { 100, -90, 0, 1, { h, -h, 0, 0 } },
    };

    // Long blocks, so that the meter forgets the step before within a few.
    constexpr int blockSize = 2048;
    const auto tone = sine (6000.0, 48000.0, 0.5);
    const auto toneOnY = [&] (int block) {
        return lumo::test::makeBuffer (4, blockSize, [&] (int c, int k) { return c == 1 ? tone (blockSize * block + k) : 0.0f; });
    };

    Rig moved (48000.0, blockSize);
    int block = 0;
    for (const auto& step : steps)
    {
        Rig fresh (48000.0, blockSize);
        for (auto* rig : { &moved, &fresh })
        {
            rig->settings.focus = step.focus;
            rig->settings.azimuth = step.azimuth;
            rig->settings.elevation = step.elevation;
        }

        for (int i = 0; i < 60; ++i, ++block)
            for (auto* rig : { &moved, &fresh })
            {
                auto buffer = toneOnY (block);
                rig->process (buffer, blockSize, step.order);
            }

        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR (moved.engine.detectorGain (c), step.gains[c], 1e-6f) << "channel " << c << " at step " << &step - steps;
        EXPECT_NEAR (moved.engine.getBandLevel(), fresh.engine.getBandLevel(), 0.02f * fresh.engine.getBandLevel() + 1e-4f)
            << "step " << &step - steps;
    }
}
