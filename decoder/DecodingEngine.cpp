#include "DecodingEngine.h"

#include "BlockChunks.h"
#include "BufferSizing.h"
#include "DecodingSteps.h"
#include "HrtfSets.h"

#include <cfloat>
#include <cmath>

namespace
{
// Equal within a float's rounding: an absolute tolerance for values near zero,
// a relative one elsewhere.
bool nearlyEqual (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference < FLT_MIN || difference < FLT_EPSILON * juce::jmax (std::abs (a), std::abs (b));
}

void loadMono (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>&& filter, double sampleRate)
{
    convolution.loadImpulseResponse (std::move (filter), sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void processInPlace (juce::dsp::Convolution& convolution, juce::AudioBuffer<float>& buffer, int channel, int numSamples) noexcept
{
    juce::dsp::AudioBlock<float> block (buffer);
    auto channelBlock = block.getSingleChannelBlock ((size_t) channel).getSubBlock (0, (size_t) numSamples);
    convolution.process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
}

// The sign of the right ear's filter for an ACN channel: the right ear is the
// left ear mirrored, under which harmonics of negative index m change sign.
constexpr float mirrorSign (int channel) noexcept
{
    int degree = 0;
    while ((degree + 1) * (degree + 1) <= channel)
        ++degree;
    return channel - degree * (degree + 1) < 0 ? -1.0f : 1.0f;
}

// Both ears from the four first-order channels, summed in channel order:
// left W + Y + Z + X, right W - Y + Z + X (Y's harmonic has m = -1).
void mixFirstOrder (const float* __restrict w, const float* __restrict y, const float* __restrict z,
                    const float* __restrict x, float* __restrict left, float* __restrict right, int n) noexcept
{
    static_assert (mirrorSign (0) > 0.0f && mirrorSign (1) < 0.0f && mirrorSign (2) > 0.0f && mirrorSign (3) > 0.0f);
    for (int i = 0; i < n; ++i)
    {
        left[i] = ((w[i] + y[i]) + z[i]) + x[i];
        right[i] = ((w[i] - y[i]) + z[i]) + x[i];
    }
}

// The cardioid pair: left 0.5 (W + Y), facing +90 degrees; right 0.5 (W - Y).
void mixCardioids (const float* __restrict w, const float* __restrict y, float* __restrict left, float* __restrict right,
                   int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto halfW = w[i] * 0.5f, halfY = y[i] * 0.5f;
        left[i] = halfW + halfY;
        right[i] = halfW - halfY;
    }
}

// Whether a method reads a channel of the scene.
bool reads (DecodingMethod method, int channel) noexcept
{
    switch (method)
    {
        case DecodingMethod::cardioid: return channel <= 1; // W and Y
        case DecodingMethod::uhjIir:
        case DecodingMethod::uhjFir: return channel != 2;   // W, Y and X
        case DecodingMethod::binaural: return true;
    }
    return true;
}
} // namespace

DecodingEngine::DecodingEngine (int binauralOrder)
{
    for (int k = 0; k < numAmbiChannels; ++k)
    {
        uhjDelayConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
        uhjPhaseConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
    }
    // Uniform partitions, no added latency: of JUCE's settings the fastest for
    // the binaural filters at large and small blocks alike (bench/decoder).
    for (int i = 0; i < (binauralOrder + 1) * (binauralOrder + 1); ++i)
        binauralConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
}

DecodingEngine::~DecodingEngine() = default;

void DecodingEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    preparedBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);
    numInputChannels = (int) spec.numChannels;
    const juce::dsp::ProcessSpec mono { spec.sampleRate, (juce::uint32) preparedBlockSize, 1 };

    // The kernels are the same at every rate. Handed over at the current rate
    // they are never resampled, so the FIR network delays by exactly its
    // reported latency at any rate. Loading before preparing puts them in
    // place for the first block.
    const auto delayKernel = HrtfSets::readUhjKernel (false, spec.sampleRate);
    const auto phaseKernel = HrtfSets::readUhjKernel (true, spec.sampleRate);
    for (int k = 0; k < numAmbiChannels; ++k)
    {
        loadMono (*uhjDelayConvolutions.getUnchecked (k), juce::AudioBuffer<float> (delayKernel), spec.sampleRate);
        loadMono (*uhjPhaseConvolutions.getUnchecked (k), juce::AudioBuffer<float> (phaseKernel), spec.sampleRate);
        uhjDelayConvolutions.getUnchecked (k)->prepare (mono);
        uhjPhaseConvolutions.getUnchecked (k)->prepare (mono);
    }

    takePendingFilters();
    const auto numBinaural = juce::jmin (numInputChannels, binauralConvolutions.size());
    for (int i = 0; i < numBinaural; ++i)
        binauralConvolutions.getUnchecked (i)->prepare (mono);

    setSizeAndWriteZeros (ambiBuffer, binauralConvolutions.size(), preparedBlockSize);
    setSizeAndWriteZeros (ambiBufferCopy, numAmbiChannels, preparedBlockSize);
    setSizeAndWriteZeros (bypassDelay, numAmbiChannels, largestLatency + 1);

    gainStartsAtTarget = true;

    // Audio from before the preparation rings on in no filter or convolution.
    reset();
}

