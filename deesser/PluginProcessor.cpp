#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "AmbisonicsBase.h"
#include "LumoDeesserIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
struct ParameterDefaults
{
    static constexpr float azimuth = 0.0f, elevation = 0.0f, focus = 0.0f, centre = 5000.0f, width = 1.0f,
                           threshold = -25.0f, ratio = 4.0f, attack = 40.0f, release = 40.0f;
};

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float start, float end,
                                                           float step, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                        juce::NormalisableRange<float> (start, end, step), defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

// The two second-order Linkwitz-Riley sections at one edge, as b0, b1, b2, a0, a1, a2.
struct CrossoverSections
{
    std::array<float, 6> lowPass, highPass;
};

CrossoverSections linkwitzRiley (double edge, double sampleRate)
{
    const auto k = std::tan (3.141592653589793 * edge / sampleRate);
    const auto k2 = k * k;
    const auto w = k2 + 2.0 * k + 1.0;
    const auto a1 = (float) (2.0 * (k2 - 1.0) / w);
    const auto a2 = (float) ((k2 - 2.0 * k + 1.0) / w);

    return { { (float) (k2 / w), (float) (2.0 * k2 / w), (float) (k2 / w), 1.0f, a1, a2 },
             { (float) (1.0 / w), (float) (-2.0 / w), (float) (1.0 / w), 1.0f, a1, a2 } };
}

// Equal within a float's rounding: the smallest normal float absolutely, 2^-23 relatively.
bool approximatelyEqual (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= FLT_MIN || difference <= 1.1920929e-7f * std::max (std::abs (a), std::abs (b));
}

// A view of the first numSamples samples of a buffer's first numChannels
// channels; no allocation for the few channels used here.
juce::AudioBuffer<float> firstSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), numChannels, numSamples);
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
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }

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
    if (approximatelyEqual (g0, g1))
    {
        if (std::abs (g0) > FLT_MIN)
            juce::FloatVectorOperations::addWithMultiply (dest, source, g0, numSamples);
        return;
    }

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

    return (float) std::sqrt ((sums[0] + sums[1] + sums[2] + sums[3]) / (double) numSamples);
}

int degreeOf (int channel) { return (int) std::floor (std::sqrt ((double) channel)); }

int channelsOfOrder (int order) { return (order + 1) * (order + 1); }
} // namespace

PexadeesserAudioProcessor::PexadeesserAudioProcessor()
    : SuiteAudioProcessor (identity::LumoDeesser),
      parameters (*this, nullptr, identity::LumoDeesser.stateType(), createParameterLayout())
{
    virtualMicAzimuth = parameters.getRawParameterValue ("virtualMicAzimuth");
    virtualMicElevation = parameters.getRawParameterValue ("virtualMicElevation");
    virtualMicFocus = parameters.getRawParameterValue ("virtualMicFocus");
    bandCentre = parameters.getRawParameterValue ("bandCentre");
    bandWidth = parameters.getRawParameterValue ("bandWidth");
    threshold = parameters.getRawParameterValue ("threshold");
    ratio = parameters.getRawParameterValue ("ratio");
    attackTime = parameters.getRawParameterValue ("attackTime");
    releaseTime = parameters.getRawParameterValue ("releaseTime");
    monitorBand = parameters.getRawParameterValue ("monitorBand");

    for (auto* filter : { &lowBandLowPass, &midBandHighPass, &upperLowPass, &upperHighPass })
        *filter = std::make_unique<MultiSmoothIIR<float>>();

    // A placeholder section until reset() computes the real ones.
    for (auto* filter : { &detectorLowPass, &detectorHighPass })
        *filter = std::make_unique<MonoSmoothIIR<float>> (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f));
}

