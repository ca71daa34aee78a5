#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The extra properties a processor saves on the root of its state beside its
// parameters (the HRTF set in use, the OSC port, the history's range, ...).
//
// A host replaces the parameter state's tree whenever it restores, on
// whatever thread it likes, and a juce::ValueTree is not safe to share
// between threads: its reference counts are, its properties, children and
// listeners are not. So the extra properties do not live in that tree while
// the plug-in runs. They live here, under a lock of their own, and join the
// tree only in the copy that write() turns into the state block; restore()
// takes them out of a restored tree before the parameters take the rest.
// Nothing but the parameter state's own copyState/replaceState (under its own
// lock) touches the parameter tree from then on.
//
// The lock is a leaf: nothing calls into parameters, listeners or the host
// while holding it, so any thread may take it whatever it holds itself, and
// a parameter listener may read or write a property.
class StateProperties
{
public:
    // Any thread: the property's value, or fallback when it is not set.
    juce::var get (const juce::Identifier& name, const juce::var& fallback = {}) const;

    // Any thread.
    bool has (const juce::Identifier& name) const;

    // Any thread: sets the property (the value is copied).
    void set (const juce::Identifier& name, const juce::var& value);

    // Any thread: sets several at once, so that a save has all of them or none
    // (the two coordinates of a place, say).
    void set (std::initializer_list<juce::NamedValueSet::NamedValue> properties);

    // Any thread: every property, as a copy.
    juce::NamedValueSet getAll() const;

    // Any thread: the state block: the parameter tree with these properties,
    // and no others, on its root.
    void write (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData) const;

    // Any thread: a tree that PluginState::read gave becomes the state: its
    // root's properties replace these, then the parameters take their values
    // from it. The parameters are set outside the lock, since setting them
    // notifies their listeners and the host, which may take locks of their own.
    void restore (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree);

private:
    mutable juce::CriticalSection lock;
    juce::NamedValueSet values;
};
