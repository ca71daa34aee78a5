/*
 * Runs the de-esser one block piece at a time, in a fixed order. It replaces non-finite input with
 * 0 and refreshes the band edges and compressor settings. A virtual microphone then mixes the
 * scene's channels into one detector signal, which is high-passed at the lower edge and low-passed
 * at the upper. The compressor turns that signal into per-sample gains, which the crossover
 * applies to its middle band. Cached edges, cached steering and the two meters carry over between
 * blocks, so prepare() must run before process(), and prepare() ends in reset(), which primes the
 * microphone.
 */
#include "DeesserEngine.h"

#include "AmbisonicsBase.h"
#include "BlockChunks.h"
#include "BufferSizing.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Equal within a float's rounding: the smallest normal float absolutely, 2^-23 relatively.
bool approximatelyEqual (float a, float b) noexcept
{
    // Example: 1.0 and the next float above it differ by 2^-23 times the larger, so they count as
    // equal.
    const auto difference = std::abs (a - b);
    return difference <= FLT_MIN || difference <= 1.1920929e-7f * std::max (std::abs (a), std::abs (b));
}

// NaN and infinities become 0, so that none reaches a filter, the detector or
// the compressor. The test sets bit 31 for an exponent of all ones and runs
// as plain integer vector code.
void replaceNonFinite (float* data, int numSamples) noexcept
{
    std::uint32_t flags = 0;
    for (int k = 0; k < numSamples; ++k)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + k, sizeof (bits));
        // Adding one exponent step carries into bit 31 only for an all-ones exponent: 0x7f800000 +
        // 0x00800000 = 0x80000000, while the largest finite exponent gives 0x7f800000.
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }

    // The common all-finite block costs one branch-free pass; the second, per-sample pass runs
    // only when some value was NaN or infinite.
    if ((flags & 0x80000000u) == 0)
        return;

    for (int k = 0; k < numSamples; ++k)
        if (! std::isfinite (data[k]))
            data[k] = 0.0f;
}

// dest += source * gain, the gain going linearly from g0 (first sample) towards
// g1 (reached one sample after the end).
void addWithRamp (float* dest, const float* source, int numSamples, float g0, float g1) noexcept
{
    // Equal ends need no ramp; a gain within FLT_MIN of 0 adds nothing and skips the pass.
    if (approximatelyEqual (g0, g1))
    {
        if (std::abs (g0) > FLT_MIN)
            juce::FloatVectorOperations::addWithMultiply (dest, source, g0, numSamples);
        return;
    }

    // Example: g0 = 0, g1 = 1 over 4 samples gives 0, 0.25, 0.5 and 0.75, so the next block can
    // start exactly at g1.
    const auto step = (g1 - g0) / (float) numSamples;
    for (int k = 0; k < numSamples; ++k)
        dest[k] += (g0 + (float) k * step) * source[k];
}

float meanSquareRoot (const float* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    // Four running sums, so that the additions do not wait on each other.
    double sums[4] {};
    int k = 0;
    for (; k + 4 <= numSamples; k += 4)
        for (int j = 0; j < 4; ++j)
            sums[j] += (double) data[k + j] * (double) data[k + j];
    for (; k < numSamples; ++k)
        sums[0] += (double) data[k] * (double) data[k];

    // The leftover samples went into sums[0]; the sums add in double before the division and
    // square root.
    return (float) std::sqrt ((sums[0] + sums[1] + sums[2] + sums[3]) / (double) numSamples);
}

// Channel 0 gives 0, channels 1 to 3 give 1, and channels 4 to 8 give 2.
int degreeOf (int channel) { return (int) std::floor (std::sqrt ((double) channel)); }

// Order 1 gives 4 channels.
int channelsOfOrder (int order) { return (order + 1) * (order + 1); }

// A placeholder section until reset() computes the real ones.
juce::dsp::IIR::Coefficients<float>::Ptr identitySection()
{
    return new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}
} // namespace

DeesserEngine::DeesserEngine()
    : detectorLowPass (identitySection()), detectorHighPass (identitySection())
{
}

DeesserEngine::BandEdges DeesserEngine::bandEdges (float centre, float widthOctaves, double sampleRate)
{
    // c is 2^(width/2). Example: centre 5000 Hz and width 1 give c ≈ 1.414, so the edges are about
    // 3536 and 7071 Hz.
    const auto c = std::pow (1.4142135f, widthOctaves);
    BandEdges result { centre / c, std::min (20000.0f, centre * c) };

    // At or above Nyquist the sections turn unstable.
    if (sampleRate > 0.0)
    {
        result.upper = std::min (result.upper, (float) (0.45 * sampleRate));
        // Example at 44100 Hz with centre 30000 and width 1: upper is capped to 19845, lower would
        // be 21213, so it becomes 19845 / 2 ≈ 9922, one width below.
        if (! (result.lower < result.upper))
            result.lower = result.upper / (c * c);
    }
    return result;
}

