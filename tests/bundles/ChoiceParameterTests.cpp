/*
 * Checks, bundle by bundle, that every choice parameter reaches a host as a discrete parameter
 * with one step per choice and that typed texts select the right choice. A static table lists each
 * bundle's choice parameters with their step counts and extra typed texts; the single test loads
 * each bundle, checks each listed parameter, then walks all of the bundle's parameters so that any
 * discrete one missing from the table, or any listed one that is not discrete, fails.
 */
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using lumo::test::Vst3TestHost;

namespace
{
// A text a host might type, and the zero-based choice it must select.
struct Typed
{
    const char* text;
    int step;
};

// One choice parameter, found by its host-visible name; steps is its number of choices, so a typed
// step maps to the normalised value step / (steps - 1).
struct ChoiceCase
{
    const char* parameter;
    int steps;
    std::vector<Typed> typed; // beyond the shown texts, which every case types back
};

// One bundle: the name used in failure traces, the bundle path handed to bundleFile, and its
// choice parameters (empty when it has none).
struct BundleChoices
{
    const char* name;
    const char* path;
    std::vector<ChoiceCase> choices;
};

// Every parameter that holds one of a few choices, bundle by bundle. The
// panner has none: its parameters are continuous angles.
const std::vector<BundleChoices>& table()
{
    // Built once on first use and shared by every later call; the paths come from the build's
    // macros.
    static const std::vector<BundleChoices> bundles {
        { "LumoPanner", LUMOPANNER_VST3_PATH, {} },
        { "LumoMonitor",
          LUMOMONITOR_VST3_PATH,
          { { "Conversion Method", 4, { { "binaural", 3 }, { " UHJ Super Stereo (IIR) ", 1 }, { "uhj super stereo (fir)", 2 }, { "2", 2 }, { "0", 0 } } } } },
        { "LumoRotate",
          LUMOROTATE_VST3_PATH,
          { { "Update Rate", 10, { { "DAW buffer size / 4", 2 }, { "daw buffer size / 512", 9 }, { "3", 3 } } },
            { "Micro Head Movements Max Size", 11, { { "off", 0 }, { "10 deg", 10 }, { "4", 4 } } },
            { "Enable Tracker Connection", 2, { { "Enable Connection", 1 }, { "disable connection", 0 }, { "1", 1 } } },
            { "OSC Connect", 2, { { "1", 1 }, { "0", 0 } } },
            { "Flip Yaw", 2, { { "inverted", 1 }, { " STANDARD ", 0 }, { " On ", 1 }, { "1", 1 } } },
            { "Flip Pitch", 2, { { "Inverted", 1 } } },
            { "Flip Roll", 2, { { "Inverted", 1 } } } } },
        { "LumoEqualizer",
          LUMOEQUALIZER_VST3_PATH,
          { { "EQ1 type", 7, { { "Low shelf", 0 }, { " high shelf ", 4 }, { "Peak/cut", 2 }, { "6", 6 } } },
            { "EQ1 bypass", 2, { { "Bypass", 1 }, { "active", 0 }, { "1", 1 } } },
            { "EQ2 type", 7, {} }, { "EQ2 bypass", 2, {} }, { "EQ3 type", 7, {} }, { "EQ3 bypass", 2, {} },
            { "EQ4 type", 7, {} }, { "EQ4 bypass", 2, {} }, { "EQ5 type", 7, {} }, { "EQ5 bypass", 2, {} },
            { "EQ6 type", 7, {} }, { "EQ6 bypass", 2, {} }, { "EQ7 type", 7, {} }, { "EQ7 bypass", 2, {} },
            { "EQ8 type", 7, { { "notch", 6 } } }, { "EQ8 bypass", 2, { { "Bypass", 1 } } } } },
        { "LumoDelay",
          LUMODELAY_VST3_PATH,
          { { "Delay 1 sync factor", 20, { { "1/8", 4 }, { " 3/2 ", 13 }, { "8", 19 }, { "1/32", 0 } } },
            { "Sync 1", 2, { { "on", 1 }, { "Off", 0 }, { "1", 1 } } },
            { "Delay 1 bypass", 2, { { "bypassed", 1 }, { "Active", 0 }, { "0", 0 } } },
            { "Delay 2 sync factor", 20, { { "2/3", 10 } } },
            { "Sync 2", 2, {} },
            { "Delay 2 bypass", 2, {} },
            { "Delay 3 sync factor", 20, {} },
            { "Sync 3", 2, {} },
            { "Delay 3 bypass", 2, {} },
            { "Delay 4 sync factor", 20, {} },
            { "Sync 4", 2, {} },
            { "Delay 4 bypass", 2, {} },
            { "Delay 5 sync factor", 20, {} },
            { "Sync 5", 2, {} },
            { "Delay 5 bypass", 2, { { "Bypassed", 1 } } } } },
        { "LumoDeesser", LUMODEESSER_VST3_PATH, { { "Monitor", 2, { { " On ", 1 }, { "off", 0 }, { "1", 1 } } } } },
        { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH, { { "Level Detection", 2, { { "peak", 0 }, { " RMS ", 1 }, { "0", 0 }, { "1", 1 } } } } },
        { "LumoGate", LUMOGATE_VST3_PATH, { { "Level Detection", 2, { { "rms", 1 }, { "Peak", 0 } } } } },
    };
    return bundles;
}
} // namespace

