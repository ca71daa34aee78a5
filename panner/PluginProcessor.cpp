#include "PluginProcessor.h"

#include "LinkMessages.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
const juce::Identifier stateType ("LumoPannerParams");
const juce::Identifier topDownViewId ("topDownView");
const juce::Identifier isFirstLoadId ("isFirstLoad");
const juce::Identifier overlayScreenPosXId ("overlayScreenPosX");
const juce::Identifier overlayScreenPosYId ("overlayScreenPosY");
const juce::Identifier overlayWidthId ("overlayWidth");
const juce::Identifier overlayHeightId ("overlayHeight");
const juce::Identifier overlayOpenId ("overlayOpen");
const juce::Identifier hasCustomColourId ("hasCustomColour");
const juce::Identifier customOverlayColourId ("customOverlayColour");

const char* const parameterIds[] = { "azimuth", "elevation", "width" };

int parameterIndex (const juce::String& parameterID) noexcept
{
    for (int i = 0; i < 3; ++i)
        if (parameterID == parameterIds[i])
            return i;

    return -1;
}

// A stored integer as a 64-bit number, so that the limits apply before it is narrowed.
juce::int64 storedInteger (const juce::var& value)
{
    return value.isString() ? value.toString().getLargeIntValue() : (juce::int64) value;
}

// A stored floating-point size, cut toward zero; a non-finite one reads as 0.
juce::int64 storedSize (const juce::var& value)
{
    const auto asFloat = (float) (double) value;
    return std::isfinite (asFloat) ? (juce::int64) juce::jlimit (-1.0e9f, 1.0e9f, asFloat) : 0;
}

// A state block is outside input: a parameter value that is not a number would
// reach the encoder's gains, so it falls back to the parameter's default.
void replaceUnreadableParameterValues (juce::XmlElement& xml, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
    {
        const auto value = param->getDoubleAttribute ("value");

        if (std::isfinite (value))
            continue;

        if (auto* p = parameters.getParameter (param->getStringAttribute ("id")))
            param->setAttribute ("value", (double) p->convertFrom0to1 (p->getDefaultValue()));
        else
            param->removeAttribute ("value");
    }
}

bool approximatelyEqualGains (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}
} // namespace

//==============================================================================
SelkarAudioProcessor::DeferredSourceUpdate::DeferredSourceUpdate (SelkarAudioProcessor& p) : processor (p)
{
    startTimer (20);
}

SelkarAudioProcessor::DeferredSourceUpdate::~DeferredSourceUpdate()
{
    stopTimer();
}

void SelkarAudioProcessor::DeferredSourceUpdate::flag (int index) noexcept
{
    flaggedParameters.fetch_or (1 << index);
}

void SelkarAudioProcessor::DeferredSourceUpdate::timerCallback()
{
    const auto flagged = flaggedParameters.exchange (0);

    if (flagged == 0)
        return;

    std::atomic<float>* const values[] = { processor.azimuthParam, processor.elevationParam, processor.widthParam };

    for (int i = 0; i < 3; ++i)
        if ((flagged & (1 << i)) != 0)
            processor.applyParameterToOwnSource (i, values[i]->load());

    processor.communication.broadcastSourceProperties (processor.ownSource);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout SelkarAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto add = [&layout] (const char* id, const char* name, float minimum, float maximum)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (minimum, maximum, 0.5f),
                                                                 0.0f, juce::AudioParameterFloatAttributes().withLabel ("deg")));
    };

    add ("azimuth", "Azimuth", -180.0f, 180.0f);
    add ("elevation", "Elevation", -90.0f, 90.0f);
    add ("width", "Width", 0.0f, 180.0f);
    return layout;
}

