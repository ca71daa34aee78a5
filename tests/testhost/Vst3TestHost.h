#pragma once

#include "BufferHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace lumo::test
{
// Loads built .vst3 bundles through JUCE's own VST3 hosting, the way a DAW
// does, and drives them. Every call runs on the message thread (the test's
// main thread, with a ScopedJuceInitialiser_GUI alive).
class Vst3TestHost
{
public:
    // The plug-in types the bundle declares, or an empty array when it cannot be scanned.
    static juce::OwnedArray<juce::PluginDescription> describe (const juce::File& bundle);

    // A new instance of the bundle's first plug-in type, or nullptr with the reason in error.
    static std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle,
                                                            double sampleRate = 48000.0,
                                                            int blockSize = 512,
                                                            juce::String* error = nullptr);

    // What a test loads a bundle with: a new instance, or nullptr and a failure
    // of the test that names the bundle and says why it could not be loaded.
    static std::unique_ptr<juce::AudioPluginInstance> loadOrFail (const juce::File& bundle,
                                                                  double sampleRate = 48000.0,
                                                                  int blockSize = 512);

    // The same, then prepared at that rate and block size, as a host starts it.
    static std::unique_ptr<juce::AudioPluginInstance> loadPreparedOrFail (const juce::File& bundle,
                                                                          double sampleRate = 48000.0,
                                                                          int blockSize = 512);

    // Asks the instance for a layout, as a host negotiates it; true when accepted.
    static bool setLayout (juce::AudioProcessor& instance, const juce::AudioProcessor::BusesLayout& layout);

    static void prepare (juce::AudioProcessor& instance, double sampleRate, int blockSize);

    // Processes the buffer in blocks of at most blockSize samples, in place.
    static void process (juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer, int blockSize);

    static juce::MemoryBlock saveState (juce::AudioProcessor& instance);
    static void restoreState (juce::AudioProcessor& instance, const juce::MemoryBlock& state);

    // Normalised parameter values keyed by name; handy for comparing two instances.
    static juce::StringPairArray parameterValues (juce::AudioProcessor& instance);
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& name);

    // Creates the editor, lets the message loop run for a moment, checks its
    // size and deletes it again. Returns the size it had, or an empty rectangle.
    static juce::Rectangle<int> openAndCloseEditor (juce::AudioProcessor& instance, int pumpMilliseconds = 50);

    // Runs the message loop for a while, or until the condition holds; true if it did.
    static void pump (int milliseconds);
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);
};

// Set a hosted parameter, found by its name, as a host's automation or its
// user does: to a normalised value (0 to 1), to the text a user types, or to a
// plain value in the parameter's own units (typed as a number, so that the
// plug-in applies the parameter's range itself: a host does not know it). A
// name the instance lacks fails the test. (In-process processors have
// setParameter, by ID, in TestHelpers.h.)
void setNormalised (juce::AudioProcessor& instance, const juce::String& name, float normalised);
void setText (juce::AudioProcessor& instance, const juce::String& name, const juce::String& text);
void setPlain (juce::AudioProcessor& instance, const juce::String& name, float plain);

// The text a hosted parameter shows for its value now; empty, and a failure
// of the test, when the instance lacks it.
juce::String textOf (juce::AudioProcessor& instance, const juce::String& name);

// A host's transport as a plug-in reads it through its play head: a position
// at sample 0 with the given tempo, or with none. Give it to an in-process
// processor or to a hosted instance with setPlayHead (and take it away with
// setPlayHead (nullptr) before it goes); a hosted instance hands the tempo on
// to the bundle with every block.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    explicit TestPlayHead (std::optional<double> bpm = {}) : tempo (bpm) {}

    void setBpm (std::optional<double> bpm) { tempo = bpm; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    std::optional<double> tempo;
};

// What a suite bundle must tell a host about itself when it is scanned.
struct BundleIdentity
{
    juce::String name, version;
    int inputChannels = 4, outputChannels = 4;
    juce::StringArray subcategories;
};

// Scans the bundle and checks that it declares exactly one effect with this
// identity (these subcategories and no others, in any order), from the
// suite's vendor.
::testing::AssertionResult describesItselfAs (const juce::File& bundle, const BundleIdentity& expected);

// One main input bus and one main output bus of these channel sets.
juce::AudioProcessor::BusesLayout busesLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

// What a bundle negotiates, asked of an instance not yet prepared: of the
// layouts hosts offer an effect (mono, stereo, first and second order, alike
// or mixed), its own accepted (and left in place) and every other refused.
::testing::AssertionResult acceptsOnlyTheLayout (juce::AudioProcessor& instance, const juce::AudioProcessor::BusesLayout& own);

// A choice parameter as a host sees it: discrete, with the given number of
// steps, each step's shown text distinct and typed back giving that step.
::testing::AssertionResult isChoiceParameter (juce::AudioProcessor& instance, const juce::String& parameterName,
                                              int expectedSteps);

// A hosted instance's saved state (from Vst3TestHost::saveState) with the
// plug-in's own state block inside it edited as XML, ready for restoreState:
// for tests of what a bundle makes of stored values.
juce::MemoryBlock editPluginState (const juce::MemoryBlock& hostState, const std::function<void (juce::XmlElement&)>& edit);

// The path of a built bundle, handed in by the build as a compile definition.
juce::File bundleFile (const char* path);

// Writes a PNG of the component at twice its size into the build's snapshots/
// folder, for a reviewer to look at; true when written.
bool writeGallerySnapshot (juce::Component& component, const juce::String& fileName);

} // namespace lumo::test
