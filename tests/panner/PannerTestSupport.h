#pragma once

#include "RawPeer.h"
#include "TestHelpers.h"
#include "panner/InterPluginConnection.h"
#include "panner/PannerStateKeys.h"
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

// The processor's records. Tests read and change them on the message thread,
// where the network changes them too, so a reference that outlives the
// records' lock is safe there (and only there).
SelkarAudioProcessor::Records& records (SelkarAudioProcessor& p);

// The record with this identifier in the processor's sources, or nullptr; as safe as records().
SourceProperties* findRecord (SelkarAudioProcessor& p, const juce::String& uuid);

// 32 random lowercase hexadecimal digits: an identifier no instance has.
juce::String randomId (juce::Random& random);

} // namespace panner_test
