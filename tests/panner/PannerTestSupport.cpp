#include "PannerTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace panner_test
{
int freeLoopbackPort()
{
    juce::StreamingSocket probe;
    if (! probe.createListener (0, "127.0.0.1"))
        return 0;
    return probe.getBoundPort();
}

ScopedLinkPort::ScopedLinkPort() : port (freeLoopbackPort())
{
    InterPluginCommunication::setPort (port);
}

ScopedLinkPort::~ScopedLinkPort()
{
    InterPluginCommunication::setPort (freeLoopbackPort());
}

std::unique_ptr<SelkarAudioProcessor> makePanner (double sampleRate, int blockSize)
{
    auto p = std::make_unique<SelkarAudioProcessor>();
    p->setPlayConfigDetails (2, 4, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

SelkarAudioProcessor::Records& records (SelkarAudioProcessor& p)
{
    return p.changeRecords ([] (SelkarAudioProcessor::Records& r) -> SelkarAudioProcessor::Records& { return r; });
}

SourceProperties* findRecord (SelkarAudioProcessor& p, const juce::String& uuid)
{
    const auto index = p.findSource (uuid);
    return index >= 0 ? records (p).sources[index] : nullptr;
}

juce::String randomId (juce::Random& random)
{
    juce::String id;
    for (int i = 0; i < 32; ++i)
        id << juce::String::charToString ("0123456789abcdef"[random.nextInt (16)]);
    return id;
}

} // namespace panner_test

namespace
{
// A bare Xvfb has no window manager, so the atoms of an always-on-top window
// do not exist and Xlib's default handler would end the process on the
// resulting BadAtom. Hosts install handlers of their own; this binary ignores X errors.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Instances built by any test of this binary stay off the product's port.
struct LinkPortEnvironment : public ::testing::Environment
{
    void SetUp() override
    {
        XSetErrorHandler (ignoreXErrors);
        InterPluginCommunication::setPort (panner_test::freeLoopbackPort());
    }
};

const auto* const linkPortEnvironment = ::testing::AddGlobalTestEnvironment (new LinkPortEnvironment());
} // namespace
