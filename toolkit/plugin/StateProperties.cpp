#include "StateProperties.h"

juce::var StateProperties::get (const juce::Identifier& name, const juce::var& fallback) const
{
    const juce::ScopedLock hold (lock);
    return values.getWithDefault (name, fallback);
}

bool StateProperties::has (const juce::Identifier& name) const
{
    const juce::ScopedLock hold (lock);
    return values.contains (name);
}

void StateProperties::set (const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock hold (lock);
    values.set (name, value);
}

void StateProperties::set (std::initializer_list<juce::NamedValueSet::NamedValue> properties)
{
    const juce::ScopedLock hold (lock);
    for (const auto& property : properties)
        values.set (property.name, property.value);
}

juce::NamedValueSet StateProperties::getAll() const
{
    const juce::ScopedLock hold (lock);
    return values;
}

void StateProperties::write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData) const
{
    // The copy is this thread's own: the properties join it, not the shared tree.
    auto tree = parameters.copyState();
    tree.removeAllProperties (nullptr);

    for (const auto& property : getAll())
        tree.setProperty (property.name, property.value, nullptr);

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void StateProperties::restore (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    juce::NamedValueSet restored;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        restored.set (name, tree[name]);
    }

    {
        const juce::ScopedLock hold (lock);
        values = std::move (restored);
    }

    // A copy of its own: the caller's tree stays the caller's, while the
    // parameter state's tree is written on the message thread from now on.
    parameters.replaceState (tree.createCopy());
}
