#include "PluginProcessor.h"

#include "ChoiceFloatParameter.h"
#include "DecoderStateKeys.h"
#include "FloatParameter.h"
#include "HrtfSets.h"
#include "LumoMonitorIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "ThreadRules.h"

#include <cmath>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    juce::StringArray methods;
    for (auto m : { DecodingMethod::cardioid, DecodingMethod::uhjIir, DecodingMethod::uhjFir, DecodingMethod::binaural })
        methods.add (MorvaneAudioProcessor::methodToText ((float) m, 0));
    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { DecoderParameterIDs::method, 0 }, "Conversion Method",
                                                        methods, (int) DecodingMethod::binaural));
    layout.add (std::make_unique<FloatParameter> (
        juce::ParameterID { DecoderParameterIDs::gain, 0 }, "Gain", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB")));
    return layout;
}

// Set while this thread restores a state, which reports the latency itself
// once the parameters are in: not from their listeners, under the parameter
// state's locks. Read only while no block can run: the first touch of a
// loaded module's thread-local storage on a thread may allocate.
thread_local bool restoringState = false;
} // namespace

MorvaneAudioProcessor::MorvaneAudioProcessor()
    : SuiteAudioProcessor (identity::LumoMonitor, BusesProperties()
                          .withInput ("1st Order Input", juce::AudioChannelSet::ambisonic (1), true)
                          .withOutput ("Stereo Output", juce::AudioChannelSet::stereo(), true)),
      Thread ("SofaProcess"),
      parameters (*this, nullptr, identity::LumoMonitor.stateType(), createParameterLayout())
{
    methodParam = parameters.getRawParameterValue (DecoderParameterIDs::method);
    gainParam = parameters.getRawParameterValue (DecoderParameterIDs::gain);
    parameters.addParameterListener (DecoderParameterIDs::method, this);

    properties.set (DecoderStateKeys::defaultHRTF, true);
    properties.set (DecoderStateKeys::customHRTFPath, "");
    properties.set (DecoderStateKeys::currentHRTF, defaultHRTFName);

    binauralEngine = std::make_unique<BinauralEngine>();
    binauralEngine->shouldStop = [this] { return threadShouldExit(); };
    binauralEngine->initialiseEngine (nullptr);

    // Last: its callbacks may run on the message thread at once.
    messageThreadWriter.start (20);
}

MorvaneAudioProcessor::~MorvaneAudioProcessor()
{
    latencyReports.close();
    messageThreadWriter.close();
    parameters.removeParameterListener (DecoderParameterIDs::method, this);

    // Waited for, never ended by force: a killed worker would go on over the
    // freed processor, or abort the host as it unwinds. The conversion checks
    // the exit request between short steps, so the wait is short.
    stopThread (-1);
}

juce::String MorvaneAudioProcessor::methodToText (float value, int)
{
    // Cut toward zero; a value beyond the four methods has no text.
    if (! (value > -1.0f && value < 4.0f))
        return {};

    switch (decodingMethodFromValue (value))
    {
        case DecodingMethod::cardioid: return "Stereo Decode";
        case DecodingMethod::uhjIir: return "UHJ Super Stereo (IIR)";
        case DecodingMethod::uhjFir: return "UHJ Super Stereo (FIR)";
        case DecodingMethod::binaural: return "Binaural";
    }
    return {};
}

bool MorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (input != juce::AudioChannelSet::ambisonic (1))
        return false;
    if (output == juce::AudioChannelSet::stereo())
        return true;

    const juce::PluginHostType host;
    return (host.isCubase() || host.isNuendo()) && output == input;
}

juce::AudioProcessorEditor* MorvaneAudioProcessor::createEditor()
{
    return new MorvaneAudioProcessorEditor (*this, parameters);
}

//==============================================================================
void MorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    properties.write (parameters, destData);
}

void MorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = PluginState::read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return;

    {
        const juce::ScopedValueSetter<bool> restoring (restoringState, true);
        properties.restore (parameters, tree);
    }
    decoding.skipNextGainRamp();

    // Hosts restore into running instances (a preset, undo, A/B) and may not
    // prepare again: the set a preparation would load is loaded now, as the
    // HRTF panel loads one. Read here, off the audio thread, whose
    // convolutions then cross-fade to it; before the first preparation there
    // is no rate to load at, and that preparation loads it.
    {
        const juce::ScopedLock sl (hrtfLoadLock);
        const auto name = properties.get (DecoderStateKeys::currentHRTF).toString();
        if (preparedForHrtf && name != loadedHrtfName)
            loadHrtfSet (name);
    }

    // Never the audio thread: a host that asks next (before activating, say)
    // reads the restored method's latency.
    reportLatency();
}