PexadeesserAudioProcessor::~PexadeesserAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout PexadeesserAudioProcessor::createParameterLayout()
{
    using D = ParameterDefaults;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter ("virtualMicAzimuth", "Virtual Mic Azimuth", -180.0f, 180.0f, 0.1f, D::azimuth, "deg"),
                floatParameter ("virtualMicElevation", "Virtual Mic Elevation", -90.0f, 90.0f, 0.1f, D::elevation, "deg"),
                floatParameter ("virtualMicFocus", "Virtual Mic Focus", 0.0f, 100.0f, 1.0f, D::focus, "%"),
                floatParameter ("bandCentre", "Band Centre Frequency", 1000.0f, 14000.0f, 1.0f, D::centre, "Hz"),
                floatParameter ("bandWidth", "Band Width", 0.1f, 3.0f, 0.1f, D::width, "Octaves"),
                floatParameter ("threshold", "Threshold", -90.0f, 0.0f, 0.1f, D::threshold, "dB"),
                floatParameter ("ratio", "Ratio", 1.0f, 20.0f, 0.1f, D::ratio, " : 1"),
                floatParameter ("attackTime", "Attack Time", 5.0f, 250.0f, 0.1f, D::attack, "ms"),
                floatParameter ("releaseTime", "Release Time", 5.0f, 250.0f, 0.1f, D::release, "ms"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "monitorBand", 0 }, "Monitor", false));
    return layout;
}

float PexadeesserAudioProcessor::readParameter (const std::atomic<float>* value, float fallback) const
{
    // A host may set a parameter to NaN; nothing downstream should see it.
    const auto v = value->load();
    return std::isfinite (v) ? v : fallback;
}

//==============================================================================
PexadeesserAudioProcessor::BandEdges PexadeesserAudioProcessor::bandEdges (float centre, float widthOctaves, double sampleRate)
{
    const auto c = std::pow (1.4142135f, widthOctaves);
    BandEdges edges { centre / c, std::min (20000.0f, centre * c) };

    // At or above Nyquist the sections turn unstable.
    if (sampleRate > 0.0)
    {
        edges.upper = std::min (edges.upper, (float) (0.45 * sampleRate));
        if (! (edges.lower < edges.upper))
            edges.lower = edges.upper / (c * c);
    }
    return edges;
}

PexadeesserAudioProcessor::BandEdges PexadeesserAudioProcessor::currentBandEdges() const
{
    return { lowerEdge.getCurrentValue(), upperEdge.getCurrentValue() };
}

void PexadeesserAudioProcessor::updateFilterParameters()
{
    if (preparedSampleRate <= 0.0)
        return;

    const auto edges = bandEdges (readParameter (bandCentre, ParameterDefaults::centre),
                                  readParameter (bandWidth, ParameterDefaults::width), preparedSampleRate);

    if (lowerEdge.getNextValue() != edges.lower)
    {
        const auto sections = linkwitzRiley (edges.lower, preparedSampleRate);
        *midBandHighPass->coefficients = sections.highPass;
        *detectorHighPass->coefficients = sections.highPass;
        *lowBandLowPass->coefficients = sections.lowPass;
        lowerEdge.setTargetValue (edges.lower);
    }

    if (upperEdge.getNextValue() != edges.upper)
    {
        const auto sections = linkwitzRiley (edges.upper, preparedSampleRate);
        *upperHighPass->coefficients = sections.highPass;
        *upperLowPass->coefficients = sections.lowPass;
        *detectorLowPass->coefficients = sections.lowPass;
        upperEdge.setTargetValue (edges.upper);
    }
}

void PexadeesserAudioProcessor::setCompressorParameters()
{
    compressor.setThreshold (readParameter (threshold, ParameterDefaults::threshold));
    compressor.setRatio (readParameter (ratio, ParameterDefaults::ratio));
    compressor.setAttackTime (readParameter (attackTime, ParameterDefaults::attack));
    compressor.setReleaseTime (readParameter (releaseTime, ParameterDefaults::release));
}