//==============================================================================
void DeesserEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    maximumBlockSize = (int) spec.maximumBlockSize;

    // The buffer is resized only when its shape changes.
    if (detectorBuffer.getNumChannels() != 1 || detectorBuffer.getNumSamples() != maximumBlockSize)
        setSizeAndWriteZeros (detectorBuffer, 1, maximumBlockSize);

    // From 0, so that the sections are computed again for this rate even when
    // the edges in Hz have not moved.
    lowerEdge = upperEdge = 0.0f;
    edgesComputed = false;

    crossover.prepare ({ sampleRate, spec.maximumBlockSize, (juce::uint32) numChannels });

    // 1024 samples at 44.1 kHz, scaled to keep the same time: 48 kHz gives 1115 samples.
    const auto glide = (int) std::nearbyint (sampleRate * 1024.0 / 44100.0);
    for (auto* filter : { &detectorLowPass, &detectorHighPass })
        filter->glideLength = std::max (1, glide);

    compressor.prepare ({ sampleRate, spec.maximumBlockSize, 1 });
    // A one-pole meter stepped once per block with a 0.25 s time constant. Example: 512 samples at
    // 48 kHz give about 0.042.
    meterCoefficient = 1.0f - std::exp (-4.0f * (float) maximumBlockSize / (float) sampleRate);
    meterGains.assign ((size_t) maximumBlockSize, 0.0f);

    reset();
}

void DeesserEngine::reset()
{
    // The sections are computed before the filters are cleared, so the cleared filters start from
    // the current edges.
    compressor.reset();
    detectorBuffer.clear();
    setCompressorParameters();
    updateFilterParameters();
    primeMicrophone();

    crossover.setActiveChannels (channelsOfOrder (currentOrder));
    detectorLowPass.reset();
    detectorHighPass.reset();

    std::fill (meterGains.begin(), meterGains.end(), 0.0f);
}

void DeesserEngine::updateFilterParameters() noexcept
{
    // Before prepare() the edges stay 0, so the first call after prepare() computes them.
    if (sampleRate <= 0.0)
        return;

    // The power in bandEdges runs only when centre or width changed.
    if (! edgesComputed || settings.centre != edgesCentre || settings.width != edgesWidth)
    {
        edges = bandEdges (settings.centre, settings.width, sampleRate);
        edgesCentre = settings.centre;
        edgesWidth = settings.width;
        edgesComputed = true;
    }

    if (lowerEdge != edges.lower)
    {
        const auto sections = BandSplitter::sectionsAt (edges.lower, sampleRate);
        crossover.setLowerEdge (sections);
        *detectorHighPass.coefficients = sections.highPass;
        lowerEdge = edges.lower;
    }

    if (upperEdge != edges.upper)
    {
        const auto sections = BandSplitter::sectionsAt (edges.upper, sampleRate);
        crossover.setUpperEdge (sections);
        *detectorLowPass.coefficients = sections.lowPass;
        upperEdge = edges.upper;
    }
}

void DeesserEngine::setCompressorParameters() noexcept
{
    compressor.setThreshold (settings.threshold);
    compressor.setRatio (settings.ratio);
    compressor.setAttackTime (settings.attack);
    compressor.setReleaseTime (settings.release);
}

//==============================================================================
void DeesserEngine::primeMicrophone()
{
    // Example: order 1 with focus 50 gives a fractional order of 0.5, rounded up to m = 1.
    const auto x = (float) currentOrder * settings.focus / 100.0f;
    const auto m = (int) std::ceil (x);

    auto& gains = mic.previousChannelGains;
    AmbisonicsBase::ambiChannelsN3D (settings.azimuth, settings.elevation, m, gains);
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] *= std::sqrt ((float) (2 * degreeOf ((int) i) + 1));

    mic.updateWeights (x);
    const auto norm = mic.normalisationWeight (mic.weights);
    // Only the first channelsOfOrder(m) gains are divided, the ones the microphone uses.
    for (size_t i = 0; i < gains.size() && i < (size_t) channelsOfOrder (m); ++i)
        gains[i] /= norm;

    // The first block after priming steers again, ramping from these primed gains instead of from
    // silence.
    microphoneSteered = false;
}

