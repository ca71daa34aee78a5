#include "PluginProcessor.h"

#include "ChoiceFloatParameter.h"
#include "FloatParameter.h"
#include "LumoRotateIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "PortNumber.h"
#include "RotatorStateKeys.h"
#include "SwitchParameter.h"
#include "ThreadRules.h"

#include <cmath>
#include <functional>

namespace ID = RotatorParameterIDs;

namespace
{
// Any angle into [-180, 180).
float wrapAngle (float x)
{
    float r = std::fmod (x + 180.0f, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    return r - 180.0f;
}

std::unique_ptr<FloatParameter> angleParameter (const char* id, const char* name)
{
    return std::make_unique<FloatParameter> (juce::ParameterID { id, 1 }, name, PackedAngles::range(), 0.0f,
                                             juce::AudioParameterFloatAttributes().withLabel ("deg"));
}

std::unique_ptr<SwitchParameter> flipParameter (const char* id, const char* name)
{
    // A typed number is inverted from one half up.
    return std::make_unique<SwitchParameter> (juce::ParameterID { id, 1 }, name, false,
                                              juce::AudioParameterBoolAttributes()
                                                  .withStringFromValueFunction (&TrivelAudioProcessor::flipText)
                                                  .withValueFromStringFunction ([] (const juce::String& text)
                                                                                { return text.getFloatValue() >= 0.5f; }));
}

juce::StringArray choiceTexts (int count, const std::function<juce::String (int)>& text)
{
    juce::StringArray texts;
    for (int i = 0; i < count; ++i)
        texts.add (text (i));
    return texts;
}
} // namespace

juce::String TrivelAudioProcessor::flipText (bool inverted, int)
{
    return inverted ? "Inverted" : "Standard";
}

TrivelAudioProcessor::TrivelAudioProcessor() : TrivelAudioProcessor (createHidapiAccess()) {}

TrivelAudioProcessor::TrivelAudioProcessor (std::unique_ptr<HidDeviceAccess> hidAccess)
    : SuiteAudioProcessor (identity::LumoRotate),
      tracker (std::make_unique<hid_juce> (std::move (hidAccess))),
      parameters (*this, nullptr, identity::LumoRotate.stateType(), createParameterLayout())
{
    yawParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ID::yaw));
    pitchParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ID::pitch));
    rollParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ID::roll));

    yaw = parameters.getRawParameterValue (ID::yaw);
    pitch = parameters.getRawParameterValue (ID::pitch);
    roll = parameters.getRawParameterValue (ID::roll);
    updateRate = parameters.getRawParameterValue (ID::updateRate);
    microMovements = parameters.getRawParameterValue (ID::microMovements);
    enableConnection = parameters.getRawParameterValue (ID::enableConnection);
    yawFlip = parameters.getRawParameterValue (ID::yawFlip);
    pitchFlip = parameters.getRawParameterValue (ID::pitchFlip);
    rollFlip = parameters.getRawParameterValue (ID::rollFlip);

    properties.set (RotatorStateKeys::oscPortNumber, 9001);

    // The first reading is taken here, before the reader thread starts.
    editorReadings.trackerConnected = tracker->startEdTracker();
    if (editorReadings.trackerConnected)
    {
        tracker->getEdTrackerOrientation();
        writeAngle (*yawParameter, tracker->yaw);
        writeAngle (*pitchParameter, tracker->pitch);
        writeAngle (*rollParameter, tracker->roll);
    }

    // Last: the reader thread and the timer's callbacks run at once.
    if (editorReadings.trackerConnected)
        trackerThread.start();
    angleWriter.start (20);
}

TrivelAudioProcessor::~TrivelAudioProcessor()
{
    angleWrites.close();
    angleWriter.close();
    // The receiver thread writes the log slots and the OSC angles, which are
    // destroyed before the receiver itself: stop it first.
    oscReceiver.disconnect();
    // The reader thread ends before the device closes.
    trackerThread.stop();
    tracker.reset();
}

