#include "HrtfSets.h"

#include "LumoMonitorIdentity.h"
#include "MonitorData.h"
#include "RegularFile.h"

#include <cmath>
#include <cstring>

namespace HrtfSets
{
namespace
{
// Also false for NaN, which compares false with everything.
bool allWithinBound (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (data[i]) <= maxFilterMagnitude))
                return false;
    }
    return true;
}

std::optional<juce::AudioBuffer<float>> readAll (juce::AudioFormatReader* reader, int channels)
{
    if (reader == nullptr || channels < 1 || reader->numChannels != (unsigned int) channels
        || reader->lengthInSamples < 1 || reader->lengthInSamples > maxFilterLength)
        return std::nullopt;

    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, frames);
    if (! reader->read (&buffer, 0, frames, 0, true, true) || ! allWithinBound (buffer))
        return std::nullopt;
    return buffer;
}

bool hasId (const char* chunk, const char* id) { return std::memcmp (chunk, id, 4) == 0; }

// The file's format and data chunks alone, in a fresh RIFF file, once the
// chunks are found to lie within the file and the format to be integer PCM or
// float with the given number of channels. The framework's reader, which
// trusts the sizes in metadata chunks (and can loop for ever on one that runs
// past the end) and reads frames wider than its buffer in zero-frame steps,
// is only handed what is checked here.
std::optional<juce::MemoryBlock> checkedWav (const juce::MemoryBlock& file, int channels)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    if (file.getSize() < 12 || ! hasId (bytes, "RIFF") || ! hasId (bytes + 8, "WAVE"))
        return std::nullopt;

    const auto u16 = [bytes] (size_t at) { return (unsigned int) juce::ByteOrder::littleEndianShort (bytes + at); };
    const auto u32 = [bytes] (size_t at) { return (size_t) juce::ByteOrder::littleEndianInt (bytes + at); };

    // Whatever follows the RIFF chunk (a tag some tools append) is not looked at.
    const auto size = juce::jmin (file.getSize(), 8 + u32 (4));
    std::optional<std::pair<size_t, size_t>> format, data; // where each body starts, and its length
    for (size_t at = 12; at + 8 <= size;)
    {
        const auto length = u32 (at + 4);
        const auto body = at + 8;
        if (length > size - body)
            return std::nullopt; // a chunk that runs past the end: truncated or forged
        if (hasId (bytes + at, "fmt ") || hasId (bytes + at, "data"))
        {
            auto& found = hasId (bytes + at, "fmt ") ? format : data;
            if (found)
                return std::nullopt;
            found = std::pair { body, length };
        }
        at = body + length + (length & 1);
    }
    if (! format || ! data || format->second < 16)
        return std::nullopt;

    // Integer PCM, float, or either in the extensible form (whose sub-format
    // the framework's reader checks in full).
    const auto f = format->first;
    auto tag = u16 (f);
    if (tag == 0xfffe)
        tag = format->second >= 40 ? (unsigned int) u32 (f + 24) : 0u;
    const auto bits = u16 (f + 14);
    const auto rate = u32 (f + 4);
    const auto pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const auto floating = tag == 3 && bits == 32;
    if (! (pcm || floating) || u16 (f + 2) != (unsigned int) channels || rate < 1 || rate > 0x7fffffff)
        return std::nullopt;

    juce::MemoryOutputStream out;
    const auto padded = [] (size_t length) { return length + (length & 1); };
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + padded (format->second) + 8 + padded (data->second)));
    out.write ("WAVE", 4);
    for (const auto& [id, chunk] : { std::pair { "fmt ", *format }, std::pair { "data", *data } })
    {
        out.write (id, 4);
        out.writeInt ((int) chunk.second);
        out.write (bytes + chunk.first, chunk.second);
        if ((chunk.second & 1) != 0)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

std::optional<juce::AudioBuffer<float>> readWav (const void* data, size_t size, int channels)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    return readAll (reader.get(), channels);
}

std::optional<juce::AudioBuffer<float>> readResource (const juce::String& resourceName, int channels)
{
    int size = 0;
    const auto* data = MonitorData::getNamedResource (resourceName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return std::nullopt;

    return readWav (data, (size_t) size, channels);
}
} // namespace

bool isSupportedRate (double sampleRate)
{
    for (auto rate : supportedRates)
        if (sampleRate == (double) rate)
            return true;
    return false;
}

juce::File userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tavrin")
        .getChildFile (identity::LumoMonitor.productName)
        .getChildFile ("HRTFs");
}

bool isValidSetName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }

    const auto folder = userFolder();
    return folder.getChildFile (name).getParentDirectory() == folder;
}

juce::File userSetFolder (const juce::String& name)
{
    return isValidSetName (name) ? userFolder().getChildFile (name) : juce::File();
}

juce::File userFilterFile (const juce::String& name, int order, int sampleRate)
{
    const auto folder = userSetFolder (name);
    if (folder == juce::File())
        return {};
    return folder.getChildFile (name + "_" + juce::String (order) + "_" + juce::String (sampleRate) + ".wav");
}

juce::String setNameForSofaFile (const juce::File& sofaFile)
{
    return sofaFile.getFileNameWithoutExtension();
}

juce::StringArray listUserSets()
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (userFolder(), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! isValidSetName (name))
            continue;

        const auto prefix = name + "_";
        for (const auto& file : entry.getFile().findChildFiles (juce::File::findFiles, false, "*.wav"))
        {
            if (file.getFileName().startsWith (prefix) && RegularFile::isRegular (file))
            {
                names.add (name);
                break;
            }
        }
    }
    return names;
}

std::optional<juce::AudioBuffer<float>> readFilterFile (const juce::File& file, int channels)
{
    if (file == juce::File() || channels < 1 || ! file.getParentDirectory().isDirectory())
        return std::nullopt;

    // Room for the longest filters at 32 bits and for metadata chunks besides.
    const auto maxBytes = (size_t) channels * (size_t) maxFilterLength * 4 + (1 << 20);
    const auto bytes = RegularFile (file).readAll (maxBytes);
    const auto wav = bytes ? checkedWav (*bytes, channels) : std::nullopt;
    return wav ? readWav (wav->getData(), wav->getSize(), channels) : std::nullopt;
}

std::optional<juce::AudioBuffer<float>> readBuiltInFilters (int sampleRate, int order, int channels)
{
    if (order != 1 || ! isSupportedRate (sampleRate))
        return std::nullopt;
    return readResource ("sh_hrtf_1_" + juce::String (sampleRate) + "_wav", channels);
}

juce::AudioBuffer<float> readUhjKernel (bool phaseShifter, double sampleRate)
{
    const auto rate = isSupportedRate (sampleRate) ? (int) sampleRate : 48000;
    const auto name = juce::String (phaseShifter ? "uhj_phase_" : "uhj_delay_") + juce::String (rate) + "_wav";
    auto kernel = readResource (name, 1);
    jassert (kernel.has_value()); // the kernels are part of the build
    return kernel ? std::move (*kernel) : juce::AudioBuffer<float>();
}
} // namespace HrtfSets
