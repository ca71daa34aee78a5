#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every processor's state block: the parameter tree (parameters plus the
// extra properties on its root) as XML inside the framework's binary wrapper.
// State calls come from whatever thread a host uses: the tree is copied and
// replaced under the parameter state's own lock.
namespace PluginState
{
// Any thread: writes the whole parameter tree into destData.
void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData);

// Any thread: the XML a block holds, whatever its root: null when the block
// cannot be read (a length beyond the block, text that is not UTF-8, a parse
// error).
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

// Any thread: the tree a block holds, ready for replaceState: invalid when the
// block cannot be read or its root is not the parameter state's type. Every
// PARAM value of a known parameter is finite (a missing or non-finite one
// becomes the parameter's default); unknown attributes and children stay as
// stored.
juce::ValueTree read (const juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

// Any thread: the same from XML that readXml gave.
juce::ValueTree read (const juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& xml);

// Any thread: read, then replaceState. False, with nothing changed, when the
// block is unreadable.
bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

// Any thread: a stored extra property as a finite number within [minimum,
// maximum], or fallback when it is missing, not a number, not finite or out of
// range.
double readNumber (const juce::ValueTree& tree, const juce::Identifier& property,
                   double minimum, double maximum, double fallback);
} // namespace PluginState
