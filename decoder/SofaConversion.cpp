/*
 * Converts a SOFA file into first-order SN3D decoding filters, one four-channel 24-bit WAV file
 * per supported sample rate, in a user HRTF set folder. For each rate, convert reloads the file
 * into the binaural engine. makeFilters then renders the eight cube directions, weights them by
 * the decoding matrix, and splits each channel at a crossover with a per-degree high-band gain.
 * writeWav stores the result in a .part file. Only after every rate succeeds are the .part files
 * renamed onto their targets; any earlier failure removes them and any empty folders made.
 * describe turns an Outcome into a message.
 */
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

// Direct-form-I biquad with a0 taken as 1 and the feedback coefficients f1, f2 subtracted. Its
// state starts at zero on each call, so each channel is filtered from silence on its own.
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

// One NaN or infinity in any channel rejects the whole set.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// Writes the filters as a 24-bit WAV file; the size on disk is compared
// because a short write (a full disk) leaves the stream's status OK.
Failure writeWav (const juce::File& file, const juce::AudioBuffer<float>& filters, int sampleRate)
{
    // Encodes to memory first, so the exact size is known before anything on disk is touched.
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream (data, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream, sampleRate, juce::AudioChannelSet::quadraphonic(), 24, {}, 0));
        // On failure no writer holds the stream, so it is deleted here; on success the writer
        // releases it when destroyed.
        if (writer == nullptr)
        {
            delete stream;
            return Failure::cannotWrite;
        }
        if (! writer->writeFromAudioSampleBuffer (filters, 0, filters.getNumSamples()))
            return Failure::cannotWrite;
    } // the writer completes the header and releases the stream here

    // Removes any earlier file of that name (JUCE's deleteFile also succeeds when there is none),
    // so the new one is written from the start.
    if (! file.deleteFile())
        return Failure::cannotWrite;

    bool complete = false;
    {
        juce::FileOutputStream out (file);
        complete = out.openedOk() && out.write (data.getData(), data.getSize());
        out.flush();
        complete = complete && out.getStatus().wasOk();
    }
    // The file on disk must match the encoded size exactly.
    if (complete && file.getSize() == (juce::int64) data.getSize())
        return Failure::none;

    // Free space below the full encoded size is reported as noSpace, any other failure as
    // cannotWrite; the partial file is removed either way.
    const auto failure = file.getParentDirectory().getBytesFreeOnVolume() < (juce::int64) data.getSize()
                             ? Failure::noSpace
                             : Failure::cannotWrite;
    file.deleteFile();
    return failure;
}

juce::String rateText (double rate)
{
    // Whole finite rates print without decimals, e.g. 44100.0 as 44100. The 1e15 bound keeps the
    // cast to int64 in range, and other values print as doubles.
    if (std::isfinite (rate) && std::abs (rate) < 1.0e15 && rate == std::round (rate))
        return juce::String ((juce::int64) rate);
    return juce::String (rate);
}

// The folders from the top-most missing one down to folder, which
// createDirectory() would make.
juce::Array<juce::File> missingFolders (const juce::File& folder)
{
    juce::Array<juce::File> missing;
    // Climbs until an existing folder or the root, whose parent is itself, inserting at the front
    // so the top-most missing folder comes first. E.g. with only /a existing, /a/b/c gives /a/b
    // then /a/b/c.
    for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.insert (0, f);
    return missing;
}
} // namespace

