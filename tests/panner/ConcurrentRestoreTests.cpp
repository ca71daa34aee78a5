// A host restores and saves a panner on a thread of its own while the
// instance's message thread moves its knob, switches its view and moves its
// overlay, and a peer drags its source over the link. JUCE's locks are
// priority-inheritance mutexes: should the two threads ever take the same
// locks in opposite orders, glibc aborts the process on the deadlock the
// kernel reports, rather than letting it hang.
#include "PannerTestSupport.h"
#include "RestoreScenario.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <thread>

using namespace panner_test;

TEST (PannerConcurrentRestore, AHostThreadRestoresWhileTheSourceIsMovedAndDragged)
{
    ScopedLinkPort linkPort;
    auto p = makePanner();
    const auto id = p->getCommunication().uuid;
    const juce::String peerId ("0000000000000000000000000000beef");
    RawPeer peer (linkPort.port);
    peer.sendMessage (LinkMessages::newConnection (peerId));
    ASSERT_TRUE (pumpUntil ([&] { return p->findSource (id) >= 0 && p->findSource (peerId) >= 0; }));

    const PannerSetting settings[] = { { 30.0f, 10.0f, 20.0f, 200, 120, 640, 320, true, "ff00ff00" },
                                       { -60.0f, -20.0f, 90.0f, 300, 80, 400, 200, false, {} } };
    const juce::MemoryBlock blocks[] = { settings[0].block(), settings[1].block() };
    const PannerSetting last { 45.0f, 15.0f, 60.0f, 400, 150, 700, 350, true, "ff123456" };
    const auto lastBlock = last.block();

    HostRestoreLoop host ([&] (int turn)
    {
        p->setStateInformation (blocks[turn % 2].getData(), (int) blocks[turn % 2].getSize());
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
    });

    int steps = 0;
    for (const auto end = juce::Time::getMillisecondCounter() + 4000; juce::Time::getMillisecondCounter() < end; ++steps)
    {
        const auto angle = (float) (steps % 340) - 170.0f;
        setParameter (*p, PannerParameterIDs::azimuth, angle);
        peer.sendMessage (LinkMessages::sourceProperties (peerId, id, -angle, angle / 2.0f, 45.0, "", "0"));
        p->setStateProperty (PannerStateKeys::topDownView, steps % 2 == 0);
        p->updateOverlayPosition ({ steps % 1000, 40 }, true);
        peer.receive (2);
    }

    if (! host.stop())
    {
        [[maybe_unused]] auto* stuck = p.release(); // under its locks for good: it cannot be destroyed
        FAIL() << "the host's thread hangs after " << host.turns() << " restores";
    }
    std::cout << host.turns() << " restores against " << steps << " moves and drags\n";

    // With nothing else under way, the last restore is the last word everywhere.
    peer.receive (300);
    std::thread ([&] { p->setStateInformation (lastBlock.getData(), (int) lastBlock.getSize()); }).join();
    EXPECT_TRUE (last.wasLastSentBy (id, peer.receive (500)));

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    EXPECT_TRUE (last.isSavedIn (saved));
    EXPECT_EQ (getParameter (*p, PannerParameterIDs::azimuth), last.azimuth);
    EXPECT_EQ ((double) records (*p).ownSource.elevation.getValue(), (double) last.elevation);
    EXPECT_EQ (records (*p).ownSource.trackColour.toString(), last.customColour);
    EXPECT_EQ ((int) records (*p).overlayProperties.width.getValue(), last.overlayWidth);
}
