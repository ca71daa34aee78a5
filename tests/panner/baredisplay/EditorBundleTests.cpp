// Runs with Xlib's default error handler, which ends the process on any X
// error, as an independent validator or a host without handlers of its own
// does: nothing in this binary may install an ignoring handler.
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using lumo::test::Vst3TestHost;

TEST (PannerBundleOnABareDisplay, OpensAndClosesItsEditor)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display without a window manager: run under xvfb-run";

    juce::String error;
    auto panner = Vst3TestHost::load (lumo::test::bundleFile (LUMOPANNER_VST3_PATH), 48000.0, 512, &error);
    ASSERT_NE (panner, nullptr) << error;

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (Vst3TestHost::openAndCloseEditor (*panner, 100), juce::Rectangle<int> (490, 375));
}