void DecodingEngine::reset() noexcept
{
    uhjIirNetwork.reset();
    resetConvolutions();
}

void DecodingEngine::resetConvolutions() noexcept
{
    const auto numBinaural = juce::jmin (numInputChannels, binauralConvolutions.size());
    for (int i = 0; i < numBinaural; ++i)
        binauralConvolutions.getUnchecked (i)->reset();

    for (int k = 0; k < numAmbiChannels; ++k)
    {
        uhjDelayConvolutions.getUnchecked (k)->reset();
        uhjPhaseConvolutions.getUnchecked (k)->reset();
    }

    bypassDelay.clear();
    bypassWriteIndex = 0;
}

//==============================================================================
void DecodingEngine::process (juce::AudioBuffer<float>& buffer, const DecodingSettings& settings) noexcept
{
    takePendingFilters();

    if (preparedBlockSize <= 0)
    {
        buffer.clear();
        return;
    }
    runBypassDelay (buffer, 0, 0);
    forEachChunk (buffer, preparedBlockSize, [this, &settings] (juce::AudioBuffer<float>& chunk) { processChunk (chunk, settings); });
}

void DecodingEngine::processBypassed (juce::AudioBuffer<float>& buffer, DecodingMethod method, int numChannels) noexcept
{
    if (preparedBlockSize <= 0)
    {
        buffer.clear();
        return;
    }

    const auto passed = juce::jlimit (0, buffer.getNumChannels(), numChannels);
    runBypassDelay (buffer, passed, latencyOf (method));
    for (int ch = passed; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

void DecodingEngine::runBypassDelay (juce::AudioBuffer<float>& buffer, int numDelayed, int delaySamples) noexcept
{
    const auto length = bypassDelay.getNumSamples();
    const auto n = buffer.getNumSamples();
    if (length == 0 || n <= 0)
        return;

    const auto delay = juce::jlimit (0, length - 1, delaySamples);
    const auto channels = juce::jmin (buffer.getNumChannels(), bypassDelay.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* line = bypassDelay.getWritePointer (ch);
        auto* data = buffer.getWritePointer (ch);
        auto write = bypassWriteIndex;
        auto read = write >= delay ? write - delay : write - delay + length;

        // Written before it is read: with no delay a sample comes straight back.
        for (int i = 0; i < n; ++i)
        {
            line[write] = data[i];
            if (ch < numDelayed)
                data[i] = line[read];
            write = write + 1 == length ? 0 : write + 1;
            read = read + 1 == length ? 0 : read + 1;
        }
    }
    bypassWriteIndex = (int) (((juce::int64) bypassWriteIndex + n) % length);
}

void DecodingEngine::processChunk (juce::AudioBuffer<float>& buffer, const DecodingSettings& settings) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto method = settings.method;
    const auto channels = juce::jlimit (0, ambiBuffer.getNumChannels(), juce::jmin (settings.numChannels, buffer.getNumChannels()));

    if (n > 0)
    {
        // A NaN or infinity would stay in a convolution's or an all-pass
        // filter's state for good: the copies replace them by silence. Only
        // the channels the method reads are copied; only the FIR network reads
        // the second copy (W and X).
        for (int ch = 0; ch < ambiBuffer.getNumChannels(); ++ch)
        {
            if (! reads (method, ch))
                continue;
            if (ch < channels)
                DecodingSteps::copyFinite (ambiBuffer.getWritePointer (ch), buffer.getReadPointer (ch), n);
            else
                ambiBuffer.clear (ch, 0, n);
        }

        if (method == DecodingMethod::uhjFir)
        {
            for (int ch : { 0, 3 })
            {
                if (ch < channels)
                    DecodingSteps::copyFinite (ambiBufferCopy.getWritePointer (ch), buffer.getReadPointer (ch), n);
                else
                    ambiBufferCopy.clear (ch, 0, n);
            }
        }
    }

    if (buffer.getNumChannels() >= 2 && n > 0)
    {
        // Every method writes the whole of channels 0 and 1.
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, n);

        switch (method)
        {
            case DecodingMethod::cardioid: decodeCardioid (buffer, n); break;
            case DecodingMethod::uhjIir: decodeUhjIir (buffer, n); break;
            case DecodingMethod::uhjFir: decodeUhjFir (buffer, n); break;
            case DecodingMethod::binaural: decodeBinaural (buffer, n, channels); break;
        }
    }
    else
    {
        buffer.clear();
    }

    applyOutputGain (buffer, settings.gainDb);
}

