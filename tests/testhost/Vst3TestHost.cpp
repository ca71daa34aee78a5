/*
 * Wraps JUCE's VST3 hosting for tests: finding and loading a bundle's plug-ins, preparing and
 * processing them block by block, saving and restoring state, looking up parameters by name, and
 * opening an editor while pumping the message loop. Free helpers build on it: setting and reading
 * parameters by name with a test failure for a missing one, and gtest assertions that check what a
 * bundle declares, which bus layouts it accepts and how a choice parameter's texts read back.
 * Loading reports its reason to the caller, and loadOrFail turns an empty result into a nonfatal
 * failure. editPluginState unwraps the plug-in's own XML from a host state block and wraps it
 * again after an edit.
 */
#include "Vst3TestHost.h"

namespace lumo::test
{
// The description list is empty when the file is no loadable bundle.
juce::OwnedArray<juce::PluginDescription> Vst3TestHost::describe (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types;
}

// Only the first type found is instantiated; error, when given, receives either the missing-type
// reason or JUCE's own message.
std::unique_ptr<juce::AudioPluginInstance> Vst3TestHost::load (const juce::File& bundle, double sampleRate,
                                                               int blockSize, juce::String* error)
{
    auto types = describe (bundle);
    if (types.isEmpty())
    {
        if (error != nullptr)
            *error = "no plug-in types found in " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    juce::String message;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, message);
    if (error != nullptr)
        *error = message;
    return instance;
}

// The failure is nonfatal and the null result is returned, so callers still need to check it.
std::unique_ptr<juce::AudioPluginInstance> Vst3TestHost::loadOrFail (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = load (bundle, sampleRate, blockSize, &error);
    if (instance == nullptr)
        ADD_FAILURE() << "cannot load " << bundle.getFullPathName() << ": " << (error.isNotEmpty() ? error : "no reason given");
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> Vst3TestHost::loadPreparedOrFail (const juce::File& bundle, double sampleRate,
                                                                             int blockSize)
{
    auto instance = loadOrFail (bundle, sampleRate, blockSize);
    if (instance != nullptr)
        prepare (*instance, sampleRate, blockSize);
    return instance;
}

bool Vst3TestHost::setLayout (juce::AudioProcessor& instance, const juce::AudioProcessor::BusesLayout& layout)
{
    return instance.setBusesLayout (layout);
}

// The rate and block size are set on the processor before prepareToPlay, as a host sets them.
void Vst3TestHost::prepare (juce::AudioProcessor& instance, double sampleRate, int blockSize)
{
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

// The working block has at least as many channels as the plug-in uses and as the buffer has, so
// extra plug-in channels get silence and their output is dropped. The buffer is cut into blocks:
// 1000 samples at 256 give 256, 256, 256 and 232.
void Vst3TestHost::process (juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (juce::jmax (channels, buffer.getNumChannels()), blockSize);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        // Shrinking the last block keeps its allocation, so no reallocation happens between
        // blocks.
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            block.copyFrom (c, 0, buffer, c, start, n);

        instance.processBlock (block, midi);
        // The plug-in may leave MIDI in the buffer, so it is emptied before the next block.
        midi.clear();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, start, block, c, 0, n);
    }
}

juce::MemoryBlock Vst3TestHost::saveState (juce::AudioProcessor& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

void Vst3TestHost::restoreState (juce::AudioProcessor& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), (int) state.getSize());
}

// Keyed by name, each value formatted to six decimals, so two instances compare equal when their
// values agree to that precision.
juce::StringPairArray Vst3TestHost::parameterValues (juce::AudioProcessor& instance)
{
    juce::StringPairArray values;
    for (auto* parameter : instance.getParameters())
        values.set (parameter->getName (256), juce::String (parameter->getValue(), 6));
    return values;
}

// The first parameter whose name matches exactly is returned; no match gives nullptr.
juce::AudioProcessorParameter* Vst3TestHost::findParameter (juce::AudioProcessor& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

// The message loop is pumped after opening and after closing, so work the editor queues on either
// runs before the next step.
juce::Rectangle<int> Vst3TestHost::openAndCloseEditor (juce::AudioProcessor& instance, int pumpMilliseconds)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return {};

    pump (pumpMilliseconds);
    const auto bounds = editor->getLocalBounds();
    editor.reset();
    pump (pumpMilliseconds);
    return bounds;
}

