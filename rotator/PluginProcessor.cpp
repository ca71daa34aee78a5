#include "PluginProcessor.h"

#include "ChoiceFloatParameter.h"
#include "FiniteAngle.h"
#include "LumoRotateIdentity.h"
#include "PluginEditor.h"
#include "PluginState.h"
#include "PortNumber.h"
#include "RotatorStateKeys.h"

#include <cmath>
#include <functional>

namespace
{
constexpr juce::uint64 newTrackerAngles = juce::uint64 (1) << 63;

// Any angle into [-180, 180).
float wrapAngle (float x)
{
    float r = std::fmod (x + 180.0f, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    return r - 180.0f;
}

std::unique_ptr<juce::AudioParameterFloat> angleParameter (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (-180.0f, 180.0f, 0.1f), 0.0f,
                                                        juce::AudioParameterFloatAttributes().withLabel ("deg"));
}

std::unique_ptr<juce::AudioParameterBool> flipParameter (const char* id, const char* name)
{
    // Typed text: the switch's own texts, else what a plain switch reads
    // ("on", "off", numbers).
    const auto valueFromText = [] (const juce::String& text)
    {
        const auto trimmed = text.trim();
        for (bool inverted : { false, true })
            if (trimmed.equalsIgnoreCase (TrivelAudioProcessor::flipText (inverted)))
                return inverted;
        if (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("yes") || trimmed.equalsIgnoreCase ("true"))
            return true;
        return trimmed.getFloatValue() >= 0.5f;
    };
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false,
                                                       juce::AudioParameterBoolAttributes()
                                                           .withStringFromValueFunction (&TrivelAudioProcessor::flipText)
                                                           .withValueFromStringFunction (valueFromText));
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
      parameters (*this, nullptr, identity::LumoRotate.stateType(), createParameterLayout())
{
    yawParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("yaw"));
    pitchParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("pitch"));
    rollParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("roll"));

    yaw = parameters.getRawParameterValue ("yaw");
    pitch = parameters.getRawParameterValue ("pitch");
    roll = parameters.getRawParameterValue ("roll");
    updateRate = parameters.getRawParameterValue ("updateRate");
    microMovements = parameters.getRawParameterValue ("microMovements");
    enableConnection = parameters.getRawParameterValue ("enableConnection");
    yawFlip = parameters.getRawParameterValue ("yawFlip");
    pitchFlip = parameters.getRawParameterValue ("pitchFlip");
    rollFlip = parameters.getRawParameterValue ("rollFlip");

    parameters.state.setProperty (RotatorStateKeys::oscPortNumber, 9001, nullptr);

    tracker = std::make_unique<hid_juce> (std::move (hidAccess));
    trackerConnected = tracker->startEdTracker();
    if (trackerConnected)
    {
        tracker->getEdTrackerOrientation();
        writeAngle (*yawParameter, tracker->yaw);
        writeAngle (*pitchParameter, tracker->pitch);
        writeAngle (*rollParameter, tracker->roll);
    }

    // Last: its callbacks may run on the message thread at once.
    trackerAngleWriter.start (20);
}

TrivelAudioProcessor::~TrivelAudioProcessor()
{
    trackerAngleWriter.close();
    tracker.reset();

    // The receiver thread writes the log slots and parameters, which are
    // destroyed before the receiver itself: stop it first.
    oscReceiver.disconnect();
}

juce::AudioProcessorValueTreeState::ParameterLayout TrivelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (angleParameter ("yaw", "Yaw"),
                angleParameter ("pitch", "Pitch"),
                angleParameter ("roll", "Roll"));

    // Whole-numbered choices: float parameters (their values stay what
    // sessions saved) that hosts see as discrete and whose texts read back.
    layout.add (std::make_unique<ChoiceFloatParameter> (
        juce::ParameterID { "updateRate", 1 }, "Update Rate",
        choiceTexts (maxUpdateRate + 1, [] (int exponent) { return "DAW buffer size / " + juce::String ((float) std::exp2 (exponent)); }), 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (
        juce::ParameterID { "microMovements", 1 }, "Micro Head Movements Max Size",
        choiceTexts (11, [] (int degrees) { return degrees == 0 ? juce::String ("Off") : juce::String ((float) degrees) + " deg"; }), 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { "enableConnection", 1 }, "Enable Tracker Connection",
                                                        juce::StringArray { "Disable Connection", "Enable Connection" }, 0));

    layout.add (std::make_unique<ChoiceFloatParameter> (juce::ParameterID { "oscConnect", 1 }, "OSC Connect",
                                                        juce::StringArray { "0", "1" }, 0));

    layout.add (flipParameter ("yawFlip", "Flip Yaw"),
                flipParameter ("pitchFlip", "Flip Pitch"),
                flipParameter ("rollFlip", "Flip Roll"));

    return layout;
}

void TrivelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    trackerActive = enableConnection->load() != 0.0f && trackerConnected;

    if (samplesPerBlock != lastBlockSize || sampleRate != lastSampleRate)
        updateRateTextsStale = true;
    lastBlockSize = samplesPerBlock;
    lastSampleRate = sampleRate;

    currentOrder = maxOrder;
    rotator.prepareToPlay (currentOrder, samplesPerBlock);

    haveTrackerAngles = false;
    if (trackerActive)
    {
        readTracker();
        microMovementsActive = false;
    }
    else
    {
        microMovementsActive = microMovements->load() > 0.0f;
    }

    microPeriodSamples = (int) std::nearbyint (microPeriodSeconds * (float) sampleRate);

    if (microMovementsActive)
    {
        microCounter = 0;
        microStart = 0.0f;
        microTarget = nextMicroTarget();
        microSlope = microTarget / (float) juce::jmax (1, microPeriodSamples);
    }

    rotator.updateRotMat (currentAngle (0), currentAngle (1), currentAngle (2), currentOrder);
    reset();
}

void TrivelAudioProcessor::reset()
{
    rotator.yaw = currentAngle (0);
    rotator.pitch = currentAngle (1);
    rotator.roll = currentAngle (2);

    if (rotator.order != currentOrder)
    {
        rotator.order = currentOrder;
        rotator.updateRotMat (rotator.yaw, rotator.pitch, rotator.roll, rotator.order);
    }
}

void TrivelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numIns = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOuts = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    const bool active = enableConnection->load() != 0.0f && trackerConnected;
    trackerActive = active;
    if (! active)
        haveTrackerAngles = false;

    const int usableInputs = juce::jmin (numIns, (maxOrder + 1) * (maxOrder + 1));
    currentOrder = (int) std::floor (std::sqrt ((float) usableInputs)) - 1;

    for (int c = numIns; c < numOuts; ++c)
        buffer.clear (c, 0, numSamples);

    const float microSize = microMovements->load();
    int divisor = 1;
    int subLen = numSamples;
    if (active || microSize > 0.0f)
    {
        divisor = juce::jlimit (1, 1 << maxUpdateRate, (int) std::exp2 (updateRate->load()));
        subLen = numSamples / divisor;
    }
    microMovementsActive = ! active && microSize > 0.0f;

    for (int i = 0; i < divisor; ++i)
    {
        if (active)
        {
            readTracker();
            microOffset = 0.0f;
        }
        else if (microMovementsActive)
        {
            microOffset = (float) microCounter * microSlope + microStart;
            microCounter += subLen;
            if (microCounter > microPeriodSamples)
            {
                microStart = microTarget;
                microTarget = nextMicroTarget();
                microCounter -= microPeriodSamples;
                microSlope = (microTarget - microStart) / (float) juce::jmax (1, microPeriodSamples);
            }
        }
        else
        {
            microOffset = 0.0f;
        }

        // While the tracker drives the angles its reading counts, although
        // the parameters take it only at the message thread's next turn.
        const bool fromTracker = active && haveTrackerAngles;
        const float y = (fromTracker ? trackerAngles[0] : yaw->load()) + microOffset;
        const float p = fromTracker ? trackerAngles[1] : pitch->load();
        const float r = fromTracker ? trackerAngles[2] : roll->load();
        rotator.yaw = finiteAngle (yawFlip->load() != 0.0f ? -y : y, rotator.yaw);
        rotator.pitch = finiteAngle (pitchFlip->load() != 0.0f ? -p : p, rotator.pitch);
        rotator.roll = finiteAngle (rollFlip->load() != 0.0f ? -r : r, rotator.roll);

        if (rotator.order != currentOrder)
        {
            rotator.order = currentOrder;
            rotator.updateRotMat (rotator.yaw, rotator.pitch, rotator.roll, rotator.order);
        }

        const int start = i * subLen;
        const int length = i == divisor - 1 ? numSamples - start : juce::jmin (subLen, numSamples - start);
        rotator.process (buffer, start, length);
    }
}

void TrivelAudioProcessor::readTracker()
{
    const int result = tracker->getEdTrackerOrientation();
    if (result == -1)
        trackerConnected = false;
    if (result != 0)
        return;

    const auto angles = rotator.getResetYawPitchRoll (tracker->yaw, tracker->pitch, tracker->roll);
    juce::AudioParameterFloat* const angleParameters[] = { yawParameter, pitchParameter, rollParameter };
    for (size_t i = 0; i < 3; ++i)
        trackerAngles[i] = angleParameters[i]->range.snapToLegalValue (angles[i]);
    haveTrackerAngles = true;
    publishTrackerAngles();
}

