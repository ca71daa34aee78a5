// The built bundle, loaded as a host loads it. This binary runs with Xlib's
// default error handler, which ends the process on any X error, as an
// independent validator or a host without handlers of its own does: nothing
// in it may install an ignoring handler. Its name, buses and layouts are
// checked with every bundle's, in tests/bundles.
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using lumo::test::setPlain;
using lumo::test::Vst3TestHost;

namespace
{
juce::File pannerBundle() { return lumo::test::bundleFile (LUMOPANNER_VST3_PATH); }
} // namespace

TEST (PannerBundle, EncodesSavesAndRestoresThroughTheHost)
{
    auto panner = Vst3TestHost::loadOrFail (pannerBundle());
    ASSERT_NE (panner, nullptr);

    setPlain (*panner, "Azimuth", 90.0f);
    setPlain (*panner, "Elevation", 30.0f);
    Vst3TestHost::prepare (*panner, 48000.0, 512);

    auto buffer = lumo::test::makeBuffer (4, 2048, [] (int c, int) { return c == 0 ? 1.0f : (c == 1 ? 1.0f : 0.0f); });
    Vst3TestHost::process (*panner, buffer, 512);

    // Both inputs at azimuth 90, elevation 30 (width 0): SN3D gains of that direction.
    const auto e = juce::degreesToRadians (30.0f);
    EXPECT_NEAR (buffer.getSample (0, 2000), 1.0f, 1.0e-5f);
    EXPECT_NEAR (buffer.getSample (1, 2000), std::cos (e), 1.0e-5f);
    EXPECT_NEAR (buffer.getSample (2, 2000), std::sin (e), 1.0e-5f);
    EXPECT_NEAR (buffer.getSample (3, 2000), 0.0f, 1.0e-5f);

    auto second = Vst3TestHost::loadOrFail (pannerBundle());
    ASSERT_NE (second, nullptr);
    const auto state = Vst3TestHost::saveState (*panner);
    Vst3TestHost::restoreState (*second, state);
    EXPECT_EQ (Vst3TestHost::parameterValues (*second), Vst3TestHost::parameterValues (*panner));

    // Bytes that are not a state block leave the instance as it was.
    const auto before = Vst3TestHost::parameterValues (*second);
    juce::MemoryBlock junk (64);
    junk.fillWith (0x5a);
    Vst3TestHost::restoreState (*second, junk);
    EXPECT_EQ (Vst3TestHost::parameterValues (*second), before);
    panner->releaseResources();
}

TEST (PannerBundle, NanAnglesFromAutomationKeepTheLastPlace)
{
    auto panner = Vst3TestHost::loadOrFail (pannerBundle());
    ASSERT_NE (panner, nullptr);
    setPlain (*panner, "Azimuth", 90.0f);
    Vst3TestHost::prepare (*panner, 48000.0, 256);

    const auto leftOnly = [] { return lumo::test::makeBuffer (4, 512, [] (int c, int) { return c == 0 ? 1.0f : 0.0f; }); };
    auto placed = leftOnly();
    Vst3TestHost::process (*panner, placed, 256);
    for (const auto* angle : { "Azimuth", "Elevation", "Width" })
        lumo::test::setNormalised (*panner, angle, std::nanf (""));

    // The source stays at azimuth 90 (Y at its SN3D gain, X silent), in every block.
    for (const auto* when : { "after the NaN arrived", "after preparing again" })
    {
        auto block = leftOnly();
        Vst3TestHost::process (*panner, block, 256);
        EXPECT_TRUE (lumo::test::allFinite (block)) << when;
        EXPECT_NEAR (block.getSample (1, 300), 0.5f, 1.0e-5f) << when;
        EXPECT_NEAR (block.getSample (3, 300), 0.0f, 1.0e-5f) << when;
        panner->releaseResources(); // the host prepares an active instance only after this
        Vst3TestHost::prepare (*panner, 48000.0, 256);
    }
    panner->releaseResources();
}

TEST (PannerBundle, OpensAndClosesItsEditorOnADisplayWithoutAWindowManager)
{
    if (! lumo::test::hasDisplay())
        GTEST_SKIP() << "needs an X display without a window manager: run under xvfb-run";

    auto panner = Vst3TestHost::loadOrFail (pannerBundle());
    ASSERT_NE (panner, nullptr);

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*panner, 100), juce::Rectangle<int> (490, 375));
}