void Vst3TestHost::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A condition already true returns at once without pumping; otherwise the loop runs in
// five-millisecond slices until the condition holds or the deadline passes.
bool Vst3TestHost::pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        pump (5);
    }
    return true;
}

namespace
{
// A missing name adds a nonfatal failure naming it and returns nullptr, so callers skip the step
// and the test goes on.
juce::AudioProcessorParameter* findOrFail (juce::AudioProcessor& instance, const juce::String& name)
{
    auto* parameter = Vst3TestHost::findParameter (instance, name);
    if (parameter == nullptr)
        ADD_FAILURE() << "no parameter named \"" << name << "\"";
    return parameter;
}
} // namespace

void setNormalised (juce::AudioProcessor& instance, const juce::String& name, float normalised)
{
    if (auto* parameter = findOrFail (instance, name))
        parameter->setValueNotifyingHost (normalised);
}

// The text goes through the parameter's own parsing, so a plain value or a label is turned into
// its normalised value.
void setText (juce::AudioProcessor& instance, const juce::String& name, const juce::String& text)
{
    if (auto* parameter = findOrFail (instance, name))
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

// The number is passed as text, so the plug-in's own range converts it; a plain 1.5 for a gain
// from 0 to 2 becomes 0.75.
void setPlain (juce::AudioProcessor& instance, const juce::String& name, float plain)
{
    setText (instance, name, juce::String (plain));
}

juce::String textOf (juce::AudioProcessor& instance, const juce::String& name)
{
    auto* parameter = findOrFail (instance, name);
    // A missing parameter gives an empty string after the failure.
    return parameter != nullptr ? parameter->getCurrentValueAsText() : juce::String();
}

// Reports the start of the timeline, with a tempo only when one was set.
juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    PositionInfo position;
    position.setTimeInSamples (0);
    position.setTimeInSeconds (0.0);
    if (tempo.has_value())
        position.setBpm (*tempo);
    return position;
}

::testing::AssertionResult describesItselfAs (const juce::File& bundle, const BundleIdentity& expected)
{
    // Exactly one plug-in must be declared; otherwise the count is the failure.
    auto types = Vst3TestHost::describe (bundle);
    if (types.size() != 1)
        return ::testing::AssertionFailure() << bundle.getFullPathName() << " declares " << types.size() << " plug-ins";

    const auto& d = *types[0];
    // Every check runs and each mismatch is added to the message with "; ", so one failure lists
    // all differences.
    auto failure = ::testing::AssertionFailure();
    bool ok = true;
    const auto check = [&] (bool condition, const juce::String& what)
    {
        if (! condition)
        {
            failure << what << "; ";
            ok = false;
        }
    };

    check (d.name == expected.name, "name is " + d.name);
    // The vendor and format are fixed for every bundle checked here, not taken from the expected
    // identity.
    check (d.manufacturerName == "Tavrin Plugins", "vendor is " + d.manufacturerName);
    check (d.version == expected.version, "version is " + d.version);
    check (d.pluginFormatName == "VST3", "format is " + d.pluginFormatName);
    check (! d.isInstrument, "declares an instrument");
    check (d.numInputChannels == expected.inputChannels, "inputs: " + juce::String (d.numInputChannels));
    check (d.numOutputChannels == expected.outputChannels, "outputs: " + juce::String (d.numOutputChannels));
    // The category string is split at "|", so "Fx|Spatial" becomes "Fx" and "Spatial"; both lists
    // are sorted before comparing.
    auto declared = juce::StringArray::fromTokens (d.category, "|", {});
    auto wanted = expected.subcategories;
    declared.sort (false);
    wanted.sort (false);
    check (declared == wanted, "subcategories are " + d.category);

    return ok ? ::testing::AssertionSuccess() : failure;
}

juce::AudioProcessor::BusesLayout busesLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

