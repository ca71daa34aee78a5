#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "ChoiceFloatParameter.h"
#include "FiniteAngle.h"
#include "LumoDelayIdentity.h"
#include "NoteValues.h"
#include "PluginEditor.h"
#include "PluginState.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int syncPublishIntervalMs = 33;
constexpr float orderDetectionPeriodMs = 100.0f;

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const juce::String& id, const juce::String& name,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           const juce::String& label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<ChoiceFloatParameter> choiceParameter (const juce::String& id, const juce::String& name,
                                                       const juce::StringArray& choices, int defaultIndex,
                                                       const juce::String& label = {})
{
    return std::make_unique<ChoiceFloatParameter> (juce::ParameterID { id, 1 }, name, choices, defaultIndex, 0.0f, label);
}

// A 0/1 switch; NaN reads as off.
bool isOn (float value) { return value >= 0.5f; }

// A time within 0 to 10000 ms; NaN keeps the fallback.
float limitedTime (float ms, float fallback)
{
    return std::isnan (ms) ? fallback : juce::jlimit (0.0f, HolletAudioProcessor::maxDelayMs, ms);
}

// The note value a sync factor selects; NaN reads as the default.
int noteIndex (float factor)
{
    return std::isnan (factor) ? NoteValues::defaultIndex : (int) juce::jlimit (0.0f, (float) (NoteValues::count - 1), factor);
}

// A synchronised time and its note value in one atomic word, so that the
// message thread never pairs a time with another note value; never 0.
std::uint64_t packSyncedTime (float ms, int note)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &ms, sizeof (bits));
    return ((std::uint64_t) (note + 1) << 32) | bits;
}

int noteOf (std::uint64_t packed) { return (int) (packed >> 32) - 1; }

float timeOf (std::uint64_t packed)
{
    const auto bits = (std::uint32_t) packed;
    float ms = 0.0f;
    std::memcpy (&ms, &bits, sizeof (ms));
    return ms;
}
} // namespace

HolletAudioProcessor::HolletAudioProcessor()
    : SuiteAudioProcessor (identity::LumoDelay),
      parameters (*this, nullptr, identity::LumoDelay.stateType(), createParameterLayout())
{
    dryGain = parameters.getRawParameterValue ("dryGain_dB");
    wetGain = parameters.getRawParameterValue ("wetGain_dB");

    for (int i = 0; i < numDelays; ++i)
    {
        auto& tap = taps[(size_t) i];
        tap.time = parameters.getRawParameterValue (parameterID (i, "_time"));
        tap.syncFactor = parameters.getRawParameterValue (parameterID (i, "_syncFactor"));
        tap.sync = parameters.getRawParameterValue (parameterID (i, "_sync"));
        tap.gain = parameters.getRawParameterValue (parameterID (i, "_dBgain"));
        tap.feedback = parameters.getRawParameterValue (parameterID (i, "_dBfeedback"));
        tap.yaw = parameters.getRawParameterValue (parameterID (i, "_yaw"));
        tap.pitch = parameters.getRawParameterValue (parameterID (i, "_pitch"));
        tap.roll = parameters.getRawParameterValue (parameterID (i, "_roll"));
        tap.bypass = parameters.getRawParameterValue (parameterID (i, "_bypass"));
        tap.timeParameter = parameters.getParameter (parameterID (i, "_time"));

        effectiveTime[(size_t) i] = tap.time->load();
        syncedTime[(size_t) i] = 0;
    }

    // Last, once everything the callback reads exists.
    syncedTimePublisher.start (syncPublishIntervalMs);
}

HolletAudioProcessor::~HolletAudioProcessor()
{
    syncedTimePublisher.close();
}

juce::String HolletAudioProcessor::parameterID (int tap, const char* suffix)
{
    return "Delay" + juce::String (tap) + suffix;
}

