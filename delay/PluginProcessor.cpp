/*
 * Runs the delay for the host. It declares the parameters, caches their atomic values, and on each
 * block turns them, with the host tempo, into DelayEngine settings. A tap's time is either its
 * time parameter or, when synchronised, its note value at the host tempo; effectiveTime holds the
 * result for each tap. Synchronised times are packed into syncedTime, and publishSyncedTimes
 * writes them back to the time parameters on the message thread through timeWrites. prepareToPlay
 * sizes the engine and the order detector, and setStateInformation flags restored times for the
 * next block.
 */
#include "PluginProcessor.h"

#include "ChoiceFloatParameter.h"
#include "FloatParameter.h"
#include "LumoDelayIdentity.h"
#include "NoteValues.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "ThreadRules.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr int syncPublishIntervalMs = 33;
constexpr float orderDetectionPeriodMs = 100.0f;

std::unique_ptr<FloatParameter> floatParameter (const juce::String& id, const juce::String& name,
                                                juce::NormalisableRange<float> range, float defaultValue,
                                                const juce::String& label)
{
    return std::make_unique<FloatParameter> (juce::ParameterID { id, 1 }, name, range, defaultValue,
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
    // Truncates, so a factor of 4.7 selects 4; values past either end clamp to 0 or 19.
    return std::isnan (factor) ? NoteValues::defaultIndex : (int) juce::jlimit (0.0f, (float) (NoteValues::count - 1), factor);
}

// A synchronised time and its note value in one atomic word, so that the
// message thread never pairs a time with another note value; never 0.
std::uint64_t packSyncedTime (float ms, int note)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &ms, sizeof (bits));
    // The note is stored one higher in the high word, so even note 0 with 0 ms packs to non-zero;
    // e.g. note 4 gives 5 << 32 plus the time's bits. This leaves 0 free to mean nothing
    // published.
    return ((std::uint64_t) (note + 1) << 32) | bits;
}

// Undoes the + 1; the empty value 0 gives -1, which matches no note.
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
    using DelayParameterIDs::Tap;
    // Pointers to the parameters' atomic values, read on each block.
    dryGain = parameters.getRawParameterValue (DelayParameterIDs::dryGain);
    wetGain = parameters.getRawParameterValue (DelayParameterIDs::wetGain);

    for (int i = 0; i < numDelays; ++i)
    {
        const auto raw = [this, i] (Tap parameter) {
            return parameters.getRawParameterValue (DelayParameterIDs::forTap (i, parameter));
        };
        auto& tap = taps[(size_t) i];
        tap.time = raw (Tap::time);
        tap.syncFactor = raw (Tap::syncFactor);
        tap.sync = raw (Tap::sync);
        tap.gain = raw (Tap::gain);
        tap.feedback = raw (Tap::feedback);
        tap.yaw = raw (Tap::yaw);
        tap.pitch = raw (Tap::pitch);
        tap.roll = raw (Tap::roll);
        tap.bypass = raw (Tap::bypass);
        // The parameter object itself, which publishSyncedTimes writes.
        tap.timeParameter = parameters.getParameter (DelayParameterIDs::forTap (i, Tap::time));

        // The held time starts from the parameter; a syncedTime of 0 means nothing is published
        // yet.
        effectiveTime[(size_t) i] = tap.time->load();
        syncedTime[(size_t) i] = 0;
    }

    // Last, once everything the callback reads exists.
    syncedTimePublisher.start (syncPublishIntervalMs);
}

HolletAudioProcessor::~HolletAudioProcessor()
{
    timeWrites.close();
    syncedTimePublisher.close();
}

