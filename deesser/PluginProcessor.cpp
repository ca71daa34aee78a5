/*
 * Hosts the de-esser's parameters and state and feeds the audio to DeesserEngine. The constructor
 * caches a raw atomic pointer for each parameter. readSettings turns them into a DeesserSettings,
 * replacing non-finite values with the defaults, and the engine receives it before every non-empty
 * chunk. processBlock passes audio through untouched until prepareToPlay has set a positive block
 * size. Longer blocks are cut into chunks of that size. processChunk clears outputs that have no
 * input, detects the ambisonic order of the input, runs the engine, and stores the order and the
 * two levels in atomics for the editor's timer.
 */
#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "DeesserStateKeys.h"
#include "FloatParameter.h"
#include "LumoDeesserIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "SwitchParameter.h"
#include "ThreadRules.h"

#include <cmath>

namespace
{
namespace ID = DeesserParameterIDs;

std::unique_ptr<FloatParameter> floatParameter (const char* id, const char* name, float start, float end,
                                                float step, float defaultValue, const char* label)
{
    // Each parameter is created with version 0 of its ID and a linear range quantised to the given
    // step.
    return std::make_unique<FloatParameter> (juce::ParameterID { id, 0 }, name,
                                             juce::NormalisableRange<float> (start, end, step), defaultValue,
                                             juce::AudioParameterFloatAttributes().withLabel (label));
}

// A host may set a parameter to NaN; it reads as its default.
float read (const std::atomic<float>* value, float fallback) noexcept
{
    const auto v = value->load();
    // std::isfinite rejects infinities as well as NaN.
    return std::isfinite (v) ? v : fallback;
}

// Ambisonic channel count: order 1 gives 4 channels, order 3 gives 16.
int channelsOfOrder (int order) { return (order + 1) * (order + 1); }
} // namespace

PexadeesserAudioProcessor::PexadeesserAudioProcessor()
    : SuiteAudioProcessor (identity::LumoDeesser),
      parameters (*this, nullptr, identity::LumoDeesser.stateType(), createParameterLayout())
{
    // The pointers belong to the parameter tree and stay valid while it lives; caching them spares
    // the audio thread a lookup by ID on every block.
    virtualMicAzimuth = parameters.getRawParameterValue (ID::virtualMicAzimuth);
    virtualMicElevation = parameters.getRawParameterValue (ID::virtualMicElevation);
    virtualMicFocus = parameters.getRawParameterValue (ID::virtualMicFocus);
    bandCentre = parameters.getRawParameterValue (ID::bandCentre);
    bandWidth = parameters.getRawParameterValue (ID::bandWidth);
    threshold = parameters.getRawParameterValue (ID::threshold);
    ratio = parameters.getRawParameterValue (ID::ratio);
    attackTime = parameters.getRawParameterValue (ID::attackTime);
    releaseTime = parameters.getRawParameterValue (ID::releaseTime);
    monitorBand = parameters.getRawParameterValue (ID::monitorBand);
}

PexadeesserAudioProcessor::~PexadeesserAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout PexadeesserAudioProcessor::createParameterLayout()
{
    // The engine's settings start at the parameters' defaults.
    const DeesserSettings d;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter (ID::virtualMicAzimuth, "Virtual Mic Azimuth", -180.0f, 180.0f, 0.1f, d.azimuth, "deg"),
                floatParameter (ID::virtualMicElevation, "Virtual Mic Elevation", -90.0f, 90.0f, 0.1f, d.elevation, "deg"),
                floatParameter (ID::virtualMicFocus, "Virtual Mic Focus", 0.0f, 100.0f, 1.0f, d.focus, "%"),
                floatParameter (ID::bandCentre, "Band Centre Frequency", 1000.0f, 14000.0f, 1.0f, d.centre, "Hz"),
                floatParameter (ID::bandWidth, "Band Width", 0.1f, 3.0f, 0.1f, d.width, "Octaves"),
                floatParameter (ID::threshold, "Threshold", -90.0f, 0.0f, 0.1f, d.threshold, "dB"),
                floatParameter (ID::ratio, "Ratio", 1.0f, 20.0f, 0.1f, d.ratio, " : 1"),
                floatParameter (ID::attackTime, "Attack Time", 5.0f, 250.0f, 0.1f, d.attack, "ms"),
                floatParameter (ID::releaseTime, "Release Time", 5.0f, 250.0f, 0.1f, d.release, "ms"));
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID { ID::monitorBand, 0 }, "Monitor", d.monitor));
    return layout;
}

