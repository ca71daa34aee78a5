/*
 * Defines the state and processing that both dynamics processors share. The constructor builds the
 * parameter tree and caches a raw pointer to each value. Each block is cut into prepared-size
 * chunks; for each chunk the input's ambisonic order is detected first and sets how many channels
 * the engine processes. The chunk's settings are read from those pointers, and a writer for the
 * gain-reduction history is taken just for that chunk. The state holds the parameters and the
 * view's range, checked on restore so that the editor always gets a range it can show.
 */
#include "PluginProcessor.h"

#include "BlockChunks.h"
#include "ChoiceFloatParameter.h"
#include "DisplayGR.h"
#include "DynamicsStateKeys.h"
#include "FloatParameter.h"
#include "LumoCompressorIdentity.h"
#include "LumoGateIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "StateProperties.h"
#include "ThreadRules.h"

namespace
{
// A linear range with the given step; the label stays empty unless one is given.
std::unique_ptr<FloatParameter> floatParameter (const char* id, const char* name, float start, float end,
                                                float step, float defaultValue, const char* label = "")
{
    return std::make_unique<FloatParameter> (juce::ParameterID { id }, name,
                                             juce::NormalisableRange<float> (start, end, step), defaultValue,
                                             juce::AudioParameterFloatAttributes().withLabel (label));
}
} // namespace

DynamicsAudioProcessor::DynamicsAudioProcessor (const PluginIdentity& id)
    : SuiteAudioProcessor (id),
      parameters (*this, nullptr, id.stateType(), createParameterLayout())
{
    namespace ids = DynamicsParameterIDs;
    // Fetched once; readSettings loads them on every chunk without a lookup, and they stay valid
    // as long as parameters.
    inputGain = parameters.getRawParameterValue (ids::inputGain);
    threshold = parameters.getRawParameterValue (ids::threshold);
    ratio = parameters.getRawParameterValue (ids::ratio);
    kneeWidth = parameters.getRawParameterValue (ids::kneeWidth);
    attack = parameters.getRawParameterValue (ids::attack);
    release = parameters.getRawParameterValue (ids::release);
    makeUpGain = parameters.getRawParameterValue (ids::makeUpGain);
    levelDetect = parameters.getRawParameterValue (ids::levelDetect);

    // Seeds the state with the view's default range, so a state saved before any editor opens
    // already holds one.
    properties.set (DynamicsStateKeys::visualiserRange, (double) DisplayGR::defaultRangeDb);
}

DynamicsAudioProcessor::~DynamicsAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout DynamicsAudioProcessor::createParameterLayout()
{
    namespace ids = DynamicsParameterIDs;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // These adds fix the parameter order that the editor's getControlParameterIndex repeats.
    layout.add (floatParameter (ids::inputGain, "Input Gain", -60.0f, 24.0f, 0.1f, 0.0f),
                floatParameter (ids::threshold, "Threshold", -60.0f, 0.0f, 0.1f, -30.0f, "dB"),
                floatParameter (ids::ratio, "Ratio", 1.0f, 20.0f, 0.1f, 2.0f),
                floatParameter (ids::kneeWidth, "Knee Width", 0.0f, 10.0f, 0.1f, 0.0f, "dB"),
                floatParameter (ids::attack, "Attack", 0.5f, 200.0f, 0.5f, 10.0f, "ms"),
                floatParameter (ids::release, "Release", 0.5f, 200.0f, 0.5f, 50.0f, "ms"),
                floatParameter (ids::makeUpGain, "Make Up Gain", -24.0f, 24.0f, 0.1f, 0.0f, "dB"));
    // Choice index 1, RMS, is the default.
    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { ids::levelDetect }, "Level Detection",
                                                        juce::StringArray { "Peak", "RMS" }, 1));
    return layout;
}

void DynamicsAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // jmax keeps a negative block size from wrapping to a huge unsigned value.
    prepareEngine ({ sampleRate, (juce::uint32) juce::jmax (0, maximumExpectedSamplesPerBlock),
                     (juce::uint32) getTotalNumOutputChannels() });
    orderDetector.prepare (sampleRate, maximumExpectedSamplesPerBlock, 100.0f);
    // Stores the rate and the 8-second span for the next setNumBins and clears every column.
    history.prepare (sampleRate, visualiserTimeSpan);
    // The chunk size forEachChunk cuts longer blocks into.
    preparedBlockSize = maximumExpectedSamplesPerBlock;
}