std::array<MultiSmoothIIR<float>*, 4> PexadeesserAudioProcessor::multichannelFilters() const
{
    return { lowBandLowPass.get(), midBandHighPass.get(), upperLowPass.get(), upperHighPass.get() };
}

void PexadeesserAudioProcessor::setActiveGroups (int activeChannels)
{
    // The upper pairs hold their second band from the group after the first
    // band's channels.
    const auto groups = (activeChannels + 3) / 4;
    const auto firstHalf = (preparedChannels + 3) / 4;
    for (auto* filter : { lowBandLowPass.get(), midBandHighPass.get() })
        filter->activeGroups = std::min ((int) filter->spec.numChannels, groups);
    for (auto* filter : { upperLowPass.get(), upperHighPass.get() })
        filter->activeGroups = std::min ((int) filter->spec.numChannels, firstHalf + groups);
}

void PexadeesserAudioProcessor::resetMultichannelFilters()
{
    for (auto* filter : multichannelFilters())
        filter->reset();
}

//==============================================================================
void PexadeesserAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto channels = channelsOfOrder (maxOrder);
    const auto maxBlock = std::max (0, samplesPerBlock);

    if (detectorBuffer.getNumChannels() != 1 || detectorBuffer.getNumSamples() != maxBlock)
        detectorBuffer.setSize (1, maxBlock);
    if (lowBand.getNumChannels() != channels || lowBand.getNumSamples() != maxBlock)
        lowBand.setSize (channels, maxBlock);
    for (auto* pair : { &upperLowPassBuffer, &upperHighPassBuffer })
        if (pair->getNumChannels() != 2 * channels || pair->getNumSamples() != maxBlock)
            pair->setSize (2 * channels, maxBlock);

    // From 0, so that the sections are computed again for this rate even when
    // the edges in Hz have not moved.
    lowerEdge.reset (0);
    upperEdge.reset (0);
    lowerEdge.setCurrentAndTargetValue (0.0f);
    upperEdge.setCurrentAndTargetValue (0.0f);

    if (channels != preparedChannels || maxBlock != preparedBlockSize || sampleRate != preparedSampleRate)
    {
        preparedChannels = channels;
        preparedBlockSize = maxBlock;
        preparedSampleRate = sampleRate;

        for (auto* filter : { lowBandLowPass.get(), midBandHighPass.get() })
            filter->prepare ({ sampleRate, (juce::uint32) maxBlock, (juce::uint32) channels });
        for (auto* filter : { upperLowPass.get(), upperHighPass.get() })
            filter->prepare ({ sampleRate, (juce::uint32) maxBlock, (juce::uint32) (2 * channels) });
        setActiveGroups (channels);
        resetMultichannelFilters();

        const auto glide = (int) std::nearbyint (sampleRate * 1024.0 / 44100.0);
        for (auto* filter : { detectorLowPass.get(), detectorHighPass.get() })
        {
            filter->glideLength = std::max (1, glide);
            filter->reset();
        }
    }

    compressor.prepare (sampleRate, maxBlock);
    meterCoefficient = 1.0f - std::exp (-4.0f * (float) maxBlock / (float) sampleRate);
    orderDetector.prepare (sampleRate, maxBlock, 100.0f);
    meterGains.assign ((size_t) maxBlock, 0.0f);

    reset();
}

void PexadeesserAudioProcessor::primeMicrophone()
{
    const auto x = (float) currentOrder.load() * readParameter (virtualMicFocus, ParameterDefaults::focus) / 100.0f;
    const auto m = (int) std::ceil (x);

    auto& gains = mic.previousChannelGains;
    AmbisonicsBase::ambiChannelsN3D (readParameter (virtualMicAzimuth, ParameterDefaults::azimuth),
                                     readParameter (virtualMicElevation, ParameterDefaults::elevation), m, gains);
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] *= std::sqrt ((float) (2 * degreeOf ((int) i) + 1));

    mic.updateWeights (x);
    const auto norm = mic.normalisationWeight (mic.weights);
    for (size_t i = 0; i < gains.size() && i < (size_t) channelsOfOrder (m); ++i)
        gains[i] /= norm;
}

