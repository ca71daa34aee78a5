// Each bundle's editor on a display that no window manager has ever run on
// (an X server of this process's own, nothing named on it before), shown in a
// host's window, used a little and closed: the bundle's own X connection must
// receive no error. A host that keeps Xlib's default error handler ends with
// the first one. Each bundle needs a fresh server, so each row runs in a
// process of its own (CTest runs them so; by hand, pick one with
// --gtest_filter).
#include "BareXServer.h"
#include "EditorWindow.h"
#include "SuiteBundles.h"

#include <gtest/gtest.h>

using lumo::test::BareXServer;
using lumo::test::EditorWindow;
using lumo::test::SuiteBundle;
using lumo::test::Vst3TestHost;

namespace
{
// Started by the first test, before the test host's JUCE or a bundle opens a
// display, so that they open this one, not the one the suite runs under.
const BareXServer& bareServer()
{
    static const BareXServer server;
    return server;
}

class BareDisplay : public ::testing::TestWithParam<SuiteBundle>
{
};

TEST_P (BareDisplay, TheBundleRaisesNoXError)
{
    const auto& bundle = GetParam();
    const auto& server = bareServer();
    ASSERT_TRUE (server.isRunning()) << server.getError();
    // What a window manager names; no bundle has run here to name it.
    ASSERT_TRUE (server.lacksName ("WM_STATE")) << "the server is not bare: run one row per process (--gtest_filter=*/" << bundle.name << "), as CTest does";

    auto instance = Vst3TestHost::loadOrFail (bundle.file());
    ASSERT_NE (instance, nullptr);
    {
        EditorWindow window (*instance, { 20, 20 });
        ASSERT_TRUE (window.isOpen());
        Vst3TestHost::pump (300); // the editor's timers run
        EXPECT_TRUE (window.redrawsWithin (3000));
        Vst3TestHost::pump (100);
    }
    instance.reset();
    Vst3TestHost::pump (100);

    EXPECT_EQ (EditorWindow::takeBundleXErrors().joinIntoString ("\n"), "");
}

INSTANTIATE_TEST_SUITE_P (Bundles, BareDisplay, ::testing::ValuesIn (lumo::test::suiteBundles()),
                          [] (const ::testing::TestParamInfo<SuiteBundle>& row) { return std::string (row.param.name); });
} // namespace
