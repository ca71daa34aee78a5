#include "PluginProcessor.h"

#include "LinkMessages.h"
#include "LumoPannerIdentity.h"
#include "PannerStateKeys.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "ThreadRules.h"

#include <cmath>

namespace
{
namespace Keys = PannerStateKeys;
namespace IDs = PannerParameterIDs;

const char* const parameterIds[] = { IDs::azimuth, IDs::elevation, IDs::width };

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
} // namespace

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

    add (IDs::azimuth, "Azimuth", -180.0f, 180.0f);
    add (IDs::elevation, "Elevation", -90.0f, 90.0f);
    add (IDs::width, "Width", 0.0f, 180.0f);
    return layout;
}

SelkarAudioProcessor::SelkarAudioProcessor()
    : SuiteAudioProcessor (identity::LumoPanner, BusesProperties()
                          .withInput ("Stereo Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("1st Order Output", juce::AudioChannelSet::ambisonic (1), true)),
      parameters (*this, nullptr, identity::LumoPanner.stateType(), createParameterLayout()),
      communication (*this)
{
    auto& state = parameters.state;
    state.setProperty (Keys::topDownView, false, nullptr);
    state.setProperty (Keys::isFirstLoad, true, nullptr);
    state.setProperty (Keys::overlayScreenPosX, 100, nullptr);
    state.setProperty (Keys::overlayScreenPosY, 100, nullptr);
    state.setProperty (Keys::overlayWidth, 500, nullptr);
    state.setProperty (Keys::overlayHeight, 250, nullptr);
    state.setProperty (Keys::overlayOpen, false, nullptr);
    state.setProperty (Keys::hasCustomColour, false, nullptr);
    state.setProperty (Keys::customOverlayColour, false, nullptr);

    updateOverlayDimensions (500, 250, false);
    updateOverlayPosition ({ 100, 100 }, false);
    updateOverlayVisibility (false, false);
    records.overlayProperties.owner = "none";

    azimuthParam = parameters.getRawParameterValue (IDs::azimuth);
    elevationParam = parameters.getRawParameterValue (IDs::elevation);
    widthParam = parameters.getRawParameterValue (IDs::width);

    records.ownSource.uuid = communication.uuid;
    refreshOwnSource();
    records.numSources = 0;

    for (auto* id : parameterIds)
        parameters.addParameterListener (id, this);

    // Joined last, when every record exists: in a plug-in, network callbacks
    // may run on a message thread of JUCE's own while the host constructs,
    // restores and destroys instances on another thread. Everything that
    // touches the records takes the records' lock, never the message manager's,
    // which a host's thread may be waiting for.
    communication.tryToMakeServer();
    ownSourceUpdate.start (20);
}

SelkarAudioProcessor::~SelkarAudioProcessor()
{
    // No callback may reach the records once their destruction starts: after
    // these two, none runs or can start, whichever thread destroys the instance.
    ownSourceUpdate.close();
    communication.shutdown();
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
void SelkarAudioProcessor::prepareToPlay (double, int)
{
    // The gains are those of the current angles: the first block starts there
    // (a restored position) instead of ramping in from the front. An angle that
    // is not a number keeps the place the encoder had before. The encoder has
    // nothing to size, so no prepare.
    encoder.setAngles (readAngles());
    prepared = true;
}

void SelkarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    encoder.process (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels(), readAngles());
}

StereoEncoderAngles SelkarAudioProcessor::readAngles() const noexcept
{
    return { azimuthParam->load(), elevationParam->load(), widthParam->load() };
}

//==============================================================================
juce::AudioProcessorEditor* SelkarAudioProcessor::createEditor()
{
    return new SelkarAudioProcessorEditor (*this, parameters);
}

void SelkarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (recordsLock);
    PluginState::write (parameters, destData);
}

void SelkarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock sl (recordsLock);

    // An unreadable block, or one of another plug-in, changes nothing.
    const auto tree = PluginState::read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return;

    ++restoring;
    const juce::ScopeGuard restored { [this] { --restoring; } };

    // What the block itself holds, before the tree takes it in.
    const auto has = [&tree] (const juce::Identifier& id) { return tree.hasProperty (id); };
    const auto blockHasOverlay = has (Keys::overlayScreenPosX) || has (Keys::overlayScreenPosY)
                                 || has (Keys::overlayWidth) || has (Keys::overlayHeight);
    const auto blockHasCustomColour = has (Keys::customOverlayColour) && has (Keys::hasCustomColour);

    parameters.replaceState (tree);

    // The restored state wins: the own record takes the restored values before
    // anything is sent or received (the lock keeps the network out meanwhile).
    refreshOwnSource();

    juce::int64 x, y, width, height;
    bool open;

    if (blockHasOverlay)
    {
        const auto& state = parameters.state;
        x = storedInteger (state[Keys::overlayScreenPosX]);
        y = storedInteger (state[Keys::overlayScreenPosY]);
        width = storedSize (state[Keys::overlayWidth]);
        height = storedSize (state[Keys::overlayHeight]);
        open = (bool) state[Keys::overlayOpen];
    }
    else
    {
        x = storedInteger (records.overlayProperties.x.getValue());
        y = storedInteger (records.overlayProperties.y.getValue());
        width = storedSize (records.overlayProperties.width.getValue());
        height = storedSize (records.overlayProperties.height.getValue());
        open = (bool) records.overlayProperties.open.getValue();
    }

    updateOverlayPosition ({ LinkMessages::limitOverlayCoordinate (x), LinkMessages::limitOverlayCoordinate (y) }, false);
    updateOverlayDimensions (LinkMessages::limitOverlaySize (width), LinkMessages::limitOverlaySize (height), false);
    updateOverlayVisibility (open, true);

    if (blockHasCustomColour && (bool) parameters.state[Keys::hasCustomColour])
        setCustomMarkerColour (getMarkerColour());

    parameters.state.setProperty (Keys::isFirstLoad, false, nullptr);
}

void SelkarAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    {
        const juce::ScopedLock sl (recordsLock);
        records.ownSource.trackName = properties.name;
        records.hostTrackColour = properties.colour;

        if (! (bool) parameters.state[Keys::hasCustomColour])
            records.ownSource.trackColour = properties.colour.toString();

        followOwnSource();
    }

    broadcastOwnSource();
}

//==============================================================================
void SelkarAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterIndex (parameterID) < 0)
        return;

    // Off the message thread (host automation, maybe the audio thread) nothing
    // here may touch values, the tree or sockets: the change is only flagged.
    // The message thread is asked for now, not remembered: a plug-in's moves
    // from the framework's own thread to the host's.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        ownSourceChanged = true;
        return;
    }

    broadcastOwnSource();
}

void SelkarAudioProcessor::refreshOwnSource()
{
    const juce::ScopedLock sl (recordsLock);
    records.ownSource.azimuth = (double) azimuthParam->load();
    records.ownSource.elevation = (double) elevationParam->load();
    records.ownSource.width = (double) widthParam->load();
}

void SelkarAudioProcessor::followOwnSource()
{
    // A name or colour change of this instance: its record in sources takes
    // those two; the angles stay with the parameters.
    const juce::ScopedLock sl (recordsLock);

    if (auto* own = findRecord (communication.uuid))
    {
        own->trackName = records.ownSource.trackName.getValue();
        own->trackColour = records.ownSource.trackColour.getValue();
    }
}

juce::String SelkarAudioProcessor::ownSourceMessage()
{
    const juce::ScopedLock sl (recordsLock);
    refreshOwnSource();
    return communication.sourcePropertiesMessage (records.ownSource);
}

void SelkarAudioProcessor::broadcastOwnSource()
{
    if (! editorBeingCreated)
        communication.sendToNetwork (ownSourceMessage());
}

SourceProperties* SelkarAudioProcessor::findRecord (const juce::String& uuid) const
{
    const juce::ScopedLock sl (recordsLock);
    const auto it = sourceIndex.find (uuid);
    return it != sourceIndex.end() ? it->second : nullptr;
}

int SelkarAudioProcessor::findSource (const juce::String& uuid) const
{
    const juce::ScopedLock sl (recordsLock);
    const auto* record = findRecord (uuid);
    return record != nullptr ? records.sources.indexOf (record) : -1;
}

void SelkarAudioProcessor::addSource (const juce::String& uuid)
{
    LUMO_MESSAGE_THREAD_ONLY;

    const juce::ScopedLock sl (recordsLock);

    if (findRecord (uuid) != nullptr || records.sources.size() >= InterPluginCommunication::maxRecordsInTotal)
        return;

    auto* record = records.sources.add (new SourceProperties());
    record->uuid = uuid;
    sourceIndex[uuid] = record;

    // Its own record starts with what this instance is, not with nothing.
    if (uuid == communication.uuid)
    {
        refreshOwnSource();
        record->azimuth = records.ownSource.azimuth.getValue();
        record->elevation = records.ownSource.elevation.getValue();
        record->width = records.ownSource.width.getValue();
        record->trackName = records.ownSource.trackName.getValue();
        record->trackColour = records.ownSource.trackColour.getValue();
    }

    records.numSources = records.sources.size();
}

void SelkarAudioProcessor::removeSource (const juce::String& uuid)
{
    LUMO_MESSAGE_THREAD_ONLY;

    const juce::ScopedLock sl (recordsLock);

    if (auto* record = findRecord (uuid))
    {
        sourceIndex.erase (uuid);
        records.sources.removeObject (record);
        records.numSources = records.sources.size();
    }
}

void SelkarAudioProcessor::clearSources()
{
    const juce::ScopedLock sl (recordsLock);

    if (records.sources.isEmpty())
        return;

    sourceIndex.clear();
    records.sources.clear();
    records.numSources = 0;
}

