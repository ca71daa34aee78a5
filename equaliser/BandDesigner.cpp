#include "BandDesigner.h"

#include "BiquadRounding.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

BandDesigner::BandDesigner()
{
    // Nothing equals NaN and no bypass value gives -1: the first update sees
    // every band as changed and takes every bypass state.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    lastSettings.fill ({ nan, nan, nan, nan, nan });
    lastFrequency.fill (nan);
    lastQ = lastGainDb = lastGainFactor = lastFrequency;
    lastType.fill (-1);
    lastBypass.fill (-1);

    for (auto& d : designs)
        d = normalise (unity (defaultSampleRate));
}

bool BandDesigner::update (const BandSettings& bands, double sampleRate)
{
    const auto rate = designRate (sampleRate);

    // The usual call, on every block: nothing moved. Raw values equal to the
    // last call's (a NaN never is) can change nothing below.
    bool same = rate == lastRate;
    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        const auto &band = bands[k], &last = lastSettings[k];
        same &= (band.frequency == last.frequency) & (band.q == last.q) & (band.gainDb == last.gainDb)
                & (band.type == last.type) & (band.bypass == last.bypass);
    }
    if (same)
        return false;

    lastSettings = bands;
    bool changed = rate != lastRate;
    lastRate = rate;

    // Written as negations so that a NaN counts as a change.
    const auto take = [&changed] (float value, float& last)
    {
        if (! (value == last))
        {
            last = value;
            changed = true;
        }
    };

    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        const auto& band = bands[k];
        take (band.frequency, lastFrequency[k]);
        take (band.q, lastQ[k]);
        // The gain factor follows from the gain, so it is worked out only
        // when the gain moved (a NaN always counts as moved).
        if (! (band.gainDb == lastGainDb[k]))
        {
            take (band.gainDb, lastGainDb[k]);
            take (gainFactor (band.gainDb), lastGainFactor[k]);
        }

        const auto type = typeIndex (band.type);
        if (type != lastType[k])
        {
            lastType[k] = type;
            changed = true;
        }

        const auto bypass = std::isfinite (band.bypass) ? band.bypass : 0.0f;
        const auto isBypassed = bypass != 0.0f ? 1 : 0;
        if (isBypassed != lastBypass[k])
        {
            bypassStates[k] = (int) juce::jlimit (-2.0f, 2.0f, bypass);
            lastBypass[k] = isBypassed;
            changed = true;
        }
    }

    if (! changed)
        return false;

    for (int k = 0; k < numBands; ++k)
        designs[(size_t) k] = bypassStates[(size_t) k] == 1 ? normalise (unity (rate)) : coefficientsOf (target (k), rate);
    return true;
}

void BandDesigner::response (const std::vector<double>& frequencies, std::vector<double>& magnitudes) const
{
    std::fill (magnitudes.begin(), magnitudes.end(), 1.0);

    for (int k = 0; k < numBands; ++k)
    {
        if (bypassStates[(size_t) k] == 1)
            continue;

        for (size_t i = 0; i < magnitudes.size() && i < frequencies.size(); ++i)
            magnitudes[i] *= magnitude (designs[(size_t) k], frequencies[i], lastRate);
    }
}

BandDesigner::Target BandDesigner::target (int band) const
{
    const auto k = (size_t) band;
    // A type value outside the seven types is designed as a peak.
    const auto type = lastType[k] >= lowShelf && lastType[k] <= notch ? lastType[k] : (int) peak;
    return { type, lastFrequency[k], lastQ[k], lastGainFactor[k], bypassStates[k] == 1 };
}

BandDesigner::Coefficients BandDesigner::coefficientsOf (const Target& t, double sampleRate)
{
    return normalise (design (t.type, t.frequency, t.q, t.gainFactor, sampleRate));
}