juce::AudioProcessorValueTreeState::ParameterLayout HolletAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParameter ("dryGain_dB", "Dry gain", { -60.0f, 12.0f, 0.1f }, 0.0f, "dB"),
                floatParameter ("wetGain_dB", "Wet gain", { -60.0f, 12.0f, 0.1f }, 0.0f, "dB"));

    for (int i = 0; i < numDelays; ++i)
    {
        const juce::String n (i + 1);
        const auto angle = [&] (const char* suffix, const char* what) {
            return floatParameter (parameterID (i, suffix), "Delay " + n + " " + what, { -180.0f, 180.0f, 1.0f }, 0.0f, "deg");
        };

        layout.add (floatParameter (parameterID (i, "_time"), "Delay " + n + " time", { 0.0f, maxDelayMs, 0.5f, 0.4f }, 50.0f, "ms"),
                    choiceParameter (parameterID (i, "_syncFactor"), "Delay " + n + " sync factor", NoteValues::names(),
                                     NoteValues::defaultIndex, "beat"),
                    choiceParameter (parameterID (i, "_sync"), "Sync " + n, { "Off", "On" }, 0),
                    floatParameter (parameterID (i, "_dBgain"), "Delay " + n + " gain", { -60.0f, 6.0f, 0.1f }, -6.0f, "dB"),
                    floatParameter (parameterID (i, "_dBfeedback"), "Delay " + n + " feedback", { -60.0f, 0.0f, 0.1f }, -60.0f, "dB"),
                    angle ("_yaw", "yaw"),
                    angle ("_pitch", "pitch"),
                    angle ("_roll", "roll"),
                    // A new instance has only its first tap active.
                    choiceParameter (parameterID (i, "_bypass"), "Delay " + n + " bypass", { "Active", "Bypassed" }, i == 0 ? 0 : 1));
    }

    return layout;
}

void HolletAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    preparedBlockSize = juce::jmax (1, maximumBlockSize);
    const int channels = (maxOrder + 1) * (maxOrder + 1);
    const auto longest = sampleRate > 0.0 ? (int) std::ceil ((double) maxDelayMs * sampleRate * 0.001) : 0;
    const int length = preparedBlockSize + longest;

    delayLines.clear();
    rotators.clear();

    for (int i = 0; i < numDelays; ++i)
    {
        auto* line = delayLines.add (new Hollet<float>());
        line->prepare (sampleRate, channels, length);
        line->setDelayMs (500.0f);
        line->setWetGain (1.0f);
        line->setDryGain (0.0f);
        line->clear();

        rotators.add (new Trivel<float>())->prepareToPlay (maxOrder, preparedBlockSize);
    }

    tapBuffer.setSize (channels, preparedBlockSize);
    wetBuffer.setSize (channels, preparedBlockSize);

    orderDetector.prepare (sampleRate, preparedBlockSize, orderDetectionPeriodMs);

    timeParametersRestored = false;
    startFromTimeParameters();
    reset();
}

void HolletAudioProcessor::reset()
{
    const int order = currentOrder.load();

    for (int i = 0; i < delayLines.size(); ++i)
    {
        setDelayTime (i);
        applyTapParameters (i, order);
        delayLines[i]->clear();

        // Same sizes, so nothing is resized: both matrices are rebuilt from
        // the angles and no ramp is pending.
        rotators[i]->prepareToPlay (maxOrder, preparedBlockSize);
    }

    tapBuffer.clear();
    wetBuffer.clear();
}

void HolletAudioProcessor::applyTapParameters (int tap, int order)
{
    const auto& p = taps[(size_t) tap];

    auto& line = *delayLines[tap];
    line.setOrder (order);
    line.setDelayMs (effectiveTime[(size_t) tap]);
    line.setFeedbackDb (p.feedback->load());
    line.setGainDb (p.gain->load());

    auto& rotator = *rotators[tap];
    rotator.yaw = finiteAngle (p.yaw->load(), rotator.yaw);
    rotator.pitch = finiteAngle (p.pitch->load(), rotator.pitch);
    rotator.roll = finiteAngle (p.roll->load(), rotator.roll);
    if (rotator.order != order)
    {
        rotator.order = order;
        rotator.updateRotMat (rotator.yaw, rotator.pitch, rotator.roll, rotator.order);
    }
}

void HolletAudioProcessor::startFromTimeParameters()
{
    for (size_t i = 0; i < taps.size(); ++i)
        effectiveTime[i] = limitedTime (taps[i].time->load(), effectiveTime[i]);
}

void HolletAudioProcessor::readTempo()
{
    hostBpm = 0.0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                if (std::isfinite (*bpm) && *bpm > 0.0)
                    hostBpm = *bpm;
}