void DeesserEngine::updateMicrophone (const juce::AudioBuffer<float>& input, int numInputs, int numSamples)
{
    const auto x = (float) currentOrder * (settings.focus / 100.0f);

    // Unmoved since the last block: the gains stay as they ended it.
    if (microphoneSteered && x == steeredFractionalOrder && settings.azimuth == steeredAzimuth && settings.elevation == steeredElevation)
    {
        // Equal start and end gains make the mix constant over the block.
        mixDetector (input, numInputs, numSamples, detectorGains, detectorGains);
        return;
    }

    mic.updateWeights (x);

    const auto m = (int) std::ceil (x);
    AmbisonicsBase::ambiChannelsN3D (settings.azimuth, settings.elevation, m, mic.channelGains);
    // Newly added entries start at 0.
    mic.previousChannelGains.resize (mic.channelGains.size(), 0.0f);

    const auto norm = mic.normalisationWeight (mic.weights);
    // At least the omnidirectional channel, at most the scene's four.
    const auto used = std::min (numChannels, std::max (1, channelsOfOrder (m)));
    for (int i = 0; i < used; ++i)
        mic.channelGains[(size_t) i] = mic.channelGains[(size_t) i] / norm * std::sqrt ((float) (2 * degreeOf (i) + 1));

    float fromGains[numChannels] {};
    std::fill (std::begin (detectorGains), std::end (detectorGains), 0.0f);
    for (int i = 0; i < used; ++i)
    {
        const auto n = (size_t) degreeOf (i);
        // Start gains come from the previous weights and channel gains, so the ramp begins where
        // the last block ended.
        fromGains[i] = mic.previousWeights[n] * mic.previousChannelGains[(size_t) i];
        detectorGains[i] = mic.weights[n] * mic.channelGains[(size_t) i];
    }
    mixDetector (input, numInputs, numSamples, fromGains, detectorGains);

    mic.previousChannelGains = mic.channelGains;
    microphoneSteered = true;
    steeredFractionalOrder = x;
    steeredAzimuth = settings.azimuth;
    steeredElevation = settings.elevation;
}

void DeesserEngine::mixDetector (const juce::AudioBuffer<float>& input, int numInputs, int numSamples, const float* fromGains,
                                 const float* toGains) noexcept
{
    auto* detector = detectorBuffer.getWritePointer (0);
    // The detector is cleared first because every channel is added into it.
    juce::FloatVectorOperations::clear (detector, numSamples);

    // Channels the microphone does not use have a gain of 0 and add nothing.
    for (int i = 0; i < numChannels && i < numInputs; ++i)
        addWithRamp (detector, input.getReadPointer (i), numSamples, fromGains[i], toGains[i]);
}

float DeesserEngine::detectorGain (int channel) const
{
    // Channels outside the steered gains read 0.
    if (channel < 0 || (size_t) channel >= mic.channelGains.size())
        return 0.0f;
    const auto n = (size_t) degreeOf (channel);
    return n < mic.weights.size() ? mic.weights[n] * mic.channelGains[(size_t) channel] : 0.0f;
}

//==============================================================================
void DeesserEngine::process (juce::AudioBuffer<float>& buffer, int numInputChannels, int order) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    // Nothing is sized before prepare: the buffer passes unchanged.
    if (maximumBlockSize <= 0)
        return;

    // forEachChunk cuts longer buffers into pieces the prepared buffers can hold.
    forEachChunk (buffer, maximumBlockSize,
                  [&] (juce::AudioBuffer<float>& piece) { processPiece (piece, numInputChannels, order); });
}

void DeesserEngine::processPiece (juce::AudioBuffer<float>& piece, int numInputChannels, int order) noexcept
{
    const auto numSamples = piece.getNumSamples();

    // No samples: every filter and detector state stays as it is, the meters decay.
    if (numSamples <= 0)
    {
        bandLevel = (1.0f - meterCoefficient) * bandLevel;
        gainLevel = (1.0f - meterCoefficient) * gainLevel;
        return;
    }

    // Clamped to the channels the buffer actually has.
    const auto numInputs = juce::jlimit (0, piece.getNumChannels(), numInputChannels);
    for (int c = 0; c < numInputs; ++c)
        replaceNonFinite (piece.getWritePointer (c), numSamples);

    updateFilterParameters();
    setCompressorParameters();

    // A scene can deliver fewer inputs than its order's channel count.
    const auto activeChannels = std::min (numInputs, channelsOfOrder (order));
    // The crossover is cleared only on an order change, since its state belongs to the old scene.
    if (order != currentOrder)
    {
        currentOrder = order;
        crossover.setActiveChannels (activeChannels);
    }

    updateMicrophone (piece, numInputs, numSamples);

    auto detector = juce::dsp::AudioBlock<float> (detectorBuffer).getSubBlock (0, (size_t) numSamples);
    const juce::dsp::ProcessContextReplacing<float> detectorContext (detector);
    // High-pass at the lower edge, then low-pass at the upper, in place on the detector buffer.
    MonoSmoothIIR<float>::processInSeries (detectorHighPass, detectorLowPass, detectorContext);

    const auto* detectorSignal = detectorBuffer.getReadPointer (0);
    bandLevel = meterCoefficient * meanSquareRoot (detectorSignal, numSamples) + (1.0f - meterCoefficient) * bandLevel;

    // The gains are copied for the meter because the crossover reads the compressor's own buffer
    // afterwards.
    compressor.computeGains (detectorSignal, meterGains.data(), numSamples);
    gainLevel = meterCoefficient * meanSquareRoot (meterGains.data(), numSamples) + (1.0f - meterCoefficient) * gainLevel;

    // With monitor on, only the treated middle band is output.
    crossover.process (piece, numInputs, activeChannels, compressor.getGains(), settings.monitor);
}