void DecodingEngine::decodeCardioid (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    mixCardioids (ambiBuffer.getReadPointer (0), ambiBuffer.getReadPointer (1), buffer.getWritePointer (0), buffer.getWritePointer (1), n);
}

void DecodingEngine::decodeUhjIir (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    uhjIirNetwork.process (ambiBuffer.getReadPointer (0), ambiBuffer.getReadPointer (1), ambiBuffer.getReadPointer (3),
                           buffer.getWritePointer (0), buffer.getWritePointer (1), n);
}

void DecodingEngine::decodeUhjFir (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    for (int ch : { 0, 1, 3 })
    {
        processInPlace (*uhjDelayConvolutions.getUnchecked (ch), ambiBuffer, ch, n);

        // Y has no quadrature path.
        if (ch != 1)
            processInPlace (*uhjPhaseConvolutions.getUnchecked (ch), ambiBufferCopy, ch, n);
    }

    mixUhj (buffer, n);
}

void DecodingEngine::mixUhj (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // The in-phase paths were convolved in ambiBuffer, the quadrature paths in ambiBufferCopy.
    const auto* pw = ambiBuffer.getReadPointer (0);
    const auto* py = ambiBuffer.getReadPointer (1);
    const auto* px = ambiBuffer.getReadPointer (3);
    const auto* qw = ambiBufferCopy.getReadPointer (0);
    const auto* qx = ambiBufferCopy.getReadPointer (3);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < n; ++i)
        DecodingSteps::mixUhj (pw[i], py[i], px[i], qw[i], qx[i], left[i], right[i]);
}

void DecodingEngine::decodeBinaural (juce::AudioBuffer<float>& buffer, int n, int numChannels) noexcept
{
    const auto numFilters = juce::jmin (numChannels, binauralConvolutions.size());
    for (int ch = 0; ch < numFilters; ++ch)
        processInPlace (*binauralConvolutions.getUnchecked (ch), ambiBuffer, ch, n);

    if (numFilters == 0)
    {
        buffer.clear (0, 0, n);
        buffer.clear (1, 0, n);
        return;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto* const* convolved = ambiBuffer.getArrayOfReadPointers();

    // The first-order channels in one pass, summed in channel order; any
    // others one pass each.
    auto mixed = 1;
    if (numFilters >= numAmbiChannels)
    {
        mixFirstOrder (convolved[0], convolved[1], convolved[2], convolved[3], left, right, n);
        mixed = numAmbiChannels;
    }
    else
    {
        juce::FloatVectorOperations::copy (left, convolved[0], n);
        juce::FloatVectorOperations::copy (right, convolved[0], n);
    }

    for (int ch = mixed; ch < numFilters; ++ch)
    {
        juce::FloatVectorOperations::add (left, convolved[ch], n);
        if (mirrorSign (ch) < 0.0f)
            juce::FloatVectorOperations::subtract (right, convolved[ch], n);
        else
            juce::FloatVectorOperations::add (right, convolved[ch], n);
    }
}

void DecodingEngine::applyOutputGain (juce::AudioBuffer<float>& buffer, float gainDb) noexcept
{
    const auto gain = juce::Decibels::decibelsToGain (gainDb);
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
void DecodingEngine::loadBinauralFilters (BinauralFilters filters)
{
    auto load = std::make_unique<FilterLoad>();
    load->filters = std::move (filters);

    const juce::ScopedLock sl (filterLoadLock);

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

void DecodingEngine::takePendingFilters() noexcept
{
    auto* load = pendingFilterLoad.exchange (nullptr);
    if (load == nullptr)
        return;

    // Loading on the thread that processes is what the convolution requires;
    // moving the buffer in is wait-free, and the new filter is built on the
    // convolutions' loader thread and cross-faded in.
    auto& filters = load->filters.filters;
    const auto count = juce::jmin ((int) filters.size(), binauralConvolutions.size());
    for (int i = 0; i < count; ++i)
        if (auto& filter = filters[(size_t) i]; filter.has_value())
            loadMono (*binauralConvolutions.getUnchecked (i), std::move (*filter), load->filters.sampleRate);

    load->taken.store (true);
}
