/*
 * Runs an equaliser of numBands filter bands in series, followed by an output gain. The
 * constructor caches each parameter's raw atomic for the audio thread and gives each parameter a
 * ParameterValueSource that the editor's Values refer to. It also builds the 200-point
 * log-frequency grid the graph draws on. On the audio thread, processBlock splits each buffer into
 * chunks no longer than the prepared size. Each chunk reads the parameters into the gain and the
 * band designs, detects the order, feeds the input analyser, and runs the bands and then the
 * output analyser. On the message thread, a separate graphDesigner recomputes the graph's
 * magnitudes, and the editor opens and closes the analysers. State is written and restored through
 * PluginState.
 */
#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "ChoiceFloatParameter.h"
#include "EqualiserStateKeys.h"
#include "FloatParameter.h"
#include "LumoEqualizerIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "ThreadRules.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace ids = EqualiserParameterIDs;

// Band k's default frequency, indexed by band in createParameterLayout.
constexpr float defaultFrequencies[] { 50.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f };

std::unique_ptr<FloatParameter> floatParameter (const juce::String& id, const juce::String& name,
                                                juce::NormalisableRange<float> range, float defaultValue,
                                                const juce::String& label = {})
{
    // Every ID is given version hint 0.
    return std::make_unique<FloatParameter> (juce::ParameterID { id, 0 }, name, range, defaultValue,
                                             juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

GandryAudioProcessor::GandryAudioProcessor()
    : SuiteAudioProcessor (identity::LumoEqualizer),
      graphFrequencies ((size_t) numGraphPoints),
      graphLogFrequencies ((size_t) numGraphPoints),
      graphMagnitudes ((size_t) numGraphPoints, 1.0),
      parameters (*this, nullptr, identity::LumoEqualizer.stateType(), createParameterLayout()),
      inputSpectrum (new float[(size_t) numSpectrumBins]),
      outputSpectrum (new float[(size_t) numSpectrumBins])
{
    for (int k = 0; k < numBands; ++k)
    {
        const auto i = (size_t) k;
        // The raw atomics let the audio thread read each value without a lock.
        freqParameters[i] = parameters.getRawParameterValue (ids::frequency (k));
        qParameters[i] = parameters.getRawParameterValue (ids::q (k));
        gainParameters[i] = parameters.getRawParameterValue (ids::gain (k));
        typeParameters[i] = parameters.getRawParameterValue (ids::type (k));
        bypassParameters[i] = parameters.getRawParameterValue (ids::bypass (k));
    }
    outputGainParameter = parameters.getRawParameterValue (ids::outputGain);

    // The slots are: band k's frequency at k, Q at 8 + k, gain at 16 + k, type at 24 + k, bypass
    // at 32 + k, and the output gain at 40. DragHandle relies on the first three.
    const auto standFor = [this] (size_t index, const juce::String& id)
    {
        valueSources[index] = new ParameterValueSource (*parameters.getParameter (id));
        parameterValues[index].referTo (juce::Value (valueSources[index].get()));
    };
    for (int k = 0; k < numBands; ++k)
    {
        const auto i = (size_t) k;
        standFor (i, ids::frequency (k));
        standFor (8 + i, ids::q (k));
        standFor (16 + i, ids::gain (k));
        standFor (24 + i, ids::type (k));
        standFor (32 + i, ids::bypass (k));
    }
    standFor (40, ids::outputGain);

    // From ln 20 to ln 20000 in 199 equal steps.
    for (int i = 0; i < numGraphPoints; ++i)
    {
        // Each step is 6.907755 / 199. At i = 199 this gives 2.9957 + 6.9078, which is 9.9035, or
        // ln 20000.
        const auto logFrequency = 2.9957323f + 0.034712337f * (float) i;
        graphLogFrequencies[(size_t) i] = logFrequency;
        graphFrequencies[(size_t) i] = (double) std::exp (logFrequency);
    }

    // Both spectra start at the analyser's floor, so the first paint shows nothing above it.
    std::fill (inputSpectrum.get(), inputSpectrum.get() + numSpectrumBins, SpectrumAnalyser::floorDb);
    std::fill (outputSpectrum.get(), outputSpectrum.get() + numSpectrumBins, SpectrumAnalyser::floorDb);

    valueNotifier.start (valueNotificationMilliseconds);
}

GandryAudioProcessor::~GandryAudioProcessor()
{
    // The notifier started in the constructor is closed before the members it may reach are
    // destroyed.
    valueNotifier.close();
}

juce::StringArray GandryAudioProcessor::typeNames()
{
    // Each name's position is its choice index for the type parameter and its ComboBox index.
    return { "Low shelf", "High pass", "Peak/cut", "Low pass", "High shelf", "Band pass", "Notch" };
}

juce::AudioProcessorValueTreeState::ParameterLayout GandryAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The output gain is added first, which is why getControlParameterIndex gives it 0.
    layout.add (floatParameter (ids::outputGain, "Output Gain", { -24.0f, 24.0f, 0.1f }, 0.0f, "dB"));

    for (int k = 0; k < numBands; ++k)
    {
        const auto number = juce::String (k + 1);
        // A skew below 1 gives more of the control's travel to low values: 0.4 for frequency and
        // 0.5 for Q.
        layout.add (floatParameter (ids::frequency (k), "EQ " + number + " frequency", { 20.0f, 20000.0f, 0.001f, 0.4f },
                                    defaultFrequencies[k], "Hz"),
                    floatParameter (ids::gain (k), "EQ " + number + " gain", { -24.0f, 24.0f, 0.01f }, 0.0f),
                    floatParameter (ids::q (k), "EQ " + number + " Q", { 0.1f, 24.0f, 0.00001f, 0.5f }, 1.0f),
                    std::make_unique<ChoiceFloatParameter> (juce::ParameterID { ids::type (k), 0 }, "EQ" + number + " type",
                                                            typeNames(), (int) BandDesigner::peak),
                    std::make_unique<ChoiceFloatParameter> (juce::ParameterID { ids::bypass (k), 0 }, "EQ" + number + " bypass",
                                                            juce::StringArray { "Active", "Bypass" }, 0));
    }

    return layout;
}

BandDesigner::BandSettings GandryAudioProcessor::readBandSettings() const
{
    BandDesigner::BandSettings settings;
    // This is a snapshot of every band's raw values as loaded at this moment.
    for (size_t k = 0; k < (size_t) numBands; ++k)
        settings[k] = { freqParameters[k]->load(), qParameters[k]->load(), gainParameters[k]->load(),
                        typeParameters[k]->load(), bypassParameters[k]->load() };
    return settings;
}

void GandryAudioProcessor::updateCoefficients()
{
    // New targets are handed to the chain only when update returns true.
    if (! designer.update (readBandSettings(), sampleRate.load()))
        return;

    BandChain::Targets targets;
    BandChain::Designs designs;
    for (int k = 0; k < numBands; ++k)
    {
        targets[(size_t) k] = designer.target (k);
        designs[(size_t) k] = designer.coefficients (k);
    }
    bands.setTargets (targets, designs);
}

void GandryAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    // This is at least 1, so forEachChunk always has a positive chunk length.
    preparedBlockSize = juce::jmax (1, maximumBlockSize);

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) preparedBlockSize,
                                        (juce::uint32) ((maxOrder + 1) * (maxOrder + 1)) };
    bands.prepare (spec);
    editorReadings.inputAnalyser.prepare (spec);
    editorReadings.outputAnalyser.prepare (spec);
    orderDetector.prepare (newSampleRate, maximumBlockSize, orderDetectionPeriodMilliseconds);

    // reset applies the gain and the designs for the new rate before clearing the chain.
    reset();
}