void MorvaneAudioProcessor::setCurrentMethod (DecodingMethod method)
{
    LUMO_MESSAGE_THREAD_ONLY;
    editorReadings.currentMethod = method;
}

//==============================================================================
void MorvaneAudioProcessor::reportLatency()
{
    // The message-thread writer and a host's thread may report at once: each
    // looks again after its own report, so the last word is the parameter's.
    const auto latencyNow = [this] { return DecodingEngine::latencyOf (decodingMethodFromValue (methodParam->load())); };
    for (auto latency = latencyNow(); latency != getLatencySamples(); latency = latencyNow())
        setLatencySamples (latency);
}

void MorvaneAudioProcessor::parameterChanged (const juce::String&, float)
{
    // A host reads the latency between setting up and activating, before any
    // preparation; while blocks may run, this may be the audio thread.
    if (! blocksMayRun.load() && ! restoringState)
        reportLatency();
}

void MorvaneAudioProcessor::reset()
{
    // A host may reset from its audio thread.
    editorReadings.currentMethod = decodingMethodFromValue (methodParam->load());
    decoding.resetConvolutions();
    if (! blocksMayRun.load() || juce::MessageManager::existsAndIsCurrentThread())
        reportLatency();
}

void MorvaneAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    blocksMayRun = true;
    {
        const juce::ScopedLock sl (hrtfLoadLock);

        editorReadings.sampleRate = newSampleRate;
        editorReadings.sampleRateSupported = HrtfSets::isSupportedRate (newSampleRate);

        // Handed over before the decoding is prepared, the filters are in
        // place for the first block.
        loadHrtfSet (properties.get (DecoderStateKeys::currentHRTF).toString());
        preparedForHrtf = true;
        decoding.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), (juce::uint32) getTotalNumInputChannels() });
    }

    reset();

    // Not the audio thread, and outside the lock: reporting calls the host.
    reportLatency();
    latencyReports.open();
}

void MorvaneAudioProcessor::releaseResources()
{
    // The writer stops first, and a report of its under way ends. What it
    // has not reported yet is reported here, on the host's own call, before
    // a host sets up again and reads it; after this only host calls report,
    // so nothing of ours reaches a host tearing its side down.
    latencyReports.close();
    blocksMayRun = false;
    reportLatency();
}

//==============================================================================
DecodingMethod MorvaneAudioProcessor::methodOfBlock() noexcept
{
    const auto method = decodingMethodFromValue (methodParam->load());
    editorReadings.currentMethod = method;
    return method;
}

void MorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The framework's own passes the input on at once: a host that delays the
    // other tracks by the reported latency would hear this one early.
    const auto method = methodOfBlock();
    decoding.processBypassed (buffer, method, juce::jmin (getTotalNumInputChannels(), getTotalNumOutputChannels()));
}

void MorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto method = methodOfBlock();

    // The binaural method reads one filter per channel of the order in use,
    // the others the four first-order channels.
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    auto& currentOrder = editorReadings.currentOrder;
    currentOrder = 1;
    auto channels = DecodingEngine::numAmbiChannels;
    if (method == DecodingMethod::binaural)
    {
        channels = juce::jmin (numInputs, (currentOrder + 1) * (currentOrder + 1));
        currentOrder = (int) std::floor (std::sqrt ((double) channels)) - 1;
    }

    decoding.process (buffer, { method, gainParam->load(), juce::jmin (channels, numInputs) });
}

//==============================================================================
void MorvaneAudioProcessor::loadSHHRTF (const juce::String& hrtfName)
{
    LUMO_MESSAGE_THREAD_ONLY;
    const juce::ScopedLock sl (hrtfLoadLock);
    loadHrtfSet (hrtfName);
}