juce::AudioProcessorValueTreeState::ParameterLayout HolletAudioProcessor::createParameterLayout()
{
    using DelayParameterIDs::Tap;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParameter (DelayParameterIDs::dryGain, "Dry gain", { -60.0f, 12.0f, 0.1f }, 0.0f, "dB"),
                floatParameter (DelayParameterIDs::wetGain, "Wet gain", { -60.0f, 12.0f, 0.1f }, 0.0f, "dB"));

    for (int i = 0; i < numDelays; ++i)
    {
        const juce::String n (i + 1);
        const auto id = [i] (Tap parameter) { return DelayParameterIDs::forTap (i, parameter); };
        const auto angle = [&] (Tap parameter, const char* what) {
            return floatParameter (id (parameter), "Delay " + n + " " + what, { -180.0f, 180.0f, 1.0f }, 0.0f, "deg");
        };

        // Skew 0.4 gives short times more of the control's travel; the step is 0.5 ms.
        layout.add (floatParameter (id (Tap::time), "Delay " + n + " time", { 0.0f, maxDelayMs, 0.5f, 0.4f }, 50.0f, "ms"),
                    choiceParameter (id (Tap::syncFactor), "Delay " + n + " sync factor", NoteValues::names(),
                                     NoteValues::defaultIndex, "beat"),
                    choiceParameter (id (Tap::sync), "Sync " + n, { "Off", "On" }, 0),
                    floatParameter (id (Tap::gain), "Delay " + n + " gain", { -60.0f, 6.0f, 0.1f }, -6.0f, "dB"),
                    floatParameter (id (Tap::feedback), "Delay " + n + " feedback", { -60.0f, 0.0f, 0.1f }, -60.0f, "dB"),
                    angle (Tap::yaw, "yaw"),
                    angle (Tap::pitch, "pitch"),
                    angle (Tap::roll, "roll"),
                    // A new instance has only its first tap active.
                    choiceParameter (id (Tap::bypass), "Delay " + n + " bypass", { "Active", "Bypassed" }, i == 0 ? 0 : 1));
    }

    return layout;
}

void HolletAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // At least one sample, so a host reporting 0 still gets buffers to work in.
    const auto largestBlock = juce::jmax (1, maximumBlockSize);
    // Always numChannels channels, whatever the host's bus layout.
    engine.prepare ({ sampleRate, (juce::uint32) largestBlock, (juce::uint32) DelayEngine::numChannels });
    orderDetector.prepare (sampleRate, largestBlock, orderDetectionPeriodMs);

    // The times are read from the parameters right here, so a restore flagged before prepare needs
    // no second read.
    timeParametersRestored = false;
    startFromTimeParameters();
    // Applies every tap with the held times and empties the lines; writes to the time parameters
    // open only afterwards.
    reset();

    timeWrites.open();
}

void HolletAudioProcessor::releaseResources()
{
    // First: the host tears its side down after this returns.
    timeWrites.close();
}

void HolletAudioProcessor::reset()
{
    // The order detected by the last processed block.
    const int order = editorReadings.currentOrder.load();

    for (int i = 0; i < numDelays; ++i)
    {
        setDelayTime (i);
        engine.applyTap (i, readTap (i), order);
    }

    // After applyTap, so each rotation is rebuilt from its new angles with no ramp.
    engine.reset();
}

DelayEngine::Tap HolletAudioProcessor::readTap (int tap) const noexcept
{
    const auto i = (size_t) tap;
    const auto& p = taps[i];

    DelayEngine::Tap t;
    // The held time, not the parameter: for a synchronised tap the two differ. active stays false
    // here; processBlock sets it.
    t.timeMs = effectiveTime[i];
    t.gainDb = p.gain->load();
    t.feedbackDb = p.feedback->load();
    t.yaw = p.yaw->load();
    t.pitch = p.pitch->load();
    t.roll = p.roll->load();
    return t;
}

void HolletAudioProcessor::startFromTimeParameters()
{
    for (size_t i = 0; i < taps.size(); ++i)
        effectiveTime[i] = limitedTime (taps[i].time->load(), effectiveTime[i]);
}