void DynamicsAudioProcessor::reset()
{
    resetEngine();
}

void DynamicsAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    forEachChunk (buffer, preparedBlockSize, [this] (juce::AudioBuffer<float>& chunk) { processChunk (chunk); });
}

void DynamicsAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    // Detection comes first, so this chunk's channel count follows the order just detected.
    orderDetector.process (buffer, editorReadings.currentOrder);

    const auto numChannels = buffer.getNumChannels();
    const auto order = editorReadings.currentOrder.load();
    // An order n signal has (n + 1)^2 channels: order 1 gives 4, order 3 gives 16; the count is
    // also capped by the outputs and by the buffer's channels.
    const auto numActive = juce::jmin (getTotalNumOutputChannels(), (order + 1) * (order + 1), numChannels);

    // Output channels without an input (none with the declared buses).
    for (int c = juce::jmin (getTotalNumInputChannels(), numChannels); c < numActive; ++c)
        buffer.clear (c, 0, buffer.getNumSamples());

    // The writer keeps the history's lock through processEngine and releases it when processChunk
    // returns; while the message thread holds the lock, the engine gets an empty writer and this
    // chunk is missing from the history.
    auto writer = history.startWriting();
    processEngine (buffer, numActive, readSettings(), writer);
}

DynamicsSettings DynamicsAudioProcessor::readSettings() const noexcept
{
    DynamicsSettings s;
    s.inputGainDb = inputGain->load();
    s.thresholdDb = threshold->load();
    s.ratio = ratio->load();
    s.kneeWidthDb = kneeWidth->load();
    s.attackMs = attack->load();
    s.releaseMs = release->load();
    s.makeUpGainDb = makeUpGain->load();
    // Choice index 0 is Peak and 1 is RMS; the 0.5 split turns that into the flag.
    s.rmsDetection = levelDetect->load() >= 0.5f;
    return s;
}

void DynamicsAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    properties.write (parameters, destData);
}

void DynamicsAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = PluginState::readXml (data, sizeInBytes);
    // Unreadable data returns with parameters and range untouched.
    if (xml == nullptr)
        return;

    auto tree = PluginState::read (parameters, *xml);
    if (! tree.isValid())
    {
        // A state of another type leaves the parameters, but a saved state
        // without a range still means the default range.
        if (! xml->hasAttribute (DynamicsStateKeys::visualiserRange.toString()))
            properties.set (DynamicsStateKeys::visualiserRange, (double) DisplayGR::defaultRangeDb);
        return;
    }

    // A range the view cannot show (missing, not a number, not positive,
    // absurdly large) restores as the default.
    const auto range = PluginState::readNumber (tree, DynamicsStateKeys::visualiserRange, DisplayGR::minimumRangeDb,
                                                DisplayGR::maximumRangeDb, DisplayGR::defaultRangeDb);
    // Written back into the tree so that properties.restore takes the checked range with the
    // parameters.
    tree.setProperty (DynamicsStateKeys::visualiserRange, range, nullptr);

    properties.restore (parameters, tree);
}

void DynamicsAudioProcessor::setVisualiserRange (float rangeDb)
{
    LUMO_MESSAGE_THREAD_ONLY;

    // The editor hands over its range on every timer tick, mostly unchanged, so an equal value
    // returns without touching the state.
    if (rangeDb == lastVisualiserRange)
        return;

    lastVisualiserRange = rangeDb;
    properties.set (DynamicsStateKeys::visualiserRange, (double) rangeDb);
}

float DynamicsAudioProcessor::getSavedVisualiserRange() const
{
    // Stored as a double in the state, handed out as a float.
    return (float) (double) properties.get (DynamicsStateKeys::visualiserRange, (double) DisplayGR::defaultRangeDb);
}

//==============================================================================
DunmereAudioProcessor::DunmereAudioProcessor() : DynamicsProcessor (identity::LumoGate) {}

juce::AudioProcessorEditor* DunmereAudioProcessor::createEditor()
{
    // The caller takes ownership of the new editor, as juce::AudioProcessor::createEditor
    // requires.
    return new DunmereAudioProcessorEditor (*this, getValueTreeState());
}

BrackelAudioProcessor::BrackelAudioProcessor() : DynamicsProcessor (identity::LumoCompressor) {}

juce::AudioProcessorEditor* BrackelAudioProcessor::createEditor()
{
    return new BrackelAudioProcessorEditor (*this, getValueTreeState());
}