void MorvaneAudioProcessor::loadHrtfSet (const juce::String& hrtfName)
{
    const auto rate = editorReadings.sampleRate.load();
    const auto filterOrder = editorReadings.currentOrder.load();

    BinauralFilters load;
    load.sampleRate = rate;
    load.filters.resize ((size_t) decoding.getNumBinauralFilters());

    const auto setFilter = [&load] (int index, juce::AudioBuffer<float>&& filter)
    {
        if (juce::isPositiveAndBelow (index, (int) load.filters.size()))
            load.filters[(size_t) index] = std::move (filter);
    };

    if (! editorReadings.sampleRateSupported.load())
    {
        // No filters at this rate: W passes to both ears, the rest is silent.
        for (int i = 0; i < (order + 1) * (order + 1); ++i)
        {
            juce::AudioBuffer<float> impulse (1, 1);
            impulse.setSample (0, 0, i == 0 ? 1.0f : 0.0f);
            setFilter (i, std::move (impulse));
        }
    }
    else
    {
        // A set serves an order only with exactly one filter per channel of it.
        const auto intRate = (int) rate;
        const auto channels = (filterOrder + 1) * (filterOrder + 1);
        auto filters = hrtfName == defaultHRTFName
                           ? HrtfSets::readBuiltInFilters (intRate, filterOrder, channels)
                           : HrtfSets::readFilterFile (HrtfSets::userFilterFile (hrtfName, filterOrder, intRate), channels);
        editorReadings.hrtfAvailable = filters.has_value();

        if (filters)
        {
            for (int i = 0; i < filters->getNumChannels(); ++i)
            {
                juce::AudioBuffer<float> single (1, filters->getNumSamples());
                single.copyFrom (0, 0, *filters, i, 0, filters->getNumSamples());
                setFilter (i, std::move (single));
            }
        }
        else
        {
            for (int i = 0; i < channels; ++i)
            {
                juce::AudioBuffer<float> silence (1, 10);
                silence.clear();
                setFilter (i, std::move (silence));
            }
        }
    }

    decoding.loadBinauralFilters (std::move (load));
    loadedHrtfName = hrtfName;
}

//==============================================================================
void MorvaneAudioProcessor::requestSofaConversion (const juce::File& file)
{
    LUMO_MESSAGE_THREAD_ONLY;
    {
        const juce::ScopedLock sl (sofaFileLock);
        sofaFile = file;
    }
    sofaStatus = -1;
    ++sofaRequests;
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::highest);
    notify();
}

juce::File MorvaneAudioProcessor::getSofaFile() const
{
    const juce::ScopedLock sl (sofaFileLock);
    return sofaFile;
}

void MorvaneAudioProcessor::clearSofaFinished() noexcept
{
    LUMO_MESSAGE_THREAD_ONLY;
    sofaProgress.fetch_and (~finishedFlag);
}

void MorvaneAudioProcessor::stopSofaWorkerIfIdle()
{
    LUMO_MESSAGE_THREAD_ONLY;
    if (! isSofaRequestPending() && ! isSofaProcessing())
        stopThread (-1);
}

void MorvaneAudioProcessor::run()
{
    while (! threadShouldExit())
    {
        // Requests are counted rather than flagged, so that one made while a
        // conversion runs is converted next instead of being lost.
        const auto requests = sofaRequests.load();
        if (requests == sofaRequestsTaken.load())
        {
            wait (-1);
            continue;
        }

        sofaProgress.store (processingFlag);
        sofaRequestsTaken.store (requests);
        const auto file = getSofaFile();
        const auto result = processSOFA (file);
        sofaStatus = result;
        if (result == 0)
            properties.set (DecoderStateKeys::customHRTFPath, file.getFullPathName());

        // Processing ends and finishing begins in one store.
        sofaProgress.store (finishedFlag);
    }
}

int MorvaneAudioProcessor::processSOFA (const juce::File& sofaFileToConvert)
{
    SofaConversion::Outcome outcome;
    try
    {
        outcome = SofaConversion::convert (*binauralEngine, sofaFileToConvert, [this] { return threadShouldExit(); });
    }
    catch (...)
    {
        // Out of memory on a huge file, for instance: the conversion fails, the worker lives on.
        outcome.failure = SofaConversion::Failure::unreadableFile;
    }

    const juce::ScopedLock sl (sofaFileLock);
    sofaOutcome = outcome;
    return outcome.status();
}

SofaConversion::Outcome MorvaneAudioProcessor::getSofaOutcome() const
{
    const juce::ScopedLock sl (sofaFileLock);
    return sofaOutcome;
}
