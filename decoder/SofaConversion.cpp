#include "SofaConversion.h"

#include "HrtfSets.h"

#include <cmath>

namespace SofaConversion
{
namespace
{
constexpr double pi = 3.141592653589793;

struct Direction
{
    double azimuth, elevation; // degrees
};

// Eight virtual loudspeakers on the corners of a cube.
constexpr Direction array_angles_order_1[8] = { { 45, -35 }, { -45, -35 }, { 135, -35 }, { -135, -35 },
                                                { 45, 35 },  { -45, 35 },  { 135, 35 },  { -135, 35 } };

// The pseudo-inverse of the first-order SN3D harmonics at those directions (rows W, Y, Z, X).
constexpr float decodingMatrix[8][4] = { { 0.125f, 0.215804f, -0.217931f, 0.215804f },
                                         { 0.125f, -0.215804f, -0.217931f, 0.215804f },
                                         { 0.125f, 0.215804f, -0.217931f, -0.215804f },
                                         { 0.125f, -0.215804f, -0.217931f, -0.215804f },
                                         { 0.125f, 0.215804f, 0.217931f, 0.215804f },
                                         { 0.125f, -0.215804f, 0.217931f, 0.215804f },
                                         { 0.125f, 0.215804f, 0.217931f, -0.215804f },
                                         { 0.125f, -0.215804f, 0.217931f, -0.215804f } };

// High-band gain per degree; the conversion is of order 1 and uses degrees 0 and 1.
constexpr float correction_gains_order_1[2] = { -1.414153f, -0.816532f };

void runBiquad (const float* in, float* out, int length, float b0, float b1, float b2, float f1, float f2)
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    for (int n = 0; n < length; ++n)
    {
        const auto x = in[n];
        const auto y = b0 * x + b1 * x1 + b2 * x2 - f1 * y1 - f2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[n] = y;
    }
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& filters, int sampleRate)
{
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream (data, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, sampleRate, juce::AudioChannelSet::quadraphonic(), 24, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return false;
        }
        if (! writer->writeFromAudioSampleBuffer (filters, 0, filters.getNumSamples()))
            return false;
    } // the writer completes the header and releases the stream here

    return file.replaceWithData (data.getData(), data.getSize());
}
} // namespace

Crossover crossoverFor (double sampleRate)
{
    const auto k = (float) std::tan (pi * crossoverFrequency / sampleRate);
    const auto s = (k + 1.0f) * (k + 1.0f);
    Crossover c {};
    c.lowB0 = k * k / s;
    c.lowB1 = 2.0f * k * k / s;
    c.lowB2 = k * k / s;
    c.highB0 = 1.0f / s;
    c.highB1 = -2.0f / s;
    c.highB2 = 1.0f / s;
    c.f1 = 2.0f * (k * k - 1.0f) / s;
    c.f2 = (k - 1.0f) * (k - 1.0f) / s;
    return c;
}

std::optional<juce::AudioBuffer<float>> makeFilters (BinauralEngine& engine, const std::function<bool()>& shouldStop)
{
    const auto length = engine.filterLength;
    if (! engine.sofaLoaded || length < 1 || length > HrtfSets::maxFilterLength)
        return std::nullopt;

    juce::AudioBuffer<float> sum (4, length);
    sum.clear();
    auto& slot = engine.sources[0];

    for (const auto& direction : array_angles_order_1)
    {
        if (shouldStop != nullptr && shouldStop())
            return std::nullopt;

        const auto k = (std::size_t) (&direction - array_angles_order_1);
        const auto azimuth = (float) (direction.azimuth * pi / 180.0);
        const auto elevation = (float) (direction.elevation * pi / 180.0);
        if (std::abs (slot.azimuth - azimuth) > 0.001f || std::abs (slot.elevation - elevation) > 0.001f)
        {
            slot.azimuth = azimuth;
            slot.elevation = elevation;
            engine.updateHRTF (0);
        }

        if ((int) slot.currentL.size() < length)
            return std::nullopt;
        for (int c = 0; c < 4; ++c)
            juce::FloatVectorOperations::addWithMultiply (sum.getWritePointer (c), slot.currentL.data(),
                                                          decodingMatrix[k][c], length);
    }

    const auto crossover = crossoverFor (engine.sampleRate);
    juce::AudioBuffer<float> filters (4, length);
    std::vector<float> low ((std::size_t) length), high ((std::size_t) length);
    for (int c = 0; c < 4; ++c)
    {
        const auto* in = sum.getReadPointer (c);
        runBiquad (in, low.data(), length, crossover.lowB0, crossover.lowB1, crossover.lowB2, crossover.f1, crossover.f2);
        runBiquad (in, high.data(), length, crossover.highB0, crossover.highB1, crossover.highB2, crossover.f1, crossover.f2);

        const auto degree = (int) std::floor (std::sqrt ((double) c));
        const auto gain = correction_gains_order_1[degree];
        auto* out = filters.getWritePointer (c);
        for (int n = 0; n < length; ++n)
            out[n] = low[(std::size_t) n] + gain * high[(std::size_t) n];
    }

    if (! allFinite (filters))
        return std::nullopt;
    return filters;
}

int convert (BinauralEngine& engine, const juce::File& sofaFile, const std::function<bool()>& shouldStop)
{
    const auto name = HrtfSets::setNameForSofaFile (sofaFile);
    const auto folder = HrtfSets::userSetFolder (name);
    if (folder == juce::File() || ! sofaFile.existsAsFile())
        return -1;

    struct Output
    {
        juce::File temporary, target;
    };
    std::vector<Output> outputs;
    const auto discard = [&outputs]
    {
        for (auto& o : outputs)
            o.temporary.deleteFile();
        return -1;
    };

    for (auto rate : HrtfSets::supportedRates)
    {
        if (shouldStop != nullptr && shouldStop())
            return discard();

        engine.sampleRate = rate;
        engine.blockSize = 1024;
        if (engine.sofaLoaded)
            engine.closeSofaFile();
        engine.initialiseEngine (sofaFile.getFullPathName().toRawUTF8());
        if (! engine.sofaLoaded)
            return discard();

        auto filters = makeFilters (engine, shouldStop);
        if (! filters)
            return discard();

        if (! folder.createDirectory())
            return discard();

        const auto target = HrtfSets::userFilterFile (name, 1, rate);
        const auto temporary = target.getSiblingFile (target.getFileName() + ".part");
        outputs.push_back ({ temporary, target });
        if (! writeWav (temporary, *filters, rate))
            return discard();
    }

    for (auto& o : outputs)
        if (! o.temporary.moveFileTo (o.target))
            return discard();
    return 0;
}
} // namespace SofaConversion