Crossover crossoverFor (double sampleRate)
{
    // k = tan(pi·fc/fs) as in the bilinear transform. Both parts share a denominator whose two
    // poles sit at (1−k)/(1+k). At DC the low part has gain 4k²/(2k)² = 1 and the high part 0; at
    // Nyquist the low part is 0 and the high part 4/2² = 1.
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

// Returns nothing in these cases: no SOFA set is loaded, the filter length is out of range, a stop
// is requested, an HRTF is shorter than the filter length, or a result is not finite.
std::optional<juce::AudioBuffer<float>> makeFilters (BinauralEngine& engine, const std::function<bool()>& shouldStop)
{
    const auto length = engine.filterLength;
    if (! engine.sofaLoaded || length < 1 || length > HrtfSets::maxFilterLength)
        return std::nullopt;

    juce::AudioBuffer<float> sum (4, length);
    sum.clear();
    // Source slot 0 renders each direction and is left at the last direction afterwards.
    auto& slot = engine.sources[0];

    for (const auto& direction : array_angles_order_1)
    {
        if (shouldStop != nullptr && shouldStop())
            return std::nullopt;

        // The direction's position in the array selects its row of the decoding matrix.
        const auto k = (std::size_t) (&direction - array_angles_order_1);
        const auto azimuth = (float) (direction.azimuth * pi / 180.0);
        const auto elevation = (float) (direction.elevation * pi / 180.0);
        // The HRTF is recomputed only when the slot's angles differ from the wanted ones by more
        // than 0.001 radians, so a slot already at that direction is reused.
        if (std::abs (slot.azimuth - azimuth) > 0.001f || std::abs (slot.elevation - elevation) > 0.001f)
        {
            slot.azimuth = azimuth;
            slot.elevation = elevation;
            engine.updateHRTF (0);
        }

        if ((int) slot.currentL.size() < length)
            return std::nullopt;
        // Only the left-ear response is accumulated: channel c gets currentL times
        // decodingMatrix[k][c], summed over the eight directions.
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

        // Channel 0 is degree 0 and channels 1 to 3 degree 1, since floor(sqrt c) gives 0, 1, 1,
        // 1.
        const auto degree = (int) std::floor (std::sqrt ((double) c));
        const auto gain = correction_gains_order_1[degree];
        auto* out = filters.getWritePointer (c);
        // The low band passes unchanged; only the high band is scaled by its degree's gain.
        for (int n = 0; n < length; ++n)
            out[n] = low[(std::size_t) n] + gain * high[(std::size_t) n];
    }

    if (! allFinite (filters))
        return std::nullopt;
    return filters;
}

juce::String describe (const Outcome& outcome, const juce::String& sofaFileName)
{
    juce::String reason;
    // E.g. unsupportedSampleRate with fileSampleRate 22050 yields "Could not convert x.sofa: its
    // sample rate of 22050 Hz is not supported."
    switch (outcome.failure)
    {
        case Failure::none: return {};
        case Failure::unreadableFile: reason = "the file could not be read as an HRTF set."; break;
        case Failure::unsupportedSampleRate:
            reason = "its sample rate of " + rateText (outcome.fileSampleRate) + " Hz is not supported.";
            break;
        case Failure::invalidName: reason = "its name cannot be used for an HRTF set."; break;
        case Failure::noSpace: reason = "there is no space left on the disk."; break;
        case Failure::cannotWrite: reason = "the HRTF folder could not be written."; break;
        case Failure::stopped: reason = "the conversion was stopped."; break;
    }
    return "Could not convert " + sofaFileName + ": " + reason;
}

// Target files are touched only after filters for every supported rate have been rendered and
// written to .part files.
Outcome convert (BinauralEngine& engine, const juce::File& sofaFile, const std::function<bool()>& shouldStop)
{
    Outcome outcome;
    const auto name = HrtfSets::setNameForSofaFile (sofaFile);
    const auto folder = HrtfSets::userSetFolder (name);
    if (! sofaFile.existsAsFile())
    {
        outcome.failure = Failure::unreadableFile;
        return outcome;
    }
    if (folder == juce::File())
    {
        outcome.failure = Failure::invalidName;
        return outcome;
    }

    struct Output
    {
        juce::File temporary, target;
    };
    std::vector<Output> outputs;
    juce::Array<juce::File> madeFolders;
    // Sets the failure and returns a copy of outcome, keeping any fileSampleRate already recorded
    // for the message.
    const auto fail = [&] (Failure failure)
    {
        for (auto& o : outputs)
            o.temporary.deleteFile();
        for (int i = madeFolders.size(); --i >= 0;)
            madeFolders.getReference (i).deleteFile(); // removes a folder only while it is empty
        outcome.failure = failure;
        return outcome;
    };
    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    for (auto rate : HrtfSets::supportedRates)
    {
        if (stopRequested())
            return fail (Failure::stopped);

        // The SOFA file is reloaded at each rate, closing any set already loaded, so the filters
        // come from an engine running at that rate.
        engine.sampleRate = rate;
        engine.blockSize = 1024;
        if (engine.sofaLoaded)
            engine.closeSofaFile();
        engine.initialiseEngine (sofaFile.getFullPathName().toRawUTF8());
        // Recorded even when loading then fails, so describe can name the unsupported rate.
        if (engine.fileSampleRate > 0.0)
            outcome.fileSampleRate = engine.fileSampleRate;
        if (! engine.sofaLoaded)
        {
            // A stop requested meanwhile takes precedence over the load error.
            if (stopRequested())
                return fail (Failure::stopped);
            return fail (engine.sofaError == BinauralEngine::unsupportedSampleRateError ? Failure::unsupportedSampleRate
                                                                                       : Failure::unreadableFile);
        }

        auto filters = makeFilters (engine, shouldStop);
        if (! filters)
            return fail (stopRequested() ? Failure::stopped : Failure::unreadableFile);

        if (! folder.isDirectory())
        {
            // Missing folders are listed before creating, so those made by a partly failed
            // createDirectory are still recorded for removal.
            const auto missing = missingFolders (folder);
            if (! folder.createDirectory())
            {
                madeFolders.addArray (missing);
                return fail (Failure::cannotWrite);
            }
            madeFolders.addArray (missing);
        }

        const auto target = HrtfSets::userFilterFile (name, 1, rate);
        const auto temporary = target.getSiblingFile (target.getFileName() + ".part");
        // Recorded before writing, so fail removes a .part file whatever state the write left it
        // in.
        outputs.push_back ({ temporary, target });
        const auto written = writeWav (temporary, *filters, rate);
        if (written != Failure::none)
            return fail (written);
    }

    // Each .part file is renamed onto its target in turn.
    for (auto& o : outputs)
        if (! o.temporary.moveFileTo (o.target))
            return fail (Failure::cannotWrite);
    return outcome;
}
} // namespace SofaConversion