SelkarAudioProcessor::SelkarAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Stereo Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("1st Order Output", juce::AudioChannelSet::ambisonic (1), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      communication (*this)
{
    auto& state = parameters.state;
    state.setProperty (topDownViewId, false, nullptr);
    state.setProperty (isFirstLoadId, true, nullptr);
    state.setProperty (overlayScreenPosXId, 100, nullptr);
    state.setProperty (overlayScreenPosYId, 100, nullptr);
    state.setProperty (overlayWidthId, 500, nullptr);
    state.setProperty (overlayHeightId, 250, nullptr);
    state.setProperty (overlayOpenId, false, nullptr);
    state.setProperty (hasCustomColourId, false, nullptr);
    state.setProperty (customOverlayColourId, false, nullptr);

    updateOverlayDimensions (500, 250, false);
    updateOverlayPosition ({ 100, 100 }, false);
    updateOverlayVisibility (false, false);
    overlayProperties.owner = "none";

    azimuthParam = parameters.getRawParameterValue ("azimuth");
    elevationParam = parameters.getRawParameterValue ("elevation");
    widthParam = parameters.getRawParameterValue ("width");

    // Every gain vector holds its four entries from the start, so that no block allocates.
    const auto numGains = (size_t) ((order + 1) * (order + 1));
    for (auto* gains : { &leftGains, &rightGains, &targetGains, &leftStartGains, &rightStartGains })
        gains->assign (numGains, 0.0f);

    ownSource.uuid = communication.uuid;
    numSources = 0;

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        messageThreadId = mm->getCurrentMessageThread();

    for (auto* id : parameterIds)
        parameters.addParameterListener (id, this);

    // Joined last, when every record exists: in a plug-in, network callbacks
    // may run on a message thread of JUCE's own while the host constructs,
    // restores and destroys instances on another thread. The entry points that
    // touch the records therefore take the message manager's lock.
    const juce::MessageManagerLock messageManagerLock;
    communication.tryToMakeServer();
}

SelkarAudioProcessor::~SelkarAudioProcessor()
{
    const juce::MessageManagerLock messageManagerLock;
    deferredSourceUpdate.stop();

    const auto message = LinkMessages::removeInstance (communication.uuid);

    if (communication.isServer)
    {
        if (! editorBeingCreated)
            communication.server.sendToAll (message);
    }
    else if (communication.client.isConnected())
    {
        communication.client.sendMessage (message);
    }

    // No callback may reach the records once their destruction starts.
    communication.shutdown();
}

const juce::String SelkarAudioProcessor::getName() const
{
    return LUMO_PRODUCT_NAME;
}

bool SelkarAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != juce::AudioChannelSet::stereo() && ! input.isDisabled())
        return false;

    if (output != juce::AudioChannelSet::ambisonic (1))
        return false;

    for (const auto& bus : layouts.outputBuses)
        if (bus != output)
            return false;

    return true;
}

//==============================================================================
void SelkarAudioProcessor::prepareToPlay (double, int maximumExpectedSamplesPerBlock)
{
    const auto azimuth = azimuthParam->load();
    const auto elevation = elevationParam->load();
    const auto width = widthParam->load();

    const auto numGains = (size_t) ((order + 1) * (order + 1));
    for (auto* gains : { &leftGains, &rightGains, &targetGains, &leftStartGains, &rightStartGains })
        gains->resize (numGains, 0.0f);

    ambiChannelsSN3D (azimuth + width * 0.5f, elevation, order, leftGains);
    ambiChannelsSN3D (azimuth - width * 0.5f, elevation, order, rightGains);

    inputBuffer.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock), false, false, false);
}

void SelkarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto capacity = inputBuffer.getNumSamples();

    // An empty block keeps the previous angles, so that a change still ramps in
    // the next block that has samples.
    if (numSamples == 0)
        return;

    if (capacity == 0)
    {
        buffer.clear();
        return;
    }

    const auto azimuth = azimuthParam->load();
    const auto elevation = elevationParam->load();
    const auto width = widthParam->load();

    if (gainsInitialised != 1.0f)
    {
        ambiChannelsSN3D (previousAzimuth + previousWidth * 0.5f, previousElevation, order, leftGains);
        ambiChannelsSN3D (previousAzimuth - previousWidth * 0.5f, previousElevation, order, rightGains);
    }

    const auto changed = ! (azimuth == previousAzimuth) || ! (elevation == previousElevation) || ! (width == previousWidth);

    if (changed)
    {
        leftStartGains = leftGains;
        ambiChannelsSN3D (azimuth + width * 0.5f, elevation, order, targetGains);
        leftGains = targetGains;

        rightStartGains = rightGains;
        ambiChannelsSN3D (azimuth - width * 0.5f, elevation, order, targetGains);
        rightGains = targetGains;
    }

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    // A block longer than the prepared size is encoded in pieces that fit the
    // input copy; a ramp still spans the whole block.
    for (int start = 0; start < numSamples; start += capacity)
        encodeChunk (buffer, start, juce::jmin (capacity, numSamples - start), numSamples, numInputs, numOutputs, changed);

    previousAzimuth = azimuth;
    previousElevation = elevation;
    previousWidth = width;
    gainsInitialised = 1.0f;
}

