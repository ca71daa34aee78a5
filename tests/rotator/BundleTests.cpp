// The built bundle, loaded as a host loads it. Its name, buses and layouts
// are checked with every bundle's, in tests/bundles.
#include "OscTestSupport.h"
#include "Vst3TestHost.h"
#include "rotator/RotatorStateKeys.h"

#include <gtest/gtest.h>

using lumo::test::editPluginState;
using lumo::test::setNormalised;
using lumo::test::Vst3TestHost;
namespace ID = RotatorParameterIDs;

namespace
{
juce::File rotatorBundle() { return lumo::test::bundleFile (LUMOROTATE_VST3_PATH); }

juce::AudioBuffer<float> xOnly (int samples)
{
    return lumo::test::makeBuffer (4, samples, [] (int c, int) { return c == 3 ? 1.0f : 0.0f; });
}

// Opens a free port as a host would, by restoring a state saved while OSC was
// on with that port stored; returns the port.
int listenOnAFreePort (juce::AudioPluginInstance& instance)
{
    const int port = freeUdpPort();
    Vst3TestHost::restoreState (instance, editPluginState (Vst3TestHost::saveState (instance), [port] (juce::XmlElement& xml) {
                                    xml.setAttribute ("oscPortNumber", port);
                                    for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                                        if (param->getStringAttribute ("id") == ID::oscConnect)
                                            param->setAttribute ("value", 1);
                                }));
    return port;
}

// Processes blocks until the scene is turned by the yaw alone (X moves to Y
// by its sine), for up to 5 s.
bool turnsToYaw (juce::AudioPluginInstance& instance, float degrees)
{
    const float expected = std::sin (juce::degreesToRadians (degrees));
    return Vst3TestHost::pumpUntil ([&] {
        auto block = xOnly (256);
        Vst3TestHost::process (instance, block, 256);
        return std::abs (block.getSample (1, 255) - expected) < 1e-4f && std::abs (block.getSample (2, 255)) < 1e-4f;
    }, 5000);
}
} // namespace

// A plug-in writes nothing to its host's output; the tracker search, which
// finds nothing here, used to say so there.
TEST (RotatorBundle, WritesNothingToTheHostsOutput)
{
    testing::internal::CaptureStdout();
    {
        auto instance = Vst3TestHost::loadOrFail (rotatorBundle());
        ASSERT_NE (instance, nullptr);
        Vst3TestHost::prepare (*instance, 48000.0, 256);
        auto block = xOnly (256);
        Vst3TestHost::process (*instance, block, 256);
    }
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

TEST (RotatorBundle, RotatesTheSceneRoundTripsStateAndOpensItsEditor)
{
    auto instance = Vst3TestHost::loadOrFail (rotatorBundle());
    ASSERT_NE (instance, nullptr);

    Vst3TestHost::prepare (*instance, 48000.0, 256);
    auto pass = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return (float) (c + 1) * std::sin (0.01f * (float) s); });
    const auto original = pass;
    Vst3TestHost::process (*instance, pass, 256);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 512; ++s)
            ASSERT_NEAR (pass.getSample (c, s), original.getSample (c, s), 1e-6f);

    // Yaw 90 degrees: X moves to Y.
    setNormalised (*instance, "Yaw", 0.75f);
    auto turned = xOnly (768);
    Vst3TestHost::process (*instance, turned, 256);
    EXPECT_NEAR (turned.getSample (1, 700), 1.0f, 1e-5f);
    EXPECT_NEAR (turned.getSample (3, 700), 0.0f, 1e-5f);

    setNormalised (*instance, "Micro Head Movements Max Size", 0.3f);
    setNormalised (*instance, "Flip Pitch", 1.0f);
    const int port = freeUdpPort();
    const auto state = editPluginState (Vst3TestHost::saveState (*instance), [port] (juce::XmlElement& xml) {
        xml.setAttribute ("oscPortNumber", port);
    });
    auto second = Vst3TestHost::loadOrFail (rotatorBundle());
    ASSERT_NE (second, nullptr);
    Vst3TestHost::restoreState (*second, state);

    // Saved with OSC off: the reloaded instance leaves the stored port closed.
    EXPECT_EQ (Vst3TestHost::parameterValues (*second).getDescription(), Vst3TestHost::parameterValues (*instance).getDescription());
    UdpPortHolder holder (port);
    EXPECT_EQ (holder.port, port) << "the stored port is free";

    const auto editorBounds = Vst3TestHost::openAndCloseEditor (*instance);
    EXPECT_EQ (editorBounds, juce::Rectangle<int> (0, 0, 300, 440));
    instance->releaseResources();
}

