#pragma once

#include "PrivateNetwork.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace lumo::test
{
// Sets a parameter of an in-process processor by its ID, in plain units, as
// an automation write does (the host and attachments are notified).
void setParameter (juce::AudioProcessor& processor, const juce::String& parameterID, float plainValue);

// The plain value of a parameter of an in-process processor.
float getParameter (juce::AudioProcessor& processor, const juce::String& parameterID);

// Runs processBlock on the processor for the given number of blocks of the
// buffer's size (refilled by fill before each block, when given) and returns
// the number of allocations made by every block after the first.
std::size_t allocationsAfterFirstBlock (juce::AudioProcessor& processor,
                                        juce::AudioBuffer<float>& buffer,
                                        int numBlocks,
                                        const std::function<void (juce::AudioBuffer<float>&, int block)>& fill = {});

// Counts the parameter changes that a processor tells its listeners of, as
// the host's side of a plug-in (JUCE's VST3 edit controller is one of them)
// hears them; listens while it lives.
class HostSideListener : private juce::AudioProcessorListener
{
public:
    explicit HostSideListener (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostSideListener() override { processor.removeListener (this); }

    int changes() const noexcept { return heard.load(); }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++heard; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::atomic<int> heard { 0 };

    JUCE_DECLARE_NON_COPYABLE (HostSideListener)
};

// Runs the message loop until the condition holds; false when it did not
// within the time-out.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

// Types text into the slider's value box and commits it as Return does (the
// box hands its text to the slider at once). False when the slider has no
// value box that takes typed text.
bool typeIntoValueBox (juce::Slider& slider, const juce::String& text);

// Every slider under the component whose value box takes typed text, the
// pages of tabbed components included whether shown or not.
std::vector<juce::Slider*> slidersWithValueBoxes (juce::Component& root);

// True when a message posted now runs within the time-out.
bool messageLoopAnswers (int timeoutMilliseconds = 2000);

// True when an X display is there to open real windows on (under xvfb-run).
bool hasDisplay();

// A file that a Debian package installs, for tests that read system data.
// When it is missing the test fails, naming the file and the package that
// provides it (scripts/setup.sh deps installs it).
juce::File systemDataFile (const juce::String& absolutePath, const juce::String& debianPackage);

// The KEMAR measurements that libmysofa1 installs.
juce::File kemarSofaFile();

// A mouse event on the component from the main mouse source, in the
// component's coordinates, for calling its mouse callbacks directly. With a
// down position the event is part of a drag that began there.
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                             std::optional<juce::Point<float>> downPosition = {}, int clicks = 1);

// Points HOME at a fresh temporary folder while alive (JUCE finds the desktop
// and the user's folders through it), then restores it and deletes the folder.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    const juce::File& getFolder() const noexcept { return home; }

private:
    juce::File home;
    juce::String previous;
    bool hadPrevious = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedTemporaryHome)
};
} // namespace lumo::test
