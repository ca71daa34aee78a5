#include "equaliser/BandDesigner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using Coefficients = BandDesigner::Coefficients;
constexpr double pi = 3.141592653589793;

// The classic second-order designs, written out in double from their analog
// prototypes: w the centre or corner in radians per sample, a = sin w / 2Q.
Coefficients reference (int type, double f, double q, double gainDb, double fs)
{
    const auto w = 2.0 * pi * f / fs;
    const auto c = std::cos (w), s = std::sin (w);
    const auto alpha = s / (2.0 * q);
    const auto A = std::pow (10.0, gainDb / 40.0);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    switch (type)
    {
        case BandDesigner::lowPass:   b0 = (1 - c) / 2; b1 = 1 - c; b2 = b0; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case BandDesigner::highPass:  b0 = (1 + c) / 2; b1 = -(1 + c); b2 = b0; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case BandDesigner::bandPass:  b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case BandDesigner::notch:     b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
        case BandDesigner::peak:
            b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A;
            break;
        case BandDesigner::lowShelf:
        case BandDesigner::highShelf:
        {
            const auto k = type == BandDesigner::lowShelf ? 1.0 : -1.0; // the high shelf mirrors the cosine terms
            const auto beta = 2.0 * std::sqrt (A) * alpha;
            b0 = A * ((A + 1) - k * (A - 1) * c + beta);
            b1 = k * 2 * A * ((A - 1) - k * (A + 1) * c);
            b2 = A * ((A + 1) - k * (A - 1) * c - beta);
            a0 = (A + 1) + k * (A - 1) * c + beta;
            a1 = -k * 2 * ((A - 1) + k * (A + 1) * c);
            a2 = (A + 1) + k * (A - 1) * c - beta;
            break;
        }
        default: break;
    }

    return { (float) (b0 / a0), (float) (b1 / a0), (float) (b2 / a0), (float) (a1 / a0), (float) (a2 / a0) };
}

Coefficients designed (int type, float f, float q, float gainDb, double fs)
{
    return BandDesigner::normalise (BandDesigner::design (type, f, q, BandDesigner::gainFactor (gainDb), fs));
}

bool isStable (const Coefficients& c)
{
    // Both poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle, checked in
    // double, where 1 + a2 is exact.
    return std::isfinite (c[3]) && std::isfinite (c[4]) && std::abs ((double) c[4]) < 1.0
           && std::abs ((double) c[3]) < 1.0 + (double) c[4];
}

BandDesigner::BandSettings defaults()
{
    BandDesigner::BandSettings bands;
    const float frequencies[] { 50, 125, 250, 500, 1000, 2000, 5000, 10000 };
    for (size_t k = 0; k < bands.size(); ++k)
        bands[k].frequency = frequencies[k];
    return bands;
}
} // namespace

TEST (BandDesign, SevenTypesMatchDoubleReferencesAndTheirAnchors)
{
    struct Case
    {
        int type;
        float f, q, gainDb;
        double fs;
        double expectedAtF0; // |H| at the centre or corner frequency
    };
    const auto g = [] (double db) { return std::pow (10.0, db / 20.0); };
    const Case cases[] {
        { BandDesigner::peak, 1000, 1.0f, 12, 48000, g (12) },       { BandDesigner::peak, 250, 4.0f, -18, 44100, g (-18) },
        { BandDesigner::lowShelf, 200, 0.7f, 9, 48000, g (4.5) },    { BandDesigner::lowShelf, 800, 1.0f, -12, 96000, g (-6) },
        { BandDesigner::highShelf, 5000, 0.7f, 6, 48000, g (3) },    { BandDesigner::highShelf, 3000, 2.0f, -20, 44100, g (-10) },
        { BandDesigner::highPass, 120, 0.707f, 0, 48000, 0.707 },    { BandDesigner::lowPass, 8000, 2.0f, 0, 44100, 2.0 },
        { BandDesigner::bandPass, 1500, 3.0f, 0, 48000, 1.0 },       { BandDesigner::notch, 2000, 5.0f, 0, 48000, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " at " << c.f << " Hz, Q " << c.q << ", " << c.gainDb << " dB");
        const auto ours = designed (c.type, c.f, c.q, c.gainDb, c.fs);
        const auto expected = reference (c.type, c.f, c.q, c.gainDb, c.fs);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (ours[i], expected[i], 2e-5 * std::max (1.0f, std::abs (expected[i]))) << "coefficient " << i;

        EXPECT_NEAR (BandDesigner::magnitude (ours, c.f, c.fs), c.expectedAtF0, 2e-3 * std::max (1.0, c.expectedAtF0));
    }

    // Shelves reach their full gain far from the corner; pass filters block far from it.
    EXPECT_NEAR (BandDesigner::magnitude (designed (BandDesigner::lowShelf, 200, 0.7f, 9, 48000), 1.0, 48000), g (9), 1e-3);
    EXPECT_NEAR (BandDesigner::magnitude (designed (BandDesigner::highShelf, 5000, 0.7f, 6, 48000), 23900, 48000), g (6), 2e-3);
    EXPECT_LT (BandDesigner::magnitude (designed (BandDesigner::highPass, 120, 0.707f, 0, 48000), 5, 48000), 2e-3);
    EXPECT_LT (BandDesigner::magnitude (designed (BandDesigner::bandPass, 1500, 3.0f, 0, 48000), 20, 48000), 5e-3);
}

