#pragma once

#include "InterPluginConnection.h"
#include "PluginProcessor.h"

#include <functional>
#include <memory>

namespace panner_test
{
// Sets a parameter the way the host or an attachment does, in degrees.
void setParameter (SelkarAudioProcessor& p, const juce::String& id, float degrees);
float parameterValue (SelkarAudioProcessor& p, const juce::String& id);

// A free loopback port for one test's instance network; the product's 2037 is left alone.
int freeLoopbackPort();

// Picks a fresh port for the instances built while it lives.
struct ScopedLinkPort
{
    ScopedLinkPort();
    ~ScopedLinkPort();
    int port;
};

// Runs the message loop until the condition holds or the time is up.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

std::unique_ptr<SelkarAudioProcessor> makePanner (double sampleRate = 48000.0, int blockSize = 512);

// The record with this identifier in the processor's sources, or nullptr.
SourceProperties* findRecord (SelkarAudioProcessor& p, const juce::String& uuid);

} // namespace panner_test
