#include "HrtfSets.h"

#include "LumoMonitorIdentity.h"
#include "MonitorData.h"

#include <cmath>

namespace HrtfSets
{
namespace
{
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                return false;
    }
    return true;
}

std::optional<juce::AudioBuffer<float>> readAll (juce::AudioFormatReader* reader, int maxChannels)
{
    if (reader == nullptr || reader->numChannels < 1 || maxChannels < 1
        || reader->lengthInSamples < 1 || reader->lengthInSamples > maxFilterLength)
        return std::nullopt;

    const auto channels = juce::jmin ((int) reader->numChannels, maxChannels);
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, frames);
    if (! reader->read (&buffer, 0, frames, 0, true, true) || ! allFinite (buffer))
        return std::nullopt;
    return buffer;
}

std::optional<juce::AudioBuffer<float>> readResource (const juce::String& resourceName, int maxChannels)
{
    int size = 0;
    const auto* data = MonitorData::getNamedResource (resourceName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return std::nullopt;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
    return readAll (reader.get(), maxChannels);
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
            if (file.getFileName().startsWith (prefix))
            {
                names.add (name);
                break;
            }
        }
    }
    return names;
}

std::optional<juce::AudioBuffer<float>> readFilterFile (const juce::File& file, int maxChannels)
{
    if (file == juce::File() || ! file.existsAsFile())
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return readAll (reader.get(), maxChannels);
}

std::optional<juce::AudioBuffer<float>> readBuiltInFilters (int sampleRate, int order, int maxChannels)
{
    if (order != 1 || ! isSupportedRate (sampleRate))
        return std::nullopt;
    return readResource ("sh_hrtf_1_" + juce::String (sampleRate) + "_wav", maxChannels);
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