void SelkarAudioProcessor::updateSourceProperties (const SourceProperties& record)
{
    float azimuth, elevation, width;

    {
        const juce::ScopedLock sl (recordsLock);

        if (&record == &records.ownSource)
        {
            followOwnSource();
            return;
        }

        const auto uuid = record.uuid.toString();
        auto* found = findRecord (uuid);

        if (found == nullptr)
            return;

        found->azimuth = record.azimuth.getValue();
        found->elevation = record.elevation.getValue();
        found->width = record.width.getValue();
        found->trackName = record.trackName.getValue();
        found->trackColour = record.trackColour.getValue();

        // A record about this instance from another one: a drag in that one's overlay.
        if (uuid != communication.uuid || ! prepared || restoring > 0 || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        azimuth = (float) (double) record.azimuth.getValue();
        elevation = (float) (double) record.elevation.getValue();
        width = (float) (double) record.width.getValue();
    }

    // Outside the lock: the host hears of the edits, and may take its time.
    setParametersFromNetwork (azimuth, elevation, width);
}

void SelkarAudioProcessor::setParametersFromNetwork (float azimuth, float elevation, float width)
{
    const float values[] = { azimuth, elevation, width };

    for (int i = 0; i < 3; ++i)
    {
        if (auto* parameter = parameters.getParameter (parameterIds[i]))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
            parameter->endChangeGesture();
        }
    }
}

juce::var SelkarAudioProcessor::getStateProperty (const juce::Identifier& id) const
{
    const juce::ScopedLock sl (recordsLock);
    return parameters.state[id];
}

void SelkarAudioProcessor::setStateProperty (const juce::Identifier& id, const juce::var& value)
{
    const juce::ScopedLock sl (recordsLock);
    parameters.state.setProperty (id, value, nullptr);
}

void SelkarAudioProcessor::updateOverlayPosition (juce::Point<int> position, bool broadcast)
{
    const auto x = LinkMessages::limitOverlayCoordinate (position.x);
    const auto y = LinkMessages::limitOverlayCoordinate (position.y);

    {
        const juce::ScopedLock sl (recordsLock);
        records.overlayProperties.x = x;
        records.overlayProperties.y = y;
        parameters.state.setProperty (Keys::overlayScreenPosX, x, nullptr);
        parameters.state.setProperty (Keys::overlayScreenPosY, y, nullptr);
    }

    if (broadcast)
        communication.broadcastOverlayProperties();
}

void SelkarAudioProcessor::updateOverlayDimensions (int width, int height, bool broadcast)
{
    width = LinkMessages::limitOverlaySize (width);
    height = LinkMessages::limitOverlaySize (height);

    {
        const juce::ScopedLock sl (recordsLock);
        records.overlayProperties.width = width;
        records.overlayProperties.height = height;
        parameters.state.setProperty (Keys::overlayWidth, width, nullptr);
        parameters.state.setProperty (Keys::overlayHeight, height, nullptr);
    }

    if (broadcast)
        communication.broadcastOverlayProperties();
}

void SelkarAudioProcessor::updateOverlayVisibility (bool open, bool broadcast)
{
    {
        const juce::ScopedLock sl (recordsLock);
        records.overlayProperties.open = open;
        parameters.state.setProperty (Keys::overlayOpen, open, nullptr);
    }

    if (broadcast)
        communication.broadcastOverlayProperties();
}

juce::Colour SelkarAudioProcessor::getMarkerColour() const
{
    const juce::ScopedLock sl (recordsLock);

    if ((bool) parameters.state[Keys::hasCustomColour])
        return juce::Colour::fromString (parameters.state[Keys::customOverlayColour].toString());

    return records.hostTrackColour;
}

void SelkarAudioProcessor::setCustomMarkerColour (juce::Colour colour)
{
    {
        const juce::ScopedLock sl (recordsLock);
        parameters.state.setProperty (Keys::hasCustomColour, true, nullptr);
        parameters.state.setProperty (Keys::customOverlayColour, colour.toString(), nullptr);
        records.ownSource.trackColour = colour.toString();
        followOwnSource();
    }

    broadcastOwnSource();
}

void SelkarAudioProcessor::resetMarkerColour()
{
    LUMO_MESSAGE_THREAD_ONLY;

    {
        const juce::ScopedLock sl (recordsLock);
        parameters.state.setProperty (Keys::hasCustomColour, false, nullptr);
        records.ownSource.trackColour = records.hostTrackColour.toString();
        followOwnSource();
    }

    broadcastOwnSource();
}

void SelkarAudioProcessor::attemptOverlayOwnership()
{
    {
        const juce::ScopedLock sl (recordsLock);

        if (records.overlayProperties.owner.toString() != "none" || editorBeingCreated || ! communication.client.isConnected())
            return;
    }

    communication.client.sendMessage (LinkMessages::overlayOwner (communication.uuid));
}