juce::AudioProcessorValueTreeState::ParameterLayout TrivelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (angleParameter (ID::yaw, "Yaw"),
                angleParameter (ID::pitch, "Pitch"),
                angleParameter (ID::roll, "Roll"));

    // Whole-numbered choices: float parameters (their values stay what
    // sessions saved) that hosts see as discrete and whose texts read back.
    layout.add (std::make_unique<ChoiceFloatParameter> (
        juce::ParameterID { ID::updateRate, 1 }, "Update Rate",
        choiceTexts (maxUpdateRate + 1, [] (int exponent) { return "DAW buffer size / " + juce::String ((float) std::exp2 (exponent)); }), 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (
        juce::ParameterID { ID::microMovements, 1 }, "Micro Head Movements Max Size",
        choiceTexts (11, [] (int degrees) { return degrees == 0 ? juce::String ("Off") : juce::String ((float) degrees) + " deg"; }), 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { ID::enableConnection, 1 }, "Enable Tracker Connection",
                                                        juce::StringArray { "Disable Connection", "Enable Connection" }, 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { ID::oscConnect, 1 }, "OSC Connect",
                                                        juce::StringArray { "0", "1" }, 0));

    layout.add (flipParameter (ID::yawFlip, "Flip Yaw"),
                flipParameter (ID::pitchFlip, "Flip Pitch"),
                flipParameter (ID::rollFlip, "Flip Roll"));

    return layout;
}

void TrivelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    auto& r = editorReadings;
    r.trackerActive = enableConnection->load() != 0.0f && r.trackerConnected;

    if (samplesPerBlock != r.lastBlockSize || sampleRate != r.lastSampleRate)
        r.updateRateTextsStale = true;
    r.lastBlockSize = samplesPerBlock;
    r.lastSampleRate = sampleRate;

    r.currentOrder = maxOrder;
    engine.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), (juce::uint32) ((maxOrder + 1) * (maxOrder + 1)) });

    // The latest orientation counts as new after a prepare.
    haveTrackerAngles = false;
    takenTrackerCount = 0;
    if (r.trackerActive)
        takeTrackerOrientation();

    const float microSize = microMovements->load();
    r.microMovementsActive = ! r.trackerActive && microSize > 0.0f;
    if (r.microMovementsActive)
        engine.startMicroMovements (microSize);

    angleWrites.open();
}

void TrivelAudioProcessor::releaseResources()
{
    // First: the host tears its side down after this returns.
    angleWrites.close();
}

void TrivelAudioProcessor::reset()
{
    engine.reset();
}

void TrivelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numIns = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOuts = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    const bool active = enableConnection->load() != 0.0f && editorReadings.trackerConnected;
    editorReadings.trackerActive = active;
    if (! active)
    {
        // Once active again, the latest orientation counts as new.
        haveTrackerAngles = false;
        takenTrackerCount = 0;
    }

    const int usableInputs = juce::jmin (numIns, (maxOrder + 1) * (maxOrder + 1));
    const int order = (int) std::floor (std::sqrt ((float) usableInputs)) - 1;
    editorReadings.currentOrder = order;

    for (int c = numIns; c < numOuts; ++c)
        buffer.clear (c, 0, numSamples);

    const auto settings = readSettings (active, order);
    editorReadings.microMovementsActive = settings.microMovementsRun();

    // While the tracker drives the angles its reading counts, although the
    // parameters take it only at the message thread's next turn.
    engine.process (buffer, settings, [this] (std::array<float, 3>& angles) {
        takeTrackerOrientation();
        if (haveTrackerAngles)
            angles = trackerAngles;
        return haveTrackerAngles;
    });
}