DeesserSettings PexadeesserAudioProcessor::readSettings() const noexcept
{
    // A default-constructed DeesserSettings supplies the fallback for each field.
    const DeesserSettings d;
    DeesserSettings s;
    s.azimuth = read (virtualMicAzimuth, d.azimuth);
    s.elevation = read (virtualMicElevation, d.elevation);
    s.focus = read (virtualMicFocus, d.focus);
    s.centre = read (bandCentre, d.centre);
    s.width = read (bandWidth, d.width);
    s.threshold = read (threshold, d.threshold);
    s.ratio = read (ratio, d.ratio);
    s.attack = read (attackTime, d.attack);
    s.release = read (releaseTime, d.release);
    // Any finite non-zero value means on; a non-finite value falls back to off, not to d.monitor.
    s.monitor = read (monitorBand, 0.0f) != 0.0f;
    return s;
}

void PexadeesserAudioProcessor::updateFilterParameters()
{
    engine.setSettings (readSettings());
    // The settings must be set first, because the recomputation works from the settings the engine
    // holds.
    engine.updateFilterParameters();
}

//==============================================================================
void PexadeesserAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A negative size from the host becomes 0, which keeps processBlock in pass-through.
    preparedBlockSize = std::max (0, samplesPerBlock);
    orderDetector.prepare (sampleRate, preparedBlockSize, 100.0f);

    // The engine's prepare ends in its reset, from the parameters as they are now.
    engine.setSettings (readSettings());
    // The engine is sized for the channels of maxOrder: 4 at the first order.
    engine.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channelsOfOrder (maxOrder) });
}

void PexadeesserAudioProcessor::reset()
{
    // Settings are refreshed before the reset so the microphone is aimed from the current
    // parameters.
    engine.setSettings (readSettings());
    engine.reset();
}

void PexadeesserAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Nothing is sized before prepareToPlay: the buffer passes unchanged.
    if (preparedBlockSize <= 0)
        return;

    // Longer blocks than prepared go through in prepared-size pieces; a block
    // of no samples still counts, so that the meters decay.
    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& chunk) { processChunk (chunk); });
}

void PexadeesserAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    // Both counts are clamped to the buffer, since a host may pass fewer channels than the bus
    // layout declares.
    const auto numIns = std::min (getTotalNumInputChannels(), numChannels);
    const auto numOuts = std::min (getTotalNumOutputChannels(), numChannels);

    // An empty chunk skips the parameter update and order detection but still reaches the engine
    // below.
    if (numSamples > 0)
    {
        updateFilterParameters();

        // Example: with 2 inputs and 4 outputs, channels 2 and 3 are zeroed instead of passing on
        // whatever the host left in them.
        for (int c = numIns; c < numOuts; ++c)
            buffer.clear (c, 0, numSamples);

        // Only the channels this processor works with count towards the order.
        const auto detectable = std::min (numIns, channelsOfOrder (maxOrder));
        // The temporary buffer refers to the chunk's first channels without copying them. The
        // detector stores its result straight into the atomic the editor reads.
        orderDetector.process (juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), detectable, numSamples),
                               editorReadings.currentOrder);
    }

    // The order is loaded after detection, so the engine uses this chunk's result.
    engine.process (buffer, numIns, editorReadings.currentOrder.load());
    // These stores happen for empty chunks too, so the meters' values keep being updated.
    editorReadings.bandLevel = engine.getBandLevel();
    editorReadings.gainLevel = engine.getGainLevel();
}

//==============================================================================
void PexadeesserAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (parameters, destData);
}

void PexadeesserAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::restore (parameters, data, sizeInBytes);
}

juce::AudioProcessorEditor* PexadeesserAudioProcessor::createEditor()
{
    LUMO_MESSAGE_THREAD_ONLY;
    // The host takes ownership of the returned editor; the editor keeps references to this
    // processor and its parameter tree.
    return new PexadeesserAudioProcessorEditor (*this, parameters);
}
