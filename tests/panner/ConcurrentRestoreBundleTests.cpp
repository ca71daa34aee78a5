// The built panner as a host meets it: the host restores and saves its state
// on a thread of its own, as hosts that load sessions in the background do,
// while a peer drags the instance's source over the link and the knob moves
// on the bundle's message thread. Should those threads ever take the same
// locks in opposite orders, glibc ends the host (JUCE's locks are
// priority-inheritance mutexes, and the kernel reports the deadlock).
#include "EditorWindow.h"
#include "RawPeer.h"
#include "RestoreScenario.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <thread>

using lumo::test::EditorWindow;
using lumo::test::Vst3TestHost;
using panner_test::HostRestoreLoop;
using panner_test::PannerSetting;
using panner_test::RawPeer;

namespace
{
// What a host's thread does with the plug-in's component: the VST3 state
// calls, straight, with nothing of the host's in between.
juce::MemoryBlock getComponentState (Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;
    component.getState (&stream);
    return { stream.getData(), (size_t) stream.getSize() };
}

void setComponentState (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& block)
{
    Steinberg::MemoryStream stream (const_cast<void*> (block.getData()), (Steinberg::TSize) block.getSize());
    component.setState (&stream);
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.component;
}

// The instance's identifier, from the hub's welcome of a peer that announced itself.
juce::String instanceIdFromWelcome (RawPeer& peer, const juce::String& peerId)
{
    for (int attempt = 0; attempt < 50; ++attempt)
        for (const auto& payload : peer.receive (100))
            if (const auto m = LinkMessages::parse (juce::String::fromUTF8 (payload.data(), (int) payload.size()));
                m && m->kind == LinkMessages::Kind::newConnection && m->uuid != peerId)
                return m->uuid;
    return {};
}
} // namespace

TEST (PannerBundleConcurrentRestore, AHostThreadRestoresWhileThePeerDragsAndTheKnobMoves)
{
    if (! lumo::test::hasDisplay())
        GTEST_SKIP() << "needs an X display: the editor is what makes the host's thread the bundle's message thread";
    // The bundle's port is fixed: this process takes a network of its own, with
    // only its loopback, so that no other panner on the machine joins in.
    if (! lumo::test::enterPrivateNetwork())
        GTEST_SKIP() << "needs a network namespace of its own (root), for the bundle's fixed port";

    auto panner = Vst3TestHost::loadPreparedOrFail (lumo::test::bundleFile (LUMOPANNER_VST3_PATH));
    ASSERT_NE (panner, nullptr);
    auto* component = componentOf (*panner);
    ASSERT_NE (component, nullptr);

    // With its editor on screen the bundle takes the host's run loop: from
    // then on this thread is the bundle's message thread.
    EditorWindow window (*panner, { 20, 20 });
    ASSERT_TRUE (window.isOpen());

    const juce::String peerId ("0000000000000000000000000000beef");
    RawPeer peer (2037); // the product's port, in this process's own network
    ASSERT_TRUE (peer.connected);
    peer.sendMessage (LinkMessages::newConnection (peerId));
    const auto id = instanceIdFromWelcome (peer, peerId);
    ASSERT_TRUE (LinkMessages::isInstanceId (id));

    // Closed overlays: an always-on-top window shown and hidden thousands of times is not what is under test.
    const PannerSetting settings[] = { { 30.0f, 10.0f, 20.0f, 200, 120, 640, 320, false, "ff00ff00" },
                                       { -60.0f, -20.0f, 90.0f, 300, 80, 400, 200, false, {} } };
    const juce::MemoryBlock blocks[] = { settings[0].block(), settings[1].block() };
    const PannerSetting last { 45.0f, 15.0f, 60.0f, 400, 150, 700, 350, false, "ff123456" };

    HostRestoreLoop host ([&] (int turn)
    {
        setComponentState (*component, blocks[turn % 2]);
        getComponentState (*component);
    });

    // The host's knob reaches the bundle on its message thread, at the host's pace.
    auto* knob = Vst3TestHost::findParameter (*panner, "Azimuth");
    ASSERT_NE (knob, nullptr);
    int steps = 0;
    for (const auto end = juce::Time::getMillisecondCounter() + 25000; juce::Time::getMillisecondCounter() < end; ++steps)
    {
        const auto angle = (float) (steps % 340) - 170.0f;
        knob->setValueNotifyingHost ((angle + 180.0f) / 360.0f);
        peer.sendMessage (LinkMessages::sourceProperties (peerId, id, -angle, angle / 2.0f, 45.0, "", "0"));
        peer.receive (2);
    }

    if (! host.stop())
    {
        [[maybe_unused]] auto* stuck = panner.release(); // under the bundle's locks for good: it cannot be closed
        FAIL() << "the host's thread hangs after " << host.turns() << " restores";
    }
    std::cout << host.turns() << " restores against " << steps << " drags and knob moves\n";

    // With nothing else under way, the last restore is the last word everywhere.
    peer.receive (300);
    const auto lastBlock = last.block();
    std::thread ([&] { setComponentState (*component, lastBlock); }).join();
    EXPECT_TRUE (last.wasLastSentBy (id, peer.receive (1000)));
    EXPECT_TRUE (last.isSavedIn (getComponentState (*component)));
}
