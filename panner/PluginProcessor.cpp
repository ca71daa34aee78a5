#include "PluginProcessor.h"

#include "FloatParameter.h"
#include "LinkMessages.h"
#include "LumoPannerIdentity.h"
#include "PannerStateKeys.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "ThreadRules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
        layout.add (std::make_unique<FloatParameter> (juce::ParameterID { id, 1 }, name,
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
    // In this order: the saved state lists them so.
    properties.set (Keys::topDownView, false);
    properties.set (Keys::isFirstLoad, true);
    properties.set (Keys::overlayScreenPosX, 100);
    properties.set (Keys::overlayScreenPosY, 100);
    properties.set (Keys::overlayWidth, 500);
    properties.set (Keys::overlayHeight, 250);
    properties.set (Keys::overlayOpen, false);
    properties.set (Keys::hasCustomColour, false);
    properties.set (Keys::customOverlayColour, false);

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
    dragWrites.close();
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
    dragWrites.open();
}

void SelkarAudioProcessor::releaseResources()
{
    // First: the host tears its side down after this returns.
    dragWrites.close();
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
    properties.write (parameters, destData);
}

void SelkarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // An unreadable block, or one of another plug-in, changes nothing.
    const auto tree = PluginState::read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return;

    ++restoring;
    const juce::ScopeGuard restored { [this] { --restoring; } };
    dragWaiting = false;

    // Everything below comes from the block itself, not from what others may
    // have written since: the restored state wins.
    const auto has = [&tree] (const juce::Identifier& id) { return tree.hasProperty (id); };
    const auto blockHasOverlay = has (Keys::overlayScreenPosX) || has (Keys::overlayScreenPosY)
                                 || has (Keys::overlayWidth) || has (Keys::overlayHeight);
    const auto reapplyCustomColour = has (Keys::customOverlayColour) && has (Keys::hasCustomColour) && (bool) tree[Keys::hasCustomColour];

    // Holding no lock of ours: setting the parameters notifies their
    // listeners and the host, and parameterChanged takes the records' lock.
    properties.restore (parameters, tree);

    {
        // The own record and the overlay take the restored values in one hold
        // of the records' lock, so that the network sees them whole.
        const juce::ScopedLock sl (recordsLock);
        refreshOwnSource();

        const auto& overlay = records.overlayProperties;
        const auto value = [&] (const juce::Identifier& key, const juce::Value& current)
        {
            return blockHasOverlay ? tree[key] : current.getValue();
        };

        updateOverlayPosition ({ LinkMessages::limitOverlayCoordinate (storedInteger (value (Keys::overlayScreenPosX, overlay.x))),
                                 LinkMessages::limitOverlayCoordinate (storedInteger (value (Keys::overlayScreenPosY, overlay.y))) },
                               false);
        updateOverlayDimensions (LinkMessages::limitOverlaySize (storedSize (value (Keys::overlayWidth, overlay.width))),
                                 LinkMessages::limitOverlaySize (storedSize (value (Keys::overlayHeight, overlay.height))), false);
        updateOverlayVisibility ((bool) value (Keys::overlayOpen, overlay.open), false);

        if (reapplyCustomColour)
            applyCustomMarkerColour (juce::Colour::fromString (tree[Keys::customOverlayColour].toString()));

        properties.set (Keys::isFirstLoad, false);
    }

    communication.broadcastOverlayProperties();

    if (reapplyCustomColour)
        broadcastOwnSource();
}

void SelkarAudioProcessor::updateTrackProperties (const TrackProperties& track)
{
    {
        const juce::ScopedLock sl (recordsLock);
        records.ownSource.trackName = track.name;
        records.hostTrackColour = track.colour;

        if (! (bool) properties.get (Keys::hasCustomColour))
            records.ownSource.trackColour = track.colour.toString();

        followOwnSource();
    }

    broadcastOwnSource();
}