void SelkarAudioProcessor::encodeChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int totalSamples,
                                        int numInputs, int numOutputs, bool changed)
{
    // The host passes one buffer for input and output: the input is copied out first.
    for (int c = 0; c < 2; ++c)
    {
        if (c < numInputs && c < buffer.getNumChannels())
            inputBuffer.copyFrom (c, 0, buffer, c, start, numSamples);
        else
            inputBuffer.clear (c, 0, numSamples);
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, start, numSamples);

    const auto numGains = juce::jmin (numOutputs, 4, buffer.getNumChannels());

    const auto gainAt = [totalSamples] (float from, float to, int position)
    {
        if (position == 0)
            return from;
        if (position == totalSamples)
            return to;
        return from + (to - from) * (float) position / (float) totalSamples;
    };

    const std::vector<float>* const currentGains[] = { &leftGains, &rightGains };
    const std::vector<float>* const startGains[] = { &leftStartGains, &rightStartGains };

    for (int source = 0; source < 2; ++source)
    {
        const auto* input = inputBuffer.getReadPointer (source);

        for (int k = 0; k < numGains; ++k)
        {
            const auto end = (*currentGains[source])[(size_t) k];

            if (! changed)
            {
                buffer.addFrom (k, start, inputBuffer, source, 0, numSamples, end);
                continue;
            }

            const auto begin = (*startGains[source])[(size_t) k];
            const auto from = gainAt (begin, end, start);
            const auto to = gainAt (begin, end, start + numSamples);

            if (approximatelyEqualGains (begin, end))
                buffer.addFrom (k, start, input, numSamples, begin);
            else
                buffer.addFromWithRamp (k, start, input, numSamples, from, to);
        }
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGain (c, start, numSamples, 0.5f);
}

//==============================================================================
juce::AudioProcessorEditor* SelkarAudioProcessor::createEditor()
{
    return new SelkarAudioProcessorEditor (*this, parameters);
}

void SelkarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::MessageManagerLock messageManagerLock;

    // copyState takes in parameter values that the tree has not caught up with
    // yet, so a save right after a change does not lose it.
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void SelkarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::MessageManagerLock messageManagerLock;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (stateType.toString()))
    {
        replaceUnreadableParameterValues (*xml, parameters);
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }

    const auto has = [&xml] (const juce::Identifier& id) { return xml != nullptr && xml->hasAttribute (id.toString()); };

    juce::int64 x, y, width, height;
    bool open;

    if (has (overlayScreenPosXId) || has (overlayScreenPosYId) || has (overlayWidthId) || has (overlayHeightId))
    {
        const auto& state = parameters.state;
        x = storedInteger (state[overlayScreenPosXId]);
        y = storedInteger (state[overlayScreenPosYId]);
        width = storedSize (state[overlayWidthId]);
        height = storedSize (state[overlayHeightId]);
        open = (bool) state[overlayOpenId];
    }
    else
    {
        x = storedInteger (overlayProperties.x.getValue());
        y = storedInteger (overlayProperties.y.getValue());
        width = storedSize (overlayProperties.width.getValue());
        height = storedSize (overlayProperties.height.getValue());
        open = (bool) overlayProperties.open.getValue();
    }

    updateOverlayPosition ({ LinkMessages::limitOverlayCoordinate (x), LinkMessages::limitOverlayCoordinate (y) }, false);
    updateOverlayDimensions (LinkMessages::limitOverlaySize (width), LinkMessages::limitOverlaySize (height), false);
    updateOverlayVisibility (open, true);

    if (has (customOverlayColourId) && has (hasCustomColourId) && (bool) parameters.state[hasCustomColourId])
        setCustomMarkerColour (getMarkerColour());

    parameters.state.setProperty (isFirstLoadId, false, nullptr);
}

void SelkarAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::MessageManagerLock messageManagerLock;

    ownSource.trackName = properties.name;
    hostTrackColour = properties.colour;

    if (! (bool) parameters.state[hasCustomColourId])
        ownSource.trackColour = properties.colour.toString();

    updateSourceProperties (ownSource);
    communication.broadcastSourceProperties (ownSource);
}

//==============================================================================
void SelkarAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const auto index = parameterIndex (parameterID);

    if (index < 0)
        return;

    // Off the message thread (host automation, maybe the audio thread) nothing
    // here may touch values, the tree or sockets: the change is only flagged.
    if (juce::Thread::getCurrentThreadId() != messageThreadId)
    {
        deferredSourceUpdate.flag (index);
        return;
    }

    applyParameterToOwnSource (index, newValue);
    communication.broadcastSourceProperties (ownSource);
}

void SelkarAudioProcessor::applyParameterToOwnSource (int index, float newValue)
{
    juce::Value* const values[] = { &ownSource.azimuth, &ownSource.elevation, &ownSource.width };
    *values[index] = (double) newValue;
}

int SelkarAudioProcessor::findSource (const juce::String& uuid) const
{
    for (int i = 0; i < sources.size(); ++i)
        if (sources.getUnchecked (i)->uuid.toString() == uuid)
            return i;

    return -1;
}

void SelkarAudioProcessor::updateSourceProperties (const SourceProperties& record)
{
    const auto uuid = record.uuid.toString();
    const auto index = findSource (uuid);

    if (index < 0)
        return;

    auto* found = sources.getUnchecked (index);
    found->azimuth = record.azimuth.getValue();
    found->elevation = record.elevation.getValue();
    found->width = record.width.getValue();
    found->trackName = record.trackName.getValue();
    found->trackColour = record.trackColour.getValue();

    if (uuid != communication.uuid)
        return;

    const juce::Value* const values[] = { &record.azimuth, &record.elevation, &record.width };

    for (int i = 0; i < 3; ++i)
    {
        if (auto* parameter = parameters.getParameter (parameterIds[i]))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) (double) values[i]->getValue()));
            parameter->endChangeGesture();
        }
    }
}

void SelkarAudioProcessor::updateOverlayPosition (juce::Point<int> position, bool broadcast)
{
    const auto x = LinkMessages::limitOverlayCoordinate (position.x);
    const auto y = LinkMessages::limitOverlayCoordinate (position.y);

    overlayProperties.x = x;
    overlayProperties.y = y;
    parameters.state.setProperty (overlayScreenPosXId, x, nullptr);
    parameters.state.setProperty (overlayScreenPosYId, y, nullptr);

    if (broadcast)
        communication.broadcastOverlayProperties();
}

void SelkarAudioProcessor::updateOverlayDimensions (int width, int height, bool broadcast)
{
    width = LinkMessages::limitOverlaySize (width);
    height = LinkMessages::limitOverlaySize (height);

    overlayProperties.width = width;
    overlayProperties.height = height;
    parameters.state.setProperty (overlayWidthId, width, nullptr);
    parameters.state.setProperty (overlayHeightId, height, nullptr);

    if (broadcast)
        communication.broadcastOverlayProperties();
}

void SelkarAudioProcessor::updateOverlayVisibility (bool open, bool broadcast)
{
    overlayProperties.open = open;
    parameters.state.setProperty (overlayOpenId, open, nullptr);

    if (broadcast)
        communication.broadcastOverlayProperties();
}

juce::Colour SelkarAudioProcessor::getMarkerColour() const
{
    if ((bool) parameters.state[hasCustomColourId])
        return juce::Colour::fromString (parameters.state[customOverlayColourId].toString());

    return hostTrackColour;
}

void SelkarAudioProcessor::setCustomMarkerColour (juce::Colour colour)
{
    parameters.state.setProperty (hasCustomColourId, true, nullptr);
    parameters.state.setProperty (customOverlayColourId, colour.toString(), nullptr);
    ownSource.trackColour = colour.toString();
    updateSourceProperties (ownSource);
    communication.broadcastSourceProperties (ownSource);
}

void SelkarAudioProcessor::attemptOverlayOwnership()
{
    if (overlayProperties.owner.toString() != "none" || editorBeingCreated || ! communication.client.isConnected())
        return;

    communication.client.sendMessage (LinkMessages::overlayOwner (communication.uuid));
}