// A host sees every choice parameter as discrete with one step per choice,
// and each shown text typed back (and a few typed variants) selects that
// choice. Before, "Binaural" selected "Stereo Decode", "DAW buffer size / 4"
// selected "/ 1" and "Enable Connection" the disabled state.
TEST (SuiteBundles, ChoiceParametersAreDiscreteAndReadTheirOwnTexts)
{
    for (const auto& bundle : table())
    {
        SCOPED_TRACE (bundle.name);
        // A bundle that fails to load yields null, which the next assertion turns into a failure
        // that ends the test.
        auto instance = Vst3TestHost::loadOrFail (lumo::test::bundleFile (bundle.path));
        ASSERT_NE (instance, nullptr);

        for (const auto& choice : bundle.choices)
        {
            // Checked even when findParameter then finds nothing, so a renamed parameter fails
            // here as well as below.
            EXPECT_TRUE (lumo::test::isChoiceParameter (*instance, choice.parameter, choice.steps));
            auto* parameter = Vst3TestHost::findParameter (*instance, choice.parameter);
            ASSERT_NE (parameter, nullptr) << choice.parameter;
            // The expected value is step / (steps - 1): "1/8" at step 4 of 20 gives 4 / 19 ≈
            // 0.2105, and "binaural" at step 3 of 4 gives 1.0, each within 1e-4.
            for (const auto& typed : choice.typed)
                EXPECT_NEAR (parameter->getValueForText (typed.text), (float) typed.step / (float) (choice.steps - 1), 1e-4f)
                    << choice.parameter << ": \"" << typed.text << "\"";
        }

        // No discrete parameter is missing from the table (the wrapper's own
        // bypass switch aside).
        for (auto* parameter : instance->getParameters())
        {
            // Compared exactly against the table's names, so a case or spelling difference counts
            // as not listed.
            const auto name = parameter->getName (256);
            const auto listed = std::any_of (bundle.choices.begin(), bundle.choices.end(),
                                             [&name] (const ChoiceCase& c) { return name == c.parameter; });
            // The wrapper's own bypass switch is not in the table, so it is left out of this
            // check.
            if (name != "Bypass")
            {
                // Holds both ways: a discrete parameter with no table row fails, and so does a
                // listed one that is not discrete.
                EXPECT_EQ (parameter->isDiscrete(), listed) << name;
            }
        }
    }
}
