// Two editors of one bundle on screen at once, as a host shows them, and one
// of them closed: the other must go on drawing, and drawing as before. The
// test host gives every editor window the same run loop, as Ardour does.
#include "EditorWindow.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using lumo::test::EditorWindow;
using lumo::test::Vst3TestHost;

namespace
{
struct Bundle
{
    const char* name;
    const char* path;
};

// The bundles whose editors install the suite's look as the default one.
const Bundle bundles[] = {
    { "LumoPanner", LUMOPANNER_VST3_PATH },     { "LumoRotate", LUMOROTATE_VST3_PATH },
    { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH }, { "LumoGate", LUMOGATE_VST3_PATH },
    { "LumoDeesser", LUMODEESSER_VST3_PATH },
};

bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && EditorWindow::prepareDisplay(); }

// Two instances of the bundle with their editors open side by side; close()
// closes the first or the second opened, and the other is the survivor.
struct Twins
{
    explicit Twins (const Bundle& bundle)
    {
        for (auto& instance : instances)
        {
            juce::String error;
            instance = Vst3TestHost::load (lumo::test::bundleFile (bundle.path), 48000.0, 512, &error);
            EXPECT_NE (instance, nullptr) << bundle.name << ": " << error;
        }
        if (instances[0] == nullptr || instances[1] == nullptr)
            return;

        for (int i = 0; i < 2; ++i)
            windows[i] = std::make_unique<EditorWindow> (*instances[i], juce::Point<int> (20 + 700 * i, 20));
    }

    bool bothOpen() const { return windows[0] != nullptr && windows[0]->isOpen() && windows[1] != nullptr && windows[1]->isOpen(); }

    void close (int which)
    {
        windows[which].reset();
        survivor = windows[1 - which].get();
    }

    std::unique_ptr<juce::AudioPluginInstance> instances[2];
    std::unique_ptr<EditorWindow> windows[2];
    EditorWindow* survivor = nullptr;
};

const char* const closedNames[] = { "the first opened closed", "the last opened closed" };
} // namespace

TEST (TwinEditors, TheOneLeftOpenGoesOnDrawing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: run under xvfb-run";

    for (const auto& bundle : bundles)
    {
        for (int closed = 0; closed < 2; ++closed)
        {
            Twins twins (bundle);
            ASSERT_TRUE (twins.bothOpen()) << bundle.name;

            twins.close (closed);
            EXPECT_TRUE (twins.survivor->redrawsWithin (3000)) << bundle.name << ", " << closedNames[closed];
        }
    }
}
