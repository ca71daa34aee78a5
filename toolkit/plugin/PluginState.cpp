#include "PluginState.h"

#include "SuiteAudioProcessor.h"
#include "TypedNumber.h"

#include <cmath>

namespace PluginState
{
void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

namespace
{
bool isNumber (const juce::var& value, double& result)
{
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
    {
        result = (double) value;
        return std::isfinite (result);
    }

    // Stored as text: the whole text must be a number.
    const auto number = readWholeNumber (value.toString().trim().toRawUTF8());
    result = number.value_or (0.0);
    return number.has_value();
}
// The root type of the processor's states, from its identity where it has
// one: the parameter state's own tree may be being replaced right now by a
// restore on another thread.
juce::String stateTypeOf (const juce::AudioProcessorValueTreeState& parameters)
{
    if (const auto* suite = dynamic_cast<const SuiteAudioProcessor*> (&parameters.processor))
        return suite->identity.stateType().toString();
    return parameters.state.getType().toString();
}
} // namespace

// The framework's block: a magic number, the text's length and the XML text.
// Unlike the framework's own reader this refuses a length beyond the block,
// text that is not UTF-8 and XML with a parse error (an unclosed root would
// otherwise read as an empty tree and wipe every setting).
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0 || length > (juce::int64) sizeInBytes - 8)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return {};

    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) length));
    auto xml = document.getDocumentElement();
    if (! document.getLastParseError().isEmpty())
        return {};
    return xml;
}

juce::ValueTree read (const juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    const auto xml = readXml (data, sizeInBytes);
    return xml != nullptr ? read (parameters, *xml) : juce::ValueTree();
}

juce::ValueTree read (const juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& xml)
{
    if (! xml.hasTagName (stateTypeOf (parameters)))
        return {};

    auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return {};

    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;

        auto* parameter = parameters.getParameter (child["id"].toString());
        if (parameter == nullptr)
            continue;

        double value = 0.0;
        if (! isNumber (child["value"], value))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    return tree;
}

bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    auto tree = read (parameters, data, sizeInBytes);
    if (! tree.isValid())
        return false;

    parameters.replaceState (tree);
    return true;
}

double readNumber (const juce::ValueTree& tree, const juce::Identifier& property,
                   double minimum, double maximum, double fallback)
{
    double value = 0.0;
    if (! tree.hasProperty (property) || ! isNumber (tree[property], value) || value < minimum || value > maximum)
        return fallback;
    return value;
}
} // namespace PluginState