TEST (RotatorBundle, RealOscMessagesTurnTheScene)
{
    auto instance = Vst3TestHost::loadOrFail (rotatorBundle());
    ASSERT_NE (instance, nullptr);
    Vst3TestHost::prepare (*instance, 48000.0, 256);

    // A state saved while OSC was on opens its stored port.
    const int port = listenOnAFreePort (*instance);
    EXPECT_EQ (Vst3TestHost::findParameter (*instance, "OSC Connect")->getValue(), 1.0f);

    // First a datagram whose address byte above 0x7F once took the host down.
    sendOsc (port, R"([{"raw": "2faf00002c66000040a00000"}, ["/head/ypr", ["f", -90], ["f", 0], ["f", 0]]])");
    EXPECT_TRUE (turnsToYaw (*instance, -90.0f));

    sendOsc (port, R"([{"bundle": [["/roll", ["f", 0]], ["/yaw", ["f", 0]]]}])");
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&] {
        auto block = xOnly (256);
        Vst3TestHost::process (*instance, block, 256);
        return std::abs (block.getSample (3, 255) - 1.0f) < 1e-4f;
    }, 5000));
    instance->releaseResources();
}

// Apps send a device or user name beside the angles. A string the receiver
// does not pass on used to cost its whole bundle, angles included: it is
// dropped alone.
TEST (RotatorBundle, AnglesBesideAnUnreadableStringInTheirBundleTurnTheScene)
{
    auto instance = Vst3TestHost::loadOrFail (rotatorBundle());
    ASSERT_NE (instance, nullptr);
    Vst3TestHost::prepare (*instance, 48000.0, 256);
    const int port = listenOnAFreePort (*instance);

    struct Case
    {
        const char* what;
        const char* datagrams;
        float yaw;
    };
    const Case cases[] = {
        { "a UTF-8 string", R"([{"bundle": [["/device", ["s", "caf\u00e9"]], ["/yaw", ["f", 90]]]}])", 90 },
        // "/name" ",s" "caf" 0xE9
        { "a Latin-1 byte", R"([{"bundle": [{"raw": "2f6e616d650000002c730000636166e900000000"}, ["/yaw", ["f", -90]]]}])", -90 },
        { "a tab in a string", R"([{"bundle": [["/yaw", ["f", 30]], ["/user", ["s", "first\tlast"]]]}])", 30 },
        { "a UTF-8 string in a nested bundle", R"([{"bundle": [{"bundle": [["/user", ["s", "Zo\u00eb"]], ["/yaw", ["f", -30]]]}]}])", -30 },
        { "a UTF-8 address", R"([{"bundle": [["/\u00e9", ["f", 5]], ["/yaw", ["f", 60]]]}])", 60 },
    };

    for (const auto& c : cases)
    {
        sendOsc (port, c.datagrams);
        EXPECT_TRUE (turnsToYaw (*instance, c.yaw)) << c.what;
    }
    instance->releaseResources();
}

// A NaN angle from host automation keeps the angle the scene already had,
// in the blocks that follow and across a new prepareToPlay. It used to make
// the whole output NaN while it lasted.
TEST (RotatorBundle, NanAnglesFromAutomationLeaveTheOutputFinite)
{
    auto instance = Vst3TestHost::loadOrFail (rotatorBundle());
    ASSERT_NE (instance, nullptr);
    Vst3TestHost::prepare (*instance, 48000.0, 256);

    // Yaw 90 degrees first: X moves to Y, and stays there.
    setNormalised (*instance, "Yaw", 0.75f);
    auto turned = xOnly (512);
    Vst3TestHost::process (*instance, turned, 256);
    for (const auto* angle : { "Yaw", "Pitch", "Roll" })
        setNormalised (*instance, angle, std::nanf (""));

    for (const auto* when : { "after the NaN arrived", "after preparing again" })
    {
        auto block = xOnly (512);
        Vst3TestHost::process (*instance, block, 256);
        EXPECT_TRUE (lumo::test::allFinite (block)) << when;
        EXPECT_NEAR (block.getSample (1, 300), 1.0f, 1e-5f) << when;
        EXPECT_NEAR (block.getSample (3, 300), 0.0f, 1e-5f) << when;
        instance->releaseResources(); // the host prepares an active instance only after this
        Vst3TestHost::prepare (*instance, 48000.0, 256);
    }
    instance->releaseResources();
}