TEST (BandDesign, GainRulesTypeRulesAndTheBypassSet)
{
    // Shelves and peaks at 0 dB are unity; the pass filters ignore the gain.
    for (const auto type : { BandDesigner::lowShelf, BandDesigner::peak, BandDesigner::highShelf })
    {
        const auto s = BandDesigner::design (type, 700.0f, 2.0f, 1.0f, 48000.0);
        EXPECT_FLOAT_EQ (s[0], s[3]);
        EXPECT_FLOAT_EQ (s[1], s[4]);
        EXPECT_FLOAT_EQ (s[2], s[5]);
    }
    for (const auto type : { BandDesigner::highPass, BandDesigner::lowPass, BandDesigner::bandPass, BandDesigner::notch })
        EXPECT_EQ (designed (type, 700, 2, 12, 48000), designed (type, 700, 2, -12, 48000));

    // Any value outside the seven types, or none at all, is a peak.
    const auto peak = BandDesigner::design (BandDesigner::peak, 700, 2, 2, 48000);
    for (const auto typeValue : { 7.0f, -1.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (BandDesigner::design (BandDesigner::typeIndex (typeValue), 700, 2, 2, 48000), peak) << typeValue;
    EXPECT_EQ (BandDesigner::typeIndex (4.9f), 4);

    struct GainCase
    {
        float db, factor;
    };
    for (const auto& c : { GainCase { 0, 1 }, GainCase { -6, 0.5011872f }, GainCase { 24, 15.848932f }, GainCase { -100, 0 },
                           GainCase { -300, 0 }, GainCase { std::numeric_limits<float>::quiet_NaN(), 0 } })
        EXPECT_NEAR (BandDesigner::gainFactor (c.db), c.factor, 1e-5f * c.factor) << c.db;

    // g = 0 is designed as -300 dB: finite, and a deep cut at the centre.
    const auto silent = BandDesigner::normalise (BandDesigner::design (BandDesigner::peak, 1000, 1, 0, 48000));
    EXPECT_LT (BandDesigner::magnitude (silent, 1000, 48000), 1e-6);

    // The bypass set is a unity low shelf at 1000 Hz.
    const auto unity = BandDesigner::unity (48000);
    EXPECT_EQ (unity, BandDesigner::design (BandDesigner::lowShelf, 1000, 1, 1, 48000));
    EXPECT_FLOAT_EQ (unity[0], unity[3]);

    // A vanishing d0 leaves nothing to divide by.
    EXPECT_EQ (BandDesigner::normalise ({ 1, 2, 3, 0, 1, 1 }), Coefficients {});
}

TEST (BandDesign, BandsAtOrAboveNyquistStayStable)
{
    // 20 kHz is above Nyquist at 32 and 22.05 kHz: the design frequency stops at 0.49 of the rate.
    for (const double fs : { 32000.0, 22050.0, 40000.0 })
        for (int type = 0; type < 7; ++type)
            for (const float f : { (float) fs * 0.49f, (float) fs * 0.5f, 20000.0f })
            {
                const auto c = designed (type, f, 2.0f, 12.0f, fs);
                EXPECT_TRUE (isStable (c)) << "type " << type << " at " << f << " Hz, rate " << fs;
                EXPECT_EQ (c, designed (type, std::min (f, 0.49f * (float) fs), 2.0f, 12.0f, fs));
            }
}

TEST (BandDesign, BandsNearTwentyHertzStayStableAtEveryRate)
{
    // The higher the rate, the nearer such a band's poles lie to z = 1: at
    // 384 kHz within a step of a float (1 + a1 + a2 is about 1e-7 at 20 Hz).
    for (const double fs : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        int unstable = 0;
        testing::Message first;
        for (int type = 0; type < 7; ++type)
            for (auto f = 20.0f; f < 80.0f; f *= 1.01f)
                for (const auto q : { 0.1f, 0.3f, 0.7071f, 2.0f, 5.08f, 12.0f, 24.0f })
                    for (const auto gainDb : { -24.0f, -6.0f, 6.0f, 24.0f })
                        if (! isStable (designed (type, f, q, gainDb, fs)) && unstable++ == 0)
                            first << "type " << type << " at " << f << " Hz, Q " << q << ", " << gainDb << " dB";

        EXPECT_EQ (unstable, 0) << "at " << fs << " Hz, first " << first;
    }

    // The high pass of the setting that once rang without bound at 384 kHz.
    EXPECT_TRUE (isStable (designed (BandDesigner::highPass, 20.894f, 5.08f, 0.0f, 384000.0)));
}

TEST (BandDesign, RedesignsOnlyOnChangeAndKeepsUnchangedBandsBitIdentical)
{
    BandDesigner designer;
    auto bands = defaults();

    EXPECT_TRUE (designer.update (bands, 48000));
    EXPECT_FALSE (designer.update (bands, 48000));

    std::array<Coefficients, 8> before;
    for (int k = 0; k < 8; ++k)
        before[(size_t) k] = designer.coefficients (k);

    bands[3].gainDb = 6.0f;
    EXPECT_TRUE (designer.update (bands, 48000));
    for (int k = 0; k < 8; ++k)
        if (k == 3)
            EXPECT_NE (designer.coefficients (k), before[(size_t) k]);
        else
            EXPECT_EQ (designer.coefficients (k), before[(size_t) k]) << k;

    // Bypassing is a change and gives the band the unity set.
    bands[3].bypass = 1.0f;
    EXPECT_TRUE (designer.update (bands, 48000));
    EXPECT_EQ (designer.bypassState (3), 1);
    EXPECT_EQ (designer.coefficients (3), BandDesigner::normalise (BandDesigner::unity (48000)));
    EXPECT_EQ (designer.coefficients (2), before[2]);
    EXPECT_FALSE (designer.update (bands, 48000));

    // A NaN parameter counts as a change every time, and no cast of it goes wrong.
    bands[5].bypass = std::numeric_limits<float>::quiet_NaN();
    bands[5].type = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (designer.update (bands, 48000));
    EXPECT_EQ (designer.bypassState (5), 0);

    // A NaN frequency, Q or gain is never equal to the last one.
    bands[6].gainDb = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (designer.update (bands, 48000));
    EXPECT_TRUE (designer.update (bands, 48000)) << "the same NaN again";
}

TEST (BandDesign, TheRateCountsAsAChangeAndDefaultsTo44100)
{
    BandDesigner designer;
    auto bands = defaults();
    bands[4].gainDb = 12.0f; // a 1000 Hz peak

    // Before any rate is known the bands are designed for 44.1 kHz.
    EXPECT_TRUE (designer.update (bands, 0.0));
    EXPECT_EQ (designer.coefficients (4), designed (BandDesigner::peak, 1000, 1, 12, 44100));
    EXPECT_FALSE (designer.update (bands, 44100.0));

    EXPECT_TRUE (designer.update (bands, 48000.0));
    EXPECT_NEAR (BandDesigner::magnitude (designer.coefficients (4), 1000, 48000), std::pow (10.0, 12.0 / 20.0), 1e-3);
}
