#pragma once

#include "TestHelpers.h"
#include "panner/InterPluginConnection.h"
#include "panner/PluginProcessor.h"

#include <memory>

namespace panner_test
{
using lumo::test::getParameter;
using lumo::test::pumpUntil;
using lumo::test::setParameter;

// A free loopback port for one test's instance network; the product's 2037 is left alone.
int freeLoopbackPort();

// Picks a fresh port for the instances built while it lives.
struct ScopedLinkPort
{
    ScopedLinkPort();
    ~ScopedLinkPort();
    int port;
};

std::unique_ptr<SelkarAudioProcessor> makePanner (double sampleRate = 48000.0, int blockSize = 512);

// The record with this identifier in the processor's sources, or nullptr.
SourceProperties* findRecord (SelkarAudioProcessor& p, const juce::String& uuid);

} // namespace panner_test