void PexadeesserAudioProcessor::reset()
{
    compressor.reset();
    detectorBuffer.clear();
    setCompressorParameters();
    updateFilterParameters();
    primeMicrophone();

    resetMultichannelFilters();
    detectorLowPass->reset();
    detectorHighPass->reset();

    setActiveGroups (channelsOfOrder (currentOrder.load()));
    std::fill (meterGains.begin(), meterGains.end(), 0.0f);
}

//==============================================================================
void PexadeesserAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Nothing is sized before prepareToPlay: the buffer passes unchanged.
    if (preparedBlockSize <= 0)
        return;

    // Longer blocks than prepared go through in prepared-size pieces; a block
    // of no samples still counts, so that the meters decay.
    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& chunk) { processChunk (chunk, 0, chunk.getNumSamples()); });
}

void PexadeesserAudioProcessor::updateMicrophone (const juce::AudioBuffer<float>& input, int numInputs, int numSamples)
{
    const auto x = (float) currentOrder.load() * (readParameter (virtualMicFocus, ParameterDefaults::focus) / 100.0f);
    mic.updateWeights (x);

    const auto m = (int) std::ceil (x);
    AmbisonicsBase::ambiChannelsN3D (readParameter (virtualMicAzimuth, ParameterDefaults::azimuth),
                                     readParameter (virtualMicElevation, ParameterDefaults::elevation), m, mic.channelGains);
    mic.previousChannelGains.resize (mic.channelGains.size(), 0.0f);

    const auto norm = mic.normalisationWeight (mic.weights);
    const auto used = std::max (1, channelsOfOrder (m));
    for (int i = 0; i < used; ++i)
        mic.channelGains[(size_t) i] = mic.channelGains[(size_t) i] / norm * std::sqrt ((float) (2 * degreeOf (i) + 1));

    detectorBuffer.clear();
    auto* detector = detectorBuffer.getWritePointer (0);
    for (int i = 0; i < used && i < numInputs; ++i)
    {
        const auto n = (size_t) degreeOf (i);
        const auto g0 = mic.previousWeights[n] * mic.previousChannelGains[(size_t) i];
        const auto g1 = mic.weights[n] * mic.channelGains[(size_t) i];
        addWithRamp (detector, input.getReadPointer (i), numSamples, g0, g1);
    }

    mic.previousChannelGains = mic.channelGains;
}

void PexadeesserAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    // No samples: every filter and detector state stays as it is, the meters decay.
    if (numSamples <= 0)
    {
        bandLevel = (1.0f - meterCoefficient) * bandLevel.load();
        gainLevel = (1.0f - meterCoefficient) * gainLevel.load();
        return;
    }

    const auto numChannels = buffer.getNumChannels();
    const auto numIns = std::min (getTotalNumInputChannels(), numChannels);
    const auto numOuts = std::min (getTotalNumOutputChannels(), numChannels);
    const auto bandChannels = lowBand.getNumChannels();

    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, start, numSamples);

    for (int c = 0; c < numIns; ++c)
        replaceNonFinite (block.getWritePointer (c), numSamples);

    updateFilterParameters();
    setCompressorParameters();

    for (int c = numIns; c < numOuts; ++c)
        block.clear (c, 0, numSamples);

    // The input into the low band and the first halves of the upper pairs
    // (mid band, high band).
    for (int c = 0; c < bandChannels; ++c)
    {
        for (auto* band : { &lowBand, &upperLowPassBuffer, &upperHighPassBuffer })
        {
            if (c < numIns)
                band->copyFrom (c, 0, block, c, 0, numSamples);
            else
                band->clear (c, 0, numSamples);
        }
    }

    // Only the channels this processor works with count towards the order.
    const auto previousOrder = currentOrder.load();
    const auto detectable = std::min (numIns, channelsOfOrder (maxOrder));
    orderDetector.process (juce::AudioBuffer<float> (block.getArrayOfWritePointers(), detectable, numSamples), currentOrder);
    const auto order = currentOrder.load();
    const auto activeChannels = std::min (numIns, channelsOfOrder (order));
    if (order != previousOrder)
    {
        setActiveGroups (activeChannels);
        resetMultichannelFilters();
    }

    updateMicrophone (block, numIns, numSamples);
    updateFilterParameters();

    auto detector = juce::dsp::AudioBlock<float> (detectorBuffer).getSubBlock (0, (size_t) numSamples);
    const juce::dsp::ProcessContextReplacing<float> detectorContext (detector);
    MonoSmoothIIR<float>::processInSeries (*detectorHighPass, *detectorLowPass, detectorContext);

    const auto* detectorSignal = detectorBuffer.getReadPointer (0);
    bandLevel = meterCoefficient * meanSquareRoot (detectorSignal, numSamples) + (1.0f - meterCoefficient) * bandLevel.load();

    compressor.computeGains (detectorSignal, meterGains.data(), numSamples);
    gainLevel = meterCoefficient * meanSquareRoot (meterGains.data(), numSamples) + (1.0f - meterCoefficient) * gainLevel.load();

    // Low band: the lower low-pass, then the upper edge's all-pass (LP - HP),
    // so that its phase matches the other two bands. Mid band: the lower
    // high-pass, then the upper low-pass; it joins the output negated (a
    // second-order Linkwitz-Riley pair sums in phase only with one side
    // inverted) and times the gains. High band: the upper high-pass.
    auto low = firstSamples (lowBand, bandChannels, numSamples);
    auto mid = firstSamples (upperLowPassBuffer, bandChannels, numSamples);
    auto upperLow = firstSamples (upperLowPassBuffer, 2 * bandChannels, numSamples);
    auto upperHigh = firstSamples (upperHighPassBuffer, 2 * bandChannels, numSamples);

    lowBandLowPass->process (low);
    midBandHighPass->process (mid);
    for (int c = 0; c < activeChannels; ++c)
    {
        upperLow.copyFrom (bandChannels + c, 0, low, c, 0, numSamples);
        upperHigh.copyFrom (bandChannels + c, 0, low, c, 0, numSamples);
    }
    upperLowPass->process (upperLow);
    upperHighPass->process (upperHigh);
    for (int c = 0; c < activeChannels; ++c)
        juce::FloatVectorOperations::subtract (low.getWritePointer (c), upperLow.getReadPointer (bandChannels + c),
                                               upperHigh.getReadPointer (bandChannels + c), numSamples);

    // out = -(mid * g) + low + high in one pass; with Monitor on the mid band alone.
    const auto* gains = compressor.getGains();
    const auto monitor = readParameter (monitorBand, 0.0f) != 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        if (c >= activeChannels)
        {
            block.clear (c, 0, numSamples);
            continue;
        }

        auto* out = block.getWritePointer (c);
        const auto* m = upperLow.getReadPointer (c);
        if (monitor)
        {
            for (int k = 0; k < numSamples; ++k)
                out[k] = -(m[k] * gains[k]);
        }
        else
        {
            const auto* l = low.getReadPointer (c);
            const auto* h = upperHigh.getReadPointer (c);
            for (int k = 0; k < numSamples; ++k)
                out[k] = -(m[k] * gains[k]) + l[k] + h[k];
        }
    }
}

float PexadeesserAudioProcessor::detectorGain (int channel) const
{
    if (channel < 0 || (size_t) channel >= mic.channelGains.size())
        return 0.0f;
    const auto n = (size_t) degreeOf (channel);
    return n < mic.weights.size() ? mic.weights[n] * mic.channelGains[(size_t) channel] : 0.0f;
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
    return new PexadeesserAudioProcessorEditor (*this, parameters);
}