//==============================================================================
void SelkarAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterIndex (parameterID) < 0)
        return;

    dragWaiting = false;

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
    if (editorBeingCreated)
        return;

    // Read and sent in one hold of the lock: of two threads sending, the one
    // that read the newer values sends last. Sending only queues the frame.
    const juce::ScopedLock sl (recordsLock);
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

        // A record about this instance from another one: a drag in that one's
        // overlay. One that comes while a restore runs loses to the restore.
        if (uuid != communication.uuid || restoring > 0 || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        waitingDrag[0] = (float) (double) record.azimuth.getValue();
        waitingDrag[1] = (float) (double) record.elevation.getValue();
        waitingDrag[2] = (float) (double) record.width.getValue();
        dragWaiting = true;
    }

    writeWaitingDrag();
}

void SelkarAudioProcessor::writeWaitingDrag()
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (! dragWrites.isOpen() || ! dragWaiting.exchange (false))
        return;

    float values[3];
    {
        const juce::ScopedLock sl (recordsLock);
        std::copy (std::begin (waitingDrag), std::end (waitingDrag), values);
    }

    // Outside the lock: the host hears of the edits, and may take its time.
    for (int i = 0; i < 3; ++i)
    {
        if (auto* parameter = parameters.getParameter (parameterIds[i]))
        {
            const auto written = dragWrites.write ([&] {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
                parameter->endChangeGesture();
            });

            // Released meanwhile: the drag waits for the next prepare.
            if (! written)
            {
                dragWaiting = true;
                return;
            }
        }
    }
}

juce::var SelkarAudioProcessor::getStateProperty (const juce::Identifier& id) const
{
    return properties.get (id);
}

void SelkarAudioProcessor::setStateProperty (const juce::Identifier& id, const juce::var& value)
{
    properties.set (id, value);
}

void SelkarAudioProcessor::updateOverlayPosition (juce::Point<int> position, bool broadcast)
{
    const auto x = LinkMessages::limitOverlayCoordinate (position.x);
    const auto y = LinkMessages::limitOverlayCoordinate (position.y);

    {
        const juce::ScopedLock sl (recordsLock);
        records.overlayProperties.x = x;
        records.overlayProperties.y = y;
        properties.set ({ { Keys::overlayScreenPosX, x }, { Keys::overlayScreenPosY, y } });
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
        properties.set ({ { Keys::overlayWidth, width }, { Keys::overlayHeight, height } });
    }

    if (broadcast)
        communication.broadcastOverlayProperties();
}

void SelkarAudioProcessor::updateOverlayVisibility (bool open, bool broadcast)
{
    {
        const juce::ScopedLock sl (recordsLock);
        records.overlayProperties.open = open;
        properties.set (Keys::overlayOpen, open);
    }

    if (broadcast)
        communication.broadcastOverlayProperties();
}

juce::Colour SelkarAudioProcessor::getMarkerColour() const
{
    const juce::ScopedLock sl (recordsLock);

    if ((bool) properties.get (Keys::hasCustomColour))
        return juce::Colour::fromString (properties.get (Keys::customOverlayColour).toString());

    return records.hostTrackColour;
}

void SelkarAudioProcessor::setCustomMarkerColour (juce::Colour colour)
{
    applyCustomMarkerColour (colour);
    broadcastOwnSource();
}

void SelkarAudioProcessor::applyCustomMarkerColour (juce::Colour colour)
{
    const juce::ScopedLock sl (recordsLock);
    properties.set ({ { Keys::hasCustomColour, true }, { Keys::customOverlayColour, colour.toString() } });
    records.ownSource.trackColour = colour.toString();
    followOwnSource();
}

void SelkarAudioProcessor::resetMarkerColour()
{
    LUMO_MESSAGE_THREAD_ONLY;

    {
        const juce::ScopedLock sl (recordsLock);
        properties.set (Keys::hasCustomColour, false);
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