void TrivelAudioProcessor::publishTrackerAngles() noexcept
{
    juce::uint64 packed = newTrackerAngles;
    for (size_t i = 0; i < 3; ++i)
    {
        const auto step = (juce::uint64) juce::jlimit (0, 3600, juce::roundToInt ((trackerAngles[i] + 180.0f) * 10.0f));
        packed |= step << (12 * i);
    }
    publishedTrackerAngles.store (packed);
}

void TrivelAudioProcessor::writePublishedTrackerAngles()
{
    const auto packed = publishedTrackerAngles.exchange (0);
    if ((packed & newTrackerAngles) == 0)
        return;

    juce::AudioParameterFloat* const angleParameters[] = { yawParameter, pitchParameter, rollParameter };
    for (size_t i = 0; i < 3; ++i)
        writeAngle (*angleParameters[i], (float) ((packed >> (12 * i)) & 0xfff) * 0.1f - 180.0f);
}

float TrivelAudioProcessor::currentAngle (int index) const
{
    if (trackerActive && haveTrackerAngles)
        return trackerAngles[(size_t) index];
    const std::atomic<float>* const raw[] = { yaw, pitch, roll };
    const float kept[] = { rotator.yaw, rotator.pitch, rotator.roll };
    return finiteAngle (raw[index]->load(), kept[index]);
}

void TrivelAudioProcessor::writeAngle (juce::AudioParameterFloat& parameter, float degrees)
{
    const float value = parameter.range.snapToLegalValue (degrees);
    if (value != parameter.get())
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

float TrivelAudioProcessor::nextMicroTarget()
{
    const float m = microMovements->load();
    return 2.0f * random.nextFloat() * m - m;
}

void TrivelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (parameters, destData);
}

void TrivelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that cannot be read, or belongs to something else, changes nothing.
    const auto tree = PluginState::read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return;

    bool hasEnableConnection = false;
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child["id"].toString().equalsIgnoreCase ("enableConnection"))
            hasEnableConnection = true;

    parameters.replaceState (tree);

    // States from before the tracker switch existed had the tracker allowed.
    if (! hasEnableConnection)
        if (auto* p = parameters.getParameter ("enableConnection"))
            p->setValueNotifyingHost (1.0f);

    // The stored port is opened again only when the state was saved while it
    // was open; a port that cannot be opened any more turns the switch off.
    auto* connectSwitch = parameters.getParameter ("oscConnect");
    if (connectSwitch != nullptr && connectSwitch->getValue() >= 0.5f)
    {
        if (! oscConnect (readPortNumber (parameters.state[RotatorStateKeys::oscPortNumber].toString())))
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

    oscConnectedPort = port;
    parameters.state.setProperty (RotatorStateKeys::oscPortNumber, port, nullptr);
    return true;
}

void TrivelAudioProcessor::oscDisconnect()
{
    oscReceiver.disconnect();
    oscConnectedPort = -1;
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

        writeAngle (*yawParameter, wrapAngle (message[0].getFloat32()));
        writeAngle (*pitchParameter, wrapAngle (message[1].getFloat32()));
        writeAngle (*rollParameter, wrapAngle (message[2].getFloat32()));
        return;
    }

    if (message.size() != 1 || ! message[0].isFloat32() || ! std::isfinite (message[0].getFloat32()))
        return;

    const float value = wrapAngle (message[0].getFloat32());

    if (address.containsIgnoreCase ("yaw"))
        writeAngle (*yawParameter, value);
    else if (address.containsIgnoreCase ("pitch"))
        writeAngle (*pitchParameter, value);
    else if (address.containsIgnoreCase ("roll"))
        writeAngle (*rollParameter, value);
}

void TrivelAudioProcessor::logOscMessage (const juce::OSCMessage& message)
{
    if (getActiveEditor() == nullptr || ! oscLogVisible)
        return;

    int start1, size1, start2, size2;
    oscLogFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 == 0)
        return; // full: the log misses this one, its angles still apply

    oscLogSlots[(size_t) start1] = std::make_unique<juce::OSCMessage> (message);
    oscLogFifo.finishedWrite (1);
    ++oscLogPending;
}

std::vector<juce::OSCMessage> TrivelAudioProcessor::takeOscLogMessages()
{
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
    if (trackerConnected)
        return true;

    if (auto* p = parameters.getParameter ("enableConnection"))
        p->setValueNotifyingHost (1.0f);

    trackerConnected = tracker->startEdTracker();
    return trackerConnected;
}

void TrivelAudioProcessor::rezeroTracker()
{
    if (! trackerConnected)
        return;

    // Whether or not a new report came, the reader holds the latest angles.
    tracker->getEdTrackerOrientation();
    rotator.rezero (tracker->yaw, tracker->pitch, tracker->roll);
}