RotatorSettings TrivelAudioProcessor::readSettings (bool trackerActive, int order) noexcept
{
    // A host may store NaN in any parameter. The engine keeps the angles it
    // has for a NaN angle; a NaN update rate keeps the last one here.
    const float rate = updateRate->load();
    if (std::isfinite (rate))
        lastUpdateRate = (int) juce::jlimit (0.0f, (float) maxUpdateRate, rate);

    // An angle from OSC counts at once; its parameter takes it a moment later.
    std::array<float, 3> angles { yaw->load(), pitch->load(), roll->load() };
    oscAngles.applyTo (angles);

    RotatorSettings settings;
    settings.yaw = angles[0];
    settings.pitch = angles[1];
    settings.roll = angles[2];
    settings.yawFlip = yawFlip->load() != 0.0f;
    settings.pitchFlip = pitchFlip->load() != 0.0f;
    settings.rollFlip = rollFlip->load() != 0.0f;
    settings.microMovements = microMovements->load();
    settings.updateRate = lastUpdateRate;
    settings.trackerActive = trackerActive;
    settings.order = order;
    return settings;
}

void TrivelAudioProcessor::takeTrackerOrientation() noexcept
{
    // At most one orientation per call, the latest: reports that came between
    // two sub-blocks are passed over.
    const auto latest = trackerThread.latest();
    const auto count = PackedAngles::count (latest);
    if (count == 0 || count == takenTrackerCount)
        return;

    takenTrackerCount = count;
    trackerAngles = PackedAngles::angles (latest);
    haveTrackerAngles = true;
    publishedTrackerAngles.store (latest);
}

void TrivelAudioProcessor::writePublishedAngles()
{
    juce::AudioParameterFloat* const angleParameters[] = { yawParameter, pitchParameter, rollParameter };

    // What is refused while the processor is released waits for the turn
    // after the next prepare.
    auto latest = publishedTrackerAngles.load();
    if (PackedAngles::count (latest) != 0)
    {
        const auto angles = PackedAngles::angles (latest);
        for (size_t i = 0; i < 3; ++i)
            if (! writeOwnAngle (*angleParameters[i], angles[i]))
                return;

        // Unless the audio thread published a newer one meanwhile.
        publishedTrackerAngles.compare_exchange_strong (latest, 0);
    }

    oscAngles.writeWaiting ([&] (int axis, float degrees) { return writeOwnAngle (*angleParameters[axis], degrees); });
}

bool TrivelAudioProcessor::writeOwnAngle (juce::AudioParameterFloat& parameter, float degrees)
{
    return angleWrites.write ([&] { writeAngle (parameter, degrees); });
}

void TrivelAudioProcessor::writeAngle (juce::AudioParameterFloat& parameter, float degrees)
{
    const float value = parameter.range.snapToLegalValue (degrees);
    if (value != parameter.get())
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

void TrivelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    properties.write (parameters, destData);
}

void TrivelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that cannot be read, or belongs to something else, changes nothing.
    const auto tree = PluginState::read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return;

    bool hasEnableConnection = false;
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].toString().equalsIgnoreCase (ID::enableConnection))
            hasEnableConnection = true;

    properties.restore (parameters, tree);

    // States from before the tracker switch existed had the tracker allowed.
    if (! hasEnableConnection)
        if (auto* p = parameters.getParameter (ID::enableConnection))
            p->setValueNotifyingHost (1.0f);

    // The stored port is opened again only when the state was saved while it
    // was open; a port that cannot be opened any more turns the switch off.
    auto* connectSwitch = parameters.getParameter (ID::oscConnect);
    if (connectSwitch != nullptr && connectSwitch->getValue() >= 0.5f)
    {
        if (! oscConnect (getStoredOscPort()))
            connectSwitch->setValueNotifyingHost (0.0f);
    }
    else
    {
        oscDisconnect();
    }
}

juce::AudioProcessorEditor* TrivelAudioProcessor::createEditor()
{
    return new TrivelAudioProcessorEditor (*this, parameters);
}

//==============================================================================
bool TrivelAudioProcessor::oscConnect (int port)
{
    oscDisconnect();

    if (! isValidPortNumber (port) || ! oscReceiver.connect (port))
        return false;

    editorReadings.oscConnectedPort = port;
    properties.set (RotatorStateKeys::oscPortNumber, port);
    return true;
}

int TrivelAudioProcessor::getStoredOscPort() const
{
    return readPortNumber (properties.get (RotatorStateKeys::oscPortNumber).toString());
}