::testing::AssertionResult acceptsOnlyTheLayout (juce::AudioProcessor& instance, const juce::AudioProcessor::BusesLayout& own)
{
    using Set = juce::AudioChannelSet;
    // The candidates range from mono and stereo to first and second order ambisonics.
    const std::pair<const char*, juce::AudioProcessor::BusesLayout> offered[] {
        { "mono in, first order out", busesLayout (Set::mono(), Set::ambisonic (1)) },
        { "stereo in and out", busesLayout (Set::stereo(), Set::stereo()) },
        { "stereo in, first order out", busesLayout (Set::stereo(), Set::ambisonic (1)) },
        { "first order in, stereo out", busesLayout (Set::ambisonic (1), Set::stereo()) },
        { "first order in and out", busesLayout (Set::ambisonic (1), Set::ambisonic (1)) },
        { "first order in, second order out", busesLayout (Set::ambisonic (1), Set::ambisonic (2)) },
        { "second order in and out", busesLayout (Set::ambisonic (2), Set::ambisonic (2)) },
    };

    auto failure = ::testing::AssertionFailure();
    bool ok = true;
    for (const auto& [name, layout] : offered)
    {
        // The plug-in's own layout is skipped, and every other accepted layout is named in the
        // failure.
        if (layout != own && Vst3TestHost::setLayout (instance, layout))
        {
            failure << "accepts " << name << "; ";
            ok = false;
        }
    }

    // Setting its own layout last also returns the instance to it after the probes.
    if (! Vst3TestHost::setLayout (instance, own))
        return failure << "refuses its own layout";
    return ok ? ::testing::AssertionSuccess() : failure;
}

::testing::AssertionResult isChoiceParameter (juce::AudioProcessor& instance, const juce::String& parameterName,
                                              int expectedSteps)
{
    auto* parameter = Vst3TestHost::findParameter (instance, parameterName);
    if (parameter == nullptr)
        return ::testing::AssertionFailure() << "no parameter named " << parameterName;
    if (! parameter->isDiscrete())
        return ::testing::AssertionFailure() << parameterName << " is not discrete";
    if (parameter->getNumSteps() != expectedSteps)
        return ::testing::AssertionFailure() << parameterName << " has " << parameter->getNumSteps() << " steps";

    juce::StringArray texts;
    for (int step = 0; step < expectedSteps; ++step)
    {
        // Steps are spread evenly over 0 to 1: with two steps the values are 0 and 1.
        const auto value = (float) step / (float) (expectedSteps - 1);
        const auto text = parameter->getText (value, 1024);
        const auto back = parameter->getValueForText (text);
        // Each step's text must parse back to the same value within 1e-4 and no text may appear
        // for two steps.
        if (std::abs (back - value) > 1.0e-4f)
            return ::testing::AssertionFailure() << parameterName << ": \"" << text << "\" (step " << step
                                                 << ") is read back as " << back << ", not " << value;
        if (texts.contains (text))
            return ::testing::AssertionFailure() << parameterName << ": \"" << text << "\" is shown for two steps";
        texts.add (text);
    }
    return ::testing::AssertionSuccess();
}

juce::MemoryBlock editPluginState (const juce::MemoryBlock& hostState, const std::function<void (juce::XmlElement&)>& edit)
{
    // The host's block holds the component state, base64 encoded, which is
    // the plug-in's own block.
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // A block without an IComponent child is not a VST3 host state, so it is returned unchanged
    // after a failure.
    auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
    {
        ADD_FAILURE() << "not a VST3 host state block";
        return hostState;
    }

    juce::MemoryBlock pluginBlock;
    pluginBlock.fromBase64Encoding (component->getAllSubText());
    auto pluginXml = juce::AudioProcessor::getXmlFromBinary (pluginBlock.getData(), (int) pluginBlock.getSize());
    if (pluginXml == nullptr)
    {
        ADD_FAILURE() << "the plug-in's state block holds no XML";
        return hostState;
    }

    edit (*pluginXml);
    // Emptied first so the re-encoded XML does not follow the old bytes.
    pluginBlock.reset();
    juce::AudioProcessor::copyXmlToBinary (*pluginXml, pluginBlock);

    // The old base64 text is replaced by the edited plug-in block, and the whole host XML is
    // encoded back in the host's binary form.
    component->deleteAllTextElements();
    component->addTextElement (pluginBlock.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

juce::File bundleFile (const char* path)
{
    return juce::File (juce::String::fromUTF8 (path));
}

bool writeGallerySnapshot (juce::Component& component, const juce::String& fileName)
{
    const auto folder = juce::File (juce::String::fromUTF8 (LUMO_SNAPSHOT_DIR));
    if (! folder.createDirectory())
        return false;

    const auto file = folder.getChildFile (fileName);
    // An earlier snapshot is deleted first, since JUCE's file stream writes after any existing
    // content.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    // The snapshot is rendered at twice the component's size.
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), false, 2.0f);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

} // namespace lumo::test