void GandryAudioProcessor::reset()
{
    bands.setOutputGain (outputGainFactor());
    updateCoefficients();

    bands.reset();
}

float GandryAudioProcessor::outputGainFactor()
{
    // Written as a negation so that a NaN is worked out (to 0) every time.
    const auto gainDb = outputGainParameter->load();
    // A cached gain is kept while the dB value stays equal, so gainFactor runs only on a change. A
    // NaN never equals itself, so it is recomputed every time.
    if (! (gainDb == lastOutputGainDb))
    {
        lastOutputGainDb = gainDb;
        lastOutputGain = BandDesigner::gainFactor (gainDb);
    }
    return lastOutputGain;
}

void GandryAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& chunk) { processChunk (chunk); });
}

void GandryAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // Before the bands' settings: a crossfade that they start fades in at
    // the new gain.
    bands.setOutputGain (outputGainFactor());
    updateCoefficients();

    auto& currentOrder = editorReadings.currentOrder;
    // The detector writes the order into the atomic that the editor reads for its badge.
    orderDetector.process (buffer, currentOrder);
    const auto order = currentOrder.load();
    if (order != appliedOrder)
    {
        appliedOrder = order;
        // This rounds (order + 1)² up to groups of four: order 1 gives 4 channels and 1 group,
        // order 2 gives 9 and 3 groups, and order 3 gives 16 and 4 groups.
        const auto groups = ((order + 1) * (order + 1) + 3) / 4;
        bands.setActiveGroups (groups);
    }

    // Only channel 0 is analysed, and only while an editor has opened the analysers.
    const auto analysing = editorReadings.analysersEnabled.load() && numChannels > 0 && numSamples > 0;
    if (analysing)
        editorReadings.inputAnalyser.process (buffer.getReadPointer (0), numSamples);

    // Output channels beyond the input channels are cleared before the bands run.
    for (auto c = getTotalNumInputChannels(); c < juce::jmin (getTotalNumOutputChannels(), numChannels); ++c)
        buffer.clear (c, 0, numSamples);

    // Bypassed bands are skipped; the others run in series, then the
    // output gain.
    bands.process (buffer);

    // The output analyser sees the signal after the bands and the output gain.
    if (analysing)
        editorReadings.outputAnalyser.process (buffer.getReadPointer (0), numSamples);
}

void GandryAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (parameters, destData);
}

void GandryAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::restore (parameters, data, sizeInBytes);
}

juce::AudioProcessorEditor* GandryAudioProcessor::createEditor()
{
    LUMO_MESSAGE_THREAD_ONLY;
    return new GandryAudioProcessorEditor (*this, parameters);
}

void GandryAudioProcessor::updateGraphMagnitudes()
{
    LUMO_MESSAGE_THREAD_ONLY;
    // graphDesigner is separate from the audio thread's designer. The magnitudes are recomputed
    // when the settings or the rate change, and also on the first call.
    if (graphDesigner.update (readBandSettings(), getDesignSampleRate()) || ! graphMagnitudesDesigned)
        graphDesigner.response (graphFrequencies, graphMagnitudes);
    graphMagnitudesDesigned = true;
}

void GandryAudioProcessor::openAnalysers()
{
    LUMO_MESSAGE_THREAD_ONLY;
    // The time constant is set every time an editor opens the analysers.
    editorReadings.inputAnalyser.setTimeConstant (0.2f);
    editorReadings.outputAnalyser.setTimeConstant (0.2f);
    editorReadings.analysersEnabled = true;
}

void GandryAudioProcessor::closeAnalysers()
{
    LUMO_MESSAGE_THREAD_ONLY;

    // The audio thread may be feeding the analysers right now: it clears
    // them itself, at the next block it completes.
    editorReadings.analysersEnabled = false;
    editorReadings.inputAnalyser.reset();
    editorReadings.outputAnalyser.reset();
}

void GandryAudioProcessor::takeSpectrumFrames()
{
    LUMO_MESSAGE_THREAD_ONLY;
    // This copies the newest frames into the arrays that EqGraph::updatePaths reads.
    editorReadings.inputAnalyser.takeFrame (inputSpectrum.get());
    editorReadings.outputAnalyser.takeFrame (outputSpectrum.get());
}