void TrivelAudioProcessor::oscDisconnect()
{
    oscReceiver.disconnect();
    editorReadings.oscConnectedPort = -1;
}

void TrivelAudioProcessor::oscBundleReceived (const juce::OSCBundle& bundle)
{
    for (const auto& element : bundle)
    {
        if (element.isMessage())
            oscMessageReceived (element.getMessage());
        else if (element.isBundle())
            oscBundleReceived (element.getBundle());
    }
}

void TrivelAudioProcessor::oscMessageReceived (const juce::OSCMessage& message)
{
    logOscMessage (message);

    const auto address = message.getAddressPattern().toString();

    if (address.containsIgnoreCase ("ypr") && message.size() == 3)
    {
        for (const auto& argument : message)
            if (! argument.isFloat32() || ! std::isfinite (argument.getFloat32()))
                return;

        for (int axis = 0; axis < 3; ++axis)
            oscAngles.set (axis, wrapAngle (message[axis].getFloat32()));
        return;
    }

    if (message.size() != 1 || ! message[0].isFloat32() || ! std::isfinite (message[0].getFloat32()))
        return;

    const float value = wrapAngle (message[0].getFloat32());

    if (address.containsIgnoreCase ("yaw"))
        oscAngles.set (0, value);
    else if (address.containsIgnoreCase ("pitch"))
        oscAngles.set (1, value);
    else if (address.containsIgnoreCase ("roll"))
        oscAngles.set (2, value);
}

void TrivelAudioProcessor::logOscMessage (const juce::OSCMessage& message)
{
    // Only an open editor shows its log (it hides it as it closes); the
    // processor's editor pointer belongs to the message thread.
    if (! editorReadings.oscLogVisible)
        return;

    int start1, size1, start2, size2;
    oscLogFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 == 0)
        return; // full: the log misses this one, its angles still apply

    oscLogSlots[(size_t) start1] = std::make_unique<juce::OSCMessage> (message);
    oscLogFifo.finishedWrite (1);
    ++oscLogPending;
}

void TrivelAudioProcessor::setOscLogVisible (bool visible) noexcept
{
    LUMO_MESSAGE_THREAD_ONLY;
    editorReadings.oscLogVisible = visible;
}

bool TrivelAudioProcessor::takeUpdateRateTextsStale() noexcept
{
    LUMO_MESSAGE_THREAD_ONLY;
    return editorReadings.updateRateTextsStale.exchange (false);
}

std::vector<juce::OSCMessage> TrivelAudioProcessor::takeOscLogMessages()
{
    LUMO_MESSAGE_THREAD_ONLY;
    std::vector<juce::OSCMessage> messages;

    int start1, size1, start2, size2;
    oscLogFifo.prepareToRead (oscLogPending.load(), start1, size1, start2, size2);
    messages.reserve ((size_t) (size1 + size2));

    for (int i = 0; i < size1 + size2; ++i)
    {
        auto& slot = oscLogSlots[(size_t) (i < size1 ? start1 + i : start2 + i - size1)];
        messages.push_back (*slot);
        slot.reset();
    }

    oscLogFifo.finishedRead (size1 + size2);
    oscLogPending -= size1 + size2;
    return messages;
}

//==============================================================================
bool TrivelAudioProcessor::connectTracker()
{
    LUMO_MESSAGE_THREAD_ONLY;
    if (editorReadings.trackerConnected)
        return true;

    if (auto* p = parameters.getParameter (ID::enableConnection))
        p->setValueNotifyingHost (1.0f);

    // A reader that failed has ended by itself; it is joined before the
    // device is replaced. Connected before the reader starts, so that a
    // failure at once is not overwritten.
    trackerThread.stop();
    if (! tracker->startEdTracker())
        return false;

    editorReadings.trackerConnected = true;
    trackerThread.start();
    return true;
}

void TrivelAudioProcessor::rezeroTracker()
{
    LUMO_MESSAGE_THREAD_ONLY;
    if (! editorReadings.trackerConnected)
        return;

    // The reader thread holds the latest report's angles.
    trackerThread.rezero();
}
