#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "ChoiceFloatParameter.h"
#include "DecoderStateKeys.h"
#include "HrtfSets.h"
#include "LumoMonitorIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"

#include <cxxabi.h>

#include <cfloat>
#include <cmath>

namespace
{
constexpr int uhjLatency = 128;
constexpr int numAmbiChannels = 4;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    juce::StringArray methods;
    for (auto m : { DecodingMethod::cardioid, DecodingMethod::uhjIir, DecodingMethod::uhjFir, DecodingMethod::binaural })
        methods.add (MorvaneAudioProcessor::methodToText ((float) m, 0));
    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { "method", 0 }, "Conversion Method", methods,
                                                        (int) DecodingMethod::binaural));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "gain_dB", 0 }, "Gain", juce::NormalisableRange<float> (-60.0f, 24.0f, 0.1f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB")));
    return layout;
}

// Equal within a float's rounding: an absolute tolerance for values near zero,
// a relative one elsewhere.
bool nearlyEqual (float a, float b)
{
    const auto difference = std::abs (a - b);
    return difference < FLT_MIN || difference < FLT_EPSILON * juce::jmax (std::abs (a), std::abs (b));
}

juce::dsp::ProcessContextReplacing<float> channelContext (juce::dsp::AudioBlock<float>& block)
{
    return juce::dsp::ProcessContextReplacing<float> (block);
}
} // namespace

MorvaneAudioProcessor::MorvaneAudioProcessor()
    : SuiteAudioProcessor (identity::LumoMonitor, BusesProperties()
                          .withInput ("1st Order Input", juce::AudioChannelSet::ambisonic (1), true)
                          .withOutput ("Stereo Output", juce::AudioChannelSet::stereo(), true)),
      Thread ("SofaProcess"),
      parameters (*this, nullptr, identity::LumoMonitor.stateType(), createParameterLayout())
{
    methodParam = parameters.getRawParameterValue ("method");
    gainParam = parameters.getRawParameterValue ("gain_dB");

    parameters.state.setProperty (DecoderStateKeys::defaultHRTF, true, nullptr);
    parameters.state.setProperty (DecoderStateKeys::customHRTFPath, "", nullptr);
    parameters.state.setProperty (DecoderStateKeys::currentHRTF, defaultHRTFName, nullptr);

    binauralEngine = std::make_unique<BinauralEngine>();
    binauralEngine->shouldStop = [this] { return threadShouldExit(); };
    binauralEngine->initialiseEngine (nullptr);

    for (int k = 0; k < numAmbiChannels; ++k)
    {
        uhjDelayConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
        uhjPhaseConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
    }
    // Uniform partitions, no added latency: of JUCE's settings the fastest for
    // the binaural filters at large and small blocks alike (bench/decoder).
    for (int i = 0; i < (order + 1) * (order + 1); ++i)
        binauralConvolutions.add (new juce::dsp::Convolution (convolutionLoader));

    // Last: its callbacks may run on the message thread at once.
    messageThreadWriter.start (20);
}

MorvaneAudioProcessor::~MorvaneAudioProcessor()
{
    messageThreadWriter.close();

    // The conversion checks for the exit request between its steps, each of
    // them short (the resampling goes a few measurements at a time, and files
    // with rates it would never finish are refused), so the wait is bounded.
    stopThread (sofaStopTimeoutMs);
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
    PluginState::write (parameters, destData);
}

void MorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (PluginState::restore (parameters, data, sizeInBytes))
        gainStartsAtTarget = true;
}

//==============================================================================
void MorvaneAudioProcessor::requestLatencyFor (DecodingMethod method)
{
    requestedLatency = method == DecodingMethod::uhjFir ? uhjLatency : 0;
    if (juce::MessageManager::existsAndIsCurrentThread())
        setLatencySamples (requestedLatency);
}

