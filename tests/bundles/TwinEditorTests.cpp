// Two editors of one bundle on screen at once, as a host shows them, and one
// of them closed: the other must go on drawing, and drawing as before. The
// test host gives every editor window the same run loop, as Ardour does.
#include "EditorWindow.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using lumo::test::EditorWindow;
using lumo::test::hasDisplay;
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
    { "LumoPanner", LUMOPANNER_VST3_PATH },
    { "LumoRotate", LUMOROTATE_VST3_PATH },
    { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH },
    { "LumoGate", LUMOGATE_VST3_PATH },
    { "LumoDeesser", LUMODEESSER_VST3_PATH },
};


// Two instances of the bundle with their editors open side by side, the
// first (closing 0) or the second opened (closing 1) to be closed.
struct Twins
{
    Twins (const Bundle& bundle, int closingIn)
        : closing (closingIn), what (juce::String (bundle.name) + (closing == 0 ? ", the first opened closed" : ", the last opened closed"))
    {
        for (auto& instance : instances)
            instance = Vst3TestHost::loadOrFail (lumo::test::bundleFile (bundle.path));
        if (instances[0] == nullptr || instances[1] == nullptr)
            return;

        for (int i = 0; i < 2; ++i)
            windows[i] = std::make_unique<EditorWindow> (*instances[i], juce::Point<int> (20 + 700 * i, 20));
    }

    bool bothOpen() const { return windows[0] != nullptr && windows[0]->isOpen() && windows[1] != nullptr && windows[1]->isOpen(); }
    EditorWindow& survivor() { return *windows[1 - closing]; }
    void closeTwin() { windows[closing].reset(); }

    const int closing;
    const juce::String what;
    std::unique_ptr<juce::AudioPluginInstance> instances[2];
    std::unique_ptr<EditorWindow> windows[2];
};

// The check for every bundle of the table, once closing either editor.
void forEachBundleClosingEitherEditor (const std::function<void (Twins&)>& check)
{
    for (const auto& bundle : bundles)
    {
        for (const int closing : { 0, 1 })
        {
            Twins twins (bundle, closing);
            ASSERT_TRUE (twins.bothOpen()) << twins.what;
            check (twins);
        }
    }
}

// Pixels that differ between two pictures of one window by more than the
// rounding of a gradient drawn over another clip region.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    const auto near = [] (juce::uint8 p, juce::uint8 q) { return std::abs ((int) p - (int) q) <= 4; };
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            count += near (p.getRed(), q.getRed()) && near (p.getGreen(), q.getGreen()) && near (p.getBlue(), q.getBlue()) ? 0 : 1;
        }
    return count;
}

// The window once its editor has settled (its timers have set up every
// control): two forced redraws a moment apart give the same picture. A null
// image when it does not redraw or never settles.
juce::Image settledPicture (EditorWindow& window)
{
    juce::Image previous;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        if (! window.redrawsWithin (3000))
            return {};
        auto picture = window.capture();
        if (previous.isValid() && differingPixels (previous, picture) == 0)
            return picture;
        previous = picture;
        Vst3TestHost::pump (100);
    }
    return {};
}

} // namespace

TEST (TwinEditors, TheOneLeftOpenGoesOnDrawing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: run under xvfb-run";

    forEachBundleClosingEitherEditor ([] (Twins& twins) {
        twins.closeTwin();
        EXPECT_TRUE (twins.survivor().redrawsWithin (3000)) << twins.what;
    });
}

TEST (TwinEditors, TheOneLeftOpenKeepsTheSuiteLook)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display: run under xvfb-run";

    forEachBundleClosingEitherEditor ([] (Twins& twins) {
        const auto before = settledPicture (twins.survivor());
        ASSERT_TRUE (before.isValid()) << twins.what;

        twins.closeTwin();
        const auto after = settledPicture (twins.survivor());
        ASSERT_TRUE (after.isValid()) << twins.what;
        EXPECT_EQ (differingPixels (before, after), 0) << twins.what;
    });
}
