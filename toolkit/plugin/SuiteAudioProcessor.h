#pragma once

#include "PluginIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

// What every processor of the suite answers alike: an effect with no MIDI and
// no tail, one unnamed program, an editor, its product name from its
// identity, and by default a first-order scene in and out.
class SuiteAudioProcessor : public juce::AudioProcessor
{
public:
    // Any thread: a host may build a processor on a thread of its own.
    SuiteAudioProcessor (const PluginIdentity& pluginIdentity, const BusesProperties& buses = sceneBuses())
        : juce::AudioProcessor (buses), identity (pluginIdentity)
    {
    }

    // "1st Order Input" and "1st Order Output", both first-order ambisonics.
    static BusesProperties sceneBuses()
    {
        return BusesProperties()
            .withInput ("1st Order Input", juce::AudioChannelSet::ambisonic (1), true)
            .withOutput ("1st Order Output", juce::AudioChannelSet::ambisonic (1), true);
    }

    static bool isFirstOrderScene (const BusesLayout& layouts)
    {
        const auto input = layouts.getMainInputChannelSet();
        return input == juce::AudioChannelSet::ambisonic (1) && layouts.getMainOutputChannelSet() == input;
    }

    // Any thread: the answers below are fixed.
    const juce::String getName() const override { return identity.productName; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override { return isFirstOrderScene (layouts); }

    // Not while processing: nothing is held between playbacks unless a processor says so.
    void releaseResources() override {}

    // Any thread: no tail, no MIDI, one unnamed program.
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }

    const PluginIdentity identity;
};