void HolletAudioProcessor::readTempo()
{
    // 0 means no usable tempo: no play head, no position, no bpm, or a value that is not finite or
    // not positive.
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
            // Capped so the float stays finite. E.g. 1/8 (index 4) at 120 bpm gives 0.125 × 60000
            // / 120 = 62.5 ms; 8 beats at 30 bpm gives 16000 ms, which is held at 10000.
            const auto bpm = (float) juce::jmin (hostBpm, 1.0e30);
            t = limitedTime (NoteValues::beats[(size_t) k] * 60000.0f / bpm, t);
        }

        effectiveTime[i] = t;
        // Published even when held for lack of a tempo, paired with the note in force.
        syncedTime[i].store (packSyncedTime (t, k), std::memory_order_relaxed);
        return;
    }

    // An unsynchronised tap follows its time parameter, clamped to 0 to 10000 ms.
    effectiveTime[i] = limitedTime (p.time->load(), effectiveTime[i]);
}

void HolletAudioProcessor::publishSyncedTimes()
{
    LUMO_MESSAGE_THREAD_ONLY;

    // The audio side keeps the exact synchronised time; the parameter shows it
    // at its own step. Comparing at that step writes each change once, even
    // for a time the step cannot hold. A time refused while the processor is
    // released stays published for the turn after the next prepare.
    for (size_t i = 0; i < taps.size(); ++i)
    {
        // Only for a tap that is synchronised to that note and running now: a
        // time the user typed or a restore set after the last block stays.
        const auto& p = taps[i];
        const auto published = syncedTime[i].load (std::memory_order_relaxed);
        // 0 means nothing has been published since the last restore. A bypassed tap or a changed
        // note keeps its parameter as it is.
        if (published == 0 || ! isOn (p.sync->load()) || isOn (p.bypass->load())
            || noteOf (published) != noteIndex (p.syncFactor->load()))
            continue;

        auto* parameter = p.timeParameter;
        const auto normalised = parameter->convertTo0to1 (timeOf (published));
        // Both sides pass through the parameter's range and snap to its 0.5 ms step. E.g. 1/12 at
        // 120 bpm is 41.67 ms, which becomes 41.5 ms on both sides, so it is written only once.
        if (parameter->convertFrom0to1 (parameter->getValue()) != parameter->convertFrom0to1 (normalised))
            if (! timeWrites.write ([&] { parameter->setValueNotifyingHost (normalised); }))
                return;
    }
}

void HolletAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    readTempo();
    // exchange clears the flag in the same step, so each restore is taken in once.
    if (timeParametersRestored.exchange (false))
        startFromTimeParameters();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int numInputs = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);

    const int detected = orderDetector.detectOrder (buffer);
    const int usedChannels = juce::jmin ((detected + 1) * (detected + 1), numInputs, DelayEngine::numChannels);
    // Turns a channel count back into an order. E.g. order 1 detected on a two-channel input gives
    // min(4, 2, 4) = 2 channels and floor(sqrt 2) - 1 = 0; no inputs give -1.
    const int order = (int) std::floor (std::sqrt ((float) usedChannels)) - 1;
    // Read by the editor's timer and by reset.
    editorReadings.currentOrder = order;

    // Output channels with no matching input are zeroed before the engine runs.
    for (int c = numInputs; c < numOutputs; ++c)
        buffer.clear (c, 0, numSamples);

    DelayEngine::Settings settings;
    settings.order = order;
    // At or below -100 dB the gain is 0.
    settings.dryGain = juce::Decibels::decibelsToGain (dryGain->load(), -100.0f);
    settings.wetGain = juce::Decibels::decibelsToGain (wetGain->load(), -100.0f);

    // A bypassed tap's time stays as it was, synchronised or not; so does
    // every tap's in a block without samples.
    for (int i = 0; i < numDelays && numSamples > 0; ++i)
    {
        if (isOn (taps[(size_t) i].bypass->load()))
            continue;

        setDelayTime (i);
        auto& tap = settings.taps[(size_t) i];
        tap = readTap (i);
        tap.active = true;
    }

    // Taps left inactive in settings are not processed.
    engine.process (buffer, settings);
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
        // The next block reads every tap's time again from the restored parameters.
        timeParametersRestored = true;
    }
}

juce::AudioProcessorEditor* HolletAudioProcessor::createEditor()
{
    return new HolletAudioProcessorEditor (*this, getValueTreeState());
}