BandDesigner::Section BandDesigner::design (int type, float frequency, float q, float gainFactor, double sampleRate)
{
    // In double: in float the terms near 1 (1 - n^2, 1 - cos w) lose a band
    // near 20 Hz at the highest rates, whose poles then land on or outside
    // the unit circle.
    const auto fs = designRate (sampleRate);
    const auto pi = juce::MathConstants<double>::pi;
    const auto f = (double) std::min (frequency, maxFrequencyOverRate * (float) fs);
    const auto Q = (double) q;

    switch (type)
    {
        case highPass:
        case lowPass:
        case bandPass:
        case notch:
        {
            const auto tangent = std::tan (pi * f / fs);
            const auto n = type == highPass ? tangent : 1.0 / tangent;
            const auto nSquared = n * n;
            const auto c1 = 1.0 / (1.0 + n / Q + nSquared);
            const auto d2 = c1 * (1.0 - n / Q + nSquared);

            if (type == highPass)
                return { c1, -2.0 * c1, c1, 1.0, 2.0 * c1 * (nSquared - 1.0), d2 };
            if (type == lowPass)
                return { c1, 2.0 * c1, c1, 1.0, 2.0 * c1 * (1.0 - nSquared), d2 };
            if (type == bandPass)
                return { c1 * n / Q, 0.0, -c1 * n / Q, 1.0, 2.0 * c1 * (1.0 - nSquared), d2 };
            return { c1 * (1.0 + nSquared), 2.0 * c1 * (1.0 - nSquared), c1 * (1.0 + nSquared), 1.0,
                     2.0 * c1 * (1.0 - nSquared), d2 };
        }

        default:
            break;
    }

    const auto A = std::sqrt (std::max (1.0e-15, (double) gainFactor));
    const auto w = 2.0 * pi * std::max (2.0, f) / fs;
    const auto c = std::cos (w);
    const auto s = std::sin (w);

    if (type == lowShelf || type == highShelf)
    {
        const auto beta = s * std::sqrt (A) / Q;
        const auto aPlus = A + 1.0, aMinus = A - 1.0;

        if (type == lowShelf)
            return { A * (aPlus - aMinus * c + beta), 2.0 * A * (aMinus - aPlus * c), A * (aPlus - aMinus * c - beta),
                     aPlus + aMinus * c + beta, -2.0 * (aMinus + aPlus * c), aPlus + aMinus * c - beta };

        return { A * (aPlus + aMinus * c + beta), -2.0 * A * (aMinus + aPlus * c), A * (aPlus + aMinus * c - beta),
                 aPlus - aMinus * c + beta, 2.0 * (aMinus - aPlus * c), aPlus - aMinus * c - beta };
    }

    // A peak, also for any value outside the seven types.
    const auto alpha = s / (2.0 * Q);
    return { 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A };
}

BandDesigner::Section BandDesigner::unity (double sampleRate)
{
    return design (lowShelf, 1000.0f, 1.0f, 1.0f, sampleRate);
}

BandDesigner::Coefficients BandDesigner::normalise (const Section& s)
{
    // A vanishing d0 gives zeros, as the framework's coefficient assignment does.
    if (! (std::abs (s[3]) > (double) std::numeric_limits<float>::min()))
        return {};

    const double values[] { s[0] / s[3], s[1] / s[3], s[2] / s[3], s[4] / s[3], s[5] / s[3] };
    Coefficients c;
    roundBiquad (values, c.data());
    return c;
}

float BandDesigner::gainFactor (float gainDb)
{
    return gainDb > -100.0f ? std::pow (10.0f, 0.05f * gainDb) : 0.0f;
}

int BandDesigner::typeIndex (float typeValue)
{
    if (! std::isfinite (typeValue))
        return -1;
    return (int) juce::jlimit (-1.0f, 7.0f, typeValue);
}

double BandDesigner::designRate (double sampleRate)
{
    return sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : defaultSampleRate;
}

double BandDesigner::magnitude (const Coefficients& c, double frequency, double sampleRate)
{
    using Complex = std::complex<double>;
    const auto z = std::exp (Complex (0.0, -2.0 * juce::MathConstants<double>::pi * frequency / designRate (sampleRate)));
    const auto numerator = (double) c[0] + (double) c[1] * z + (double) c[2] * z * z;
    const auto denominator = 1.0 + (double) c[3] * z + (double) c[4] * z * z;
    return std::abs (numerator / denominator);
}