void MorvaneAudioProcessor::applyRequestedLatency()
{
    const auto latency = requestedLatency.load();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void MorvaneAudioProcessor::reset()
{
    // A host may reset from its audio thread.
    const auto method = decodingMethodFromValue (methodParam->load());
    currentMethod = method;
    latencyMethod = method;
    requestLatencyFor (method);

    const auto numBinaural = juce::jmin (getTotalNumInputChannels(), binauralConvolutions.size());
    for (int i = 0; i < numBinaural; ++i)
        binauralConvolutions.getUnchecked (i)->reset();

    for (int k = 0; k < numAmbiChannels; ++k)
    {
        uhjDelayConvolutions.getUnchecked (k)->reset();
        uhjPhaseConvolutions.getUnchecked (k)->reset();
    }
}

void MorvaneAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const juce::ScopedLock sl (filterLoadLock);

    sampleRate = newSampleRate;
    sampleRateSupported = HrtfSets::isSupportedRate (newSampleRate);
    preparedBlockSize = juce::jmax (1, maximumBlockSize);
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) preparedBlockSize, 1 };

    // Audio from before the preparation does not ring on in the UHJ network.
    uhjIirNetwork.reset();

    // The kernels are the same at every rate. Handed over at the current rate
    // they are never resampled, so the FIR network delays by exactly its
    // reported latency at any rate. Loading before preparing puts them in
    // place for the first block.
    const auto delayKernel = HrtfSets::readUhjKernel (false, newSampleRate);
    const auto phaseKernel = HrtfSets::readUhjKernel (true, newSampleRate);
    for (int k = 0; k < numAmbiChannels; ++k)
    {
        uhjDelayConvolutions.getUnchecked (k)->loadImpulseResponse (juce::AudioBuffer<float> (delayKernel), newSampleRate,
                                                                   juce::dsp::Convolution::Stereo::no,
                                                                   juce::dsp::Convolution::Trim::no,
                                                                   juce::dsp::Convolution::Normalise::no);
        uhjPhaseConvolutions.getUnchecked (k)->loadImpulseResponse (juce::AudioBuffer<float> (phaseKernel), newSampleRate,
                                                                   juce::dsp::Convolution::Stereo::no,
                                                                   juce::dsp::Convolution::Trim::no,
                                                                   juce::dsp::Convolution::Normalise::no);
        uhjDelayConvolutions.getUnchecked (k)->prepare (spec);
        uhjPhaseConvolutions.getUnchecked (k)->prepare (spec);
    }

    loadSHHRTF (parameters.state.getProperty (DecoderStateKeys::currentHRTF).toString());
    takePendingFilterLoad();
    const auto numBinaural = juce::jmin (getTotalNumInputChannels(), binauralConvolutions.size());
    for (int i = 0; i < numBinaural; ++i)
        binauralConvolutions.getUnchecked (i)->prepare (spec);

    ambiBuffer.setSize ((order + 1) * (order + 1), preparedBlockSize);
    ambiBufferCopy.setSize (numAmbiChannels, preparedBlockSize);
    inPhaseBuffer.setSize (numAmbiChannels, preparedBlockSize);
    quadratureBuffer.setSize (numAmbiChannels, preparedBlockSize);

    gainStartsAtTarget = true;
    reset();

    // Not the audio thread: the latency can be reported from here.
    setLatencySamples (requestedLatency);
}

//==============================================================================
void MorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    takePendingFilterLoad();

    if (preparedBlockSize <= 0)
    {
        buffer.clear();
        return;
    }
    // A host may hand over more than it announced: work through it in prepared-size pieces.
    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& chunk) { processChunk (chunk); });
}

void MorvaneAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    const auto method = decodingMethodFromValue (methodParam->load());
    currentMethod = method;
    if (method != latencyMethod)
    {
        requestedLatency = method == DecodingMethod::uhjFir ? uhjLatency : 0;
        latencyMethod = method;
    }

    currentOrder = 1;
    auto channels = numAmbiChannels;
    if (method == DecodingMethod::binaural)
    {
        const auto orderChannels = (currentOrder + 1) * (currentOrder + 1);
        channels = juce::jmin (numInputs, orderChannels);
        currentOrder = (int) std::floor (std::sqrt ((double) channels)) - 1;
    }
    channels = juce::jlimit (0, ambiBuffer.getNumChannels(), juce::jmin (channels, numInputs));

    if (n > 0)
    {
        for (int ch = 0; ch < ambiBuffer.getNumChannels(); ++ch)
        {
            if (ch < channels)
                DecodingSteps::copyFinite (ambiBuffer.getWritePointer (ch), buffer.getReadPointer (ch), n);
            else
                ambiBuffer.clear (ch, 0, n);
        }
    }

    ambiBufferCopy.clear();
    if (n > 0)
        for (int ch = 0; ch < juce::jmin (numAmbiChannels, numInputs); ++ch)
            DecodingSteps::copyFinite (ambiBufferCopy.getWritePointer (ch), buffer.getReadPointer (ch), n);

    buffer.clear();

    if (buffer.getNumChannels() >= 2 && n > 0)
    {
        switch (method)
        {
            case DecodingMethod::cardioid: decodeCardioid (buffer, n); break;
            case DecodingMethod::uhjIir: decodeUhjIir (buffer, n); break;
            case DecodingMethod::uhjFir: decodeUhjFir (buffer, n); break;
            case DecodingMethod::binaural: decodeBinaural (buffer, n, channels); break;
        }
    }

    applyOutputGain (buffer);
}

void MorvaneAudioProcessor::decodeCardioid (juce::AudioBuffer<float>& buffer, int n)
{
    buffer.addFrom (0, 0, ambiBuffer, 0, 0, n, 0.5f);
    buffer.addFrom (1, 0, ambiBuffer, 0, 0, n, 0.5f);
    buffer.addFrom (0, 0, ambiBuffer, 1, 0, n, 0.5f);
    buffer.addFrom (1, 0, ambiBuffer, 1, 0, n, -0.5f);
}

void MorvaneAudioProcessor::decodeUhjIir (juce::AudioBuffer<float>& buffer, int n)
{
    uhjIirNetwork.process (ambiBuffer.getReadPointer (0), ambiBuffer.getReadPointer (1), ambiBuffer.getReadPointer (3),
                           buffer.getWritePointer (0), buffer.getWritePointer (1), n);
}

void MorvaneAudioProcessor::decodeUhjFir (juce::AudioBuffer<float>& buffer, int n)
{
    juce::dsp::AudioBlock<float> direct (ambiBuffer), copy (ambiBufferCopy);
    for (int ch : { 0, 1, 3 })
    {
        auto block = direct.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
        uhjDelayConvolutions.getUnchecked (ch)->process (channelContext (block));
        inPhaseBuffer.copyFrom (ch, 0, ambiBuffer, ch, 0, n);

        if (ch == 1)
            continue;

        auto quadrature = copy.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
        uhjPhaseConvolutions.getUnchecked (ch)->process (channelContext (quadrature));
        quadratureBuffer.copyFrom (ch, 0, ambiBufferCopy, ch, 0, n);
    }

    mixUhj (buffer, n);
}

void MorvaneAudioProcessor::mixUhj (juce::AudioBuffer<float>& buffer, int n)
{
    const auto* pw = inPhaseBuffer.getReadPointer (0);
    const auto* py = inPhaseBuffer.getReadPointer (1);
    const auto* px = inPhaseBuffer.getReadPointer (3);
    const auto* qw = quadratureBuffer.getReadPointer (0);
    const auto* qx = quadratureBuffer.getReadPointer (3);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < n; ++i)
        DecodingSteps::mixUhj (pw[i], py[i], px[i], qw[i], qx[i], left[i], right[i]);
}

void MorvaneAudioProcessor::decodeBinaural (juce::AudioBuffer<float>& buffer, int n, int numChannels)
{
    juce::dsp::AudioBlock<float> direct (ambiBuffer);
    const auto numFilters = juce::jmin (numChannels, binauralConvolutions.size());
    for (int ch = 0; ch < numFilters; ++ch)
    {
        auto block = direct.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
        binauralConvolutions.getUnchecked (ch)->process (channelContext (block));

        // The right ear is the left ear mirrored: harmonics of negative index m change sign.
        const auto degree = (int) std::floor (std::sqrt ((double) ch));
        const auto index = ch - degree * (degree + 1);
        buffer.addFrom (0, 0, ambiBuffer, ch, 0, n);
        buffer.addFrom (1, 0, ambiBuffer, ch, 0, n, index < 0 ? -1.0f : 1.0f);
    }
}

void MorvaneAudioProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer)
{
    const auto gain = juce::Decibels::decibelsToGain (gainParam->load());
    const auto n = buffer.getNumSamples();
    if (gainStartsAtTarget.exchange (false))
        previousGain = gain;

    if (gain == previousGain)
    {
        buffer.applyGain (gain);
        return;
    }

    if (! buffer.hasBeenCleared())
    {
        if (nearlyEqual (previousGain, gain) || n == 0)
        {
            buffer.applyGain (previousGain);
        }
        else
        {
            const auto step = (gain - previousGain) / (float) n;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                auto* data = buffer.getWritePointer (ch);
                for (int i = 0; i < n; ++i)
                    data[i] *= previousGain + (float) i * step;
            }
        }
    }
    previousGain = gain;
}

//==============================================================================
void MorvaneAudioProcessor::loadSHHRTF (const juce::String& hrtfName)
{
    const juce::ScopedLock sl (filterLoadLock);

    const auto rate = sampleRate.load();
    const auto numFilters = binauralConvolutions.size();
    const auto filterOrder = currentOrder.load();

    auto load = std::make_unique<FilterLoad>();
    load->sampleRate = rate;
    load->filters.resize ((size_t) numFilters);

    const auto setFilter = [&load] (int index, juce::AudioBuffer<float>&& filter)
    {
        if (juce::isPositiveAndBelow (index, (int) load->filters.size()))
            load->filters[(size_t) index] = std::move (filter);
    };

    if (! sampleRateSupported.load())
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
        hrtfAvailable = filters.has_value();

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

    publishFilterLoad (std::move (load));
}

void MorvaneAudioProcessor::publishFilterLoad (std::unique_ptr<FilterLoad> load)
{
    // A load the audio thread has not taken can no longer be taken once
    // reclaimed here; loads it has taken are done with. Both are freed here,
    // off the audio thread.
    auto* reclaimed = pendingFilterLoad.exchange (nullptr);
    publishedFilterLoads.erase (std::remove_if (publishedFilterLoads.begin(), publishedFilterLoads.end(),
                                                [reclaimed] (const std::unique_ptr<FilterLoad>& l)
                                                { return l.get() == reclaimed || l->taken.load(); }),
                                publishedFilterLoads.end());

    pendingFilterLoad.store (load.get());
    publishedFilterLoads.push_back (std::move (load));
}

void MorvaneAudioProcessor::takePendingFilterLoad() noexcept
{
    auto* load = pendingFilterLoad.exchange (nullptr);
    if (load == nullptr)
        return;

    // Loading on the thread that processes is what the convolution requires;
    // moving the buffer in is wait-free, and the new filter is built on the
    // convolutions' loader thread and cross-faded in.
    const auto count = juce::jmin ((int) load->filters.size(), binauralConvolutions.size());
    for (int i = 0; i < count; ++i)
    {
        auto& filter = load->filters[(size_t) i];
        if (filter.has_value())
            binauralConvolutions.getUnchecked (i)->loadImpulseResponse (std::move (*filter), load->sampleRate,
                                                                       juce::dsp::Convolution::Stereo::no,
                                                                       juce::dsp::Convolution::Trim::no,
                                                                       juce::dsp::Convolution::Normalise::no);
    }
    load->taken.store (true);
}

//==============================================================================
void MorvaneAudioProcessor::requestSofaConversion (const juce::File& file)
{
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

void MorvaneAudioProcessor::stopSofaWorkerIfIdle()
{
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
        {
            const juce::ScopedLock sl (sofaFileLock);
            convertedPath = file.getFullPathName();
        }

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
    catch (abi::__forced_unwind&)
    {
        throw; // the thread is being ended by force: it must unwind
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

void MorvaneAudioProcessor::writeConvertedPath()
{
    std::optional<juce::String> path;
    {
        const juce::ScopedLock sl (sofaFileLock);
        path.swap (convertedPath);
    }
    if (path.has_value())
        parameters.state.setProperty (DecoderStateKeys::customHRTFPath, *path, nullptr);
}
