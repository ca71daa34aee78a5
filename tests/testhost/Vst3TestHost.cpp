#include "Vst3TestHost.h"

namespace lumo::test
{
juce::OwnedArray<juce::PluginDescription> Vst3TestHost::describe (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    return types;
}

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

bool Vst3TestHost::setLayout (juce::AudioProcessor& instance, const juce::AudioProcessor::BusesLayout& layout)
{
    return instance.setBusesLayout (layout);
}

void Vst3TestHost::prepare (juce::AudioProcessor& instance, double sampleRate, int blockSize)
{
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

void Vst3TestHost::process (juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (juce::jmax (channels, buffer.getNumChannels()), blockSize);

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto n = juce::jmin (blockSize, buffer.getNumSamples() - start);
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            block.copyFrom (c, 0, buffer, c, start, n);

        instance.processBlock (block, midi);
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

juce::StringPairArray Vst3TestHost::parameterValues (juce::AudioProcessor& instance)
{
    juce::StringPairArray values;
    for (auto* parameter : instance.getParameters())
        values.set (parameter->getName (256), juce::String (parameter->getValue(), 6));
    return values;
}

juce::AudioProcessorParameter* Vst3TestHost::findParameter (juce::AudioProcessor& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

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
    auto types = Vst3TestHost::describe (bundle);
    if (types.size() != 1)
        return ::testing::AssertionFailure() << bundle.getFullPathName() << " declares " << types.size() << " plug-ins";

    const auto& d = *types[0];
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
    check (d.manufacturerName == "Tavrin Plugins", "vendor is " + d.manufacturerName);
    check (d.version == expected.version, "version is " + d.version);
    check (d.pluginFormatName == "VST3", "format is " + d.pluginFormatName);
    check (! d.isInstrument, "declares an instrument");
    check (d.numInputChannels == expected.inputChannels, "inputs: " + juce::String (d.numInputChannels));
    check (d.numOutputChannels == expected.outputChannels, "outputs: " + juce::String (d.numOutputChannels));
    for (const auto& subcategory : expected.subcategories)
        check (d.category.contains (subcategory), "category " + d.category + " lacks " + subcategory);

    return ok ? ::testing::AssertionSuccess() : failure;
}

::testing::AssertionResult acceptsOnlyFirstOrderScenes (juce::AudioProcessor& instance)
{
    const auto layout = [] (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    const auto firstOrder = juce::AudioChannelSet::ambisonic (1);
    const std::pair<const char*, juce::AudioProcessor::BusesLayout> refused[] {
        { "stereo", layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()) },
        { "second order", layout (juce::AudioChannelSet::ambisonic (2), juce::AudioChannelSet::ambisonic (2)) },
        { "first order in, second out", layout (firstOrder, juce::AudioChannelSet::ambisonic (2)) },
    };

    for (const auto& [name, candidate] : refused)
        if (Vst3TestHost::setLayout (instance, candidate))
            return ::testing::AssertionFailure() << "accepts " << name;

    if (! Vst3TestHost::setLayout (instance, layout (firstOrder, firstOrder)))
        return ::testing::AssertionFailure() << "refuses first order";
    return ::testing::AssertionSuccess();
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
        const auto value = (float) step / (float) (expectedSteps - 1);
        const auto text = parameter->getText (value, 1024);
        const auto back = parameter->getValueForText (text);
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
    pluginBlock.reset();
    juce::AudioProcessor::copyXmlToBinary (*pluginXml, pluginBlock);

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
    file.deleteFile();
    juce::FileOutputStream stream (file);
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), false, 2.0f);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

} // namespace lumo::test