void HolletAudioProcessor::setDelayTime (int tap)
{
    const auto i = (size_t) tap;
    const auto& p = taps[i];

    if (isOn (p.sync->load()))
    {
        // Without a usable tempo the tap keeps the time it had.
        const auto k = noteIndex (p.syncFactor->load());
        auto t = effectiveTime[i];
        if (hostBpm > 0.0)
        {
            const auto bpm = (float) juce::jmin (hostBpm, 1.0e30);
            t = limitedTime (NoteValues::beats[(size_t) k] * 60000.0f / bpm, t);
        }

        effectiveTime[i] = t;
        syncedTime[i].store (packSyncedTime (t, k), std::memory_order_relaxed);
        return;
    }

    effectiveTime[i] = limitedTime (p.time->load(), effectiveTime[i]);
}

void HolletAudioProcessor::publishSyncedTimes()
{
    // The audio side keeps the exact synchronised time; the parameter shows it
    // at its own step. Comparing at that step writes each change once, even
    // for a time the step cannot hold.
    for (size_t i = 0; i < taps.size(); ++i)
    {
        // Only for a tap that is synchronised to that note and running now: a
        // time the user typed or a restore set after the last block stays.
        const auto& p = taps[i];
        const auto published = syncedTime[i].load (std::memory_order_relaxed);
        if (published == 0 || ! isOn (p.sync->load()) || isOn (p.bypass->load())
            || noteOf (published) != noteIndex (p.syncFactor->load()))
            continue;

        auto* parameter = p.timeParameter;
        const auto normalised = parameter->convertTo0to1 (timeOf (published));
        if (parameter->convertFrom0to1 (parameter->getValue()) != parameter->convertFrom0to1 (normalised))
            parameter->setValueNotifyingHost (normalised);
    }
}

void HolletAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    readTempo();
    if (timeParametersRestored.exchange (false))
        startFromTimeParameters();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);

    const int detected = orderDetector.detectOrder (buffer);
    const int usedChannels = juce::jmin ((detected + 1) * (detected + 1), numInputs, (maxOrder + 1) * (maxOrder + 1));
    currentOrder = (int) std::floor (std::sqrt ((float) usedChannels)) - 1;

    for (int c = numInputs; c < numOutputs; ++c)
        buffer.clear (c, 0, numSamples);

    const auto dry = juce::Decibels::decibelsToGain (dryGain->load(), -100.0f);
    const auto wet = juce::Decibels::decibelsToGain (wetGain->load(), -100.0f);

    if (delayLines.size() != numDelays)
    {
        // Not prepared: no taps to run.
        buffer.applyGain (dry);
        return;
    }

    if (numSamples == 0)
        return;

    // Blocks longer than the prepared size go through in pieces of that size.
    forEachChunk (buffer, preparedBlockSize, [&] (juce::AudioBuffer<float>& chunk) { processChunk (chunk, usedChannels, dry, wet); });
}

void HolletAudioProcessor::processChunk (juce::AudioBuffer<float>& chunk, int usedChannels, float dry, float wet)
{
    const int n = chunk.getNumSamples();
    const int order = currentOrder.load (std::memory_order_relaxed);

    tapBuffer.clear (0, n);
    wetBuffer.clear (0, n);

    for (int i = 0; i < numDelays; ++i)
    {
        if (isOn (taps[(size_t) i].bypass->load()))
            continue;

        setDelayTime (i);
        applyTapParameters (i, order);
        delayLines[i]->process (chunk, tapBuffer);
        // Outside the feedback loop: every repeat of a tap comes from the same direction.
        rotators[i]->process (tapBuffer, 0, n);

        for (int c = 0; c < usedChannels; ++c)
            wetBuffer.addFrom (c, 0, tapBuffer, c, 0, n);
    }

    for (int c = 0; c < chunk.getNumChannels(); ++c)
        chunk.applyGain (c, 0, n, dry);

    for (int c = 0; c < usedChannels; ++c)
        chunk.addFrom (c, 0, wetBuffer, c, 0, n, wet);
}

void HolletAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (parameters, destData);
}

void HolletAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (PluginState::restore (parameters, data, sizeInBytes))
    {
        // What the last blocks synchronised belongs to the state before.
        for (auto& published : syncedTime)
            published.store (0, std::memory_order_relaxed);
        timeParametersRestored = true;
    }
}

juce::AudioProcessorEditor* HolletAudioProcessor::createEditor()
{
    return new HolletAudioProcessorEditor (*this, parameters);
}
