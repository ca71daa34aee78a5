#pragma once

#include <ostream>
#include <vector>

namespace juce
{
class File;
}

namespace lumo::test
{
struct BundleIdentity;

// A bundle of the suite as a host meets it: where the build put it, what it
// tells the host when scanned (its subcategories as VST3 writes them, joined
// by '|'), and its buses' names. Plain strings only: the rows are copied into
// test parameters that outlive JUCE's leak detector, and tests without JUCE
// read them too (file() and identity() are in SuiteBundles.h).
struct SuiteBundle
{
    const char* name;
    const char* path;
    const char* version;
    int inputChannels, outputChannels;
    const char* subcategories;
    const char* inputBus;
    const char* outputBus;

    juce::File file() const;
    BundleIdentity identity() const;
};

// Every bundle of the suite, a row each: a new bundle joins here. Its name,
// version and subcategories are those its folder's lumo_add_plugin gives,
// written again on purpose: the row is what hosts and saved projects rely
// on, so an edit of the build that changes it fails here.
inline const std::vector<SuiteBundle>& suiteBundles()
{
    static const std::vector<SuiteBundle> bundles {
        { "LumoPanner", LUMOPANNER_VST3_PATH, "1.3.0", 2, 4, "Fx|Ambisonics|Spatial", "Stereo Input", "1st Order Output" },
        { "LumoMonitor", LUMOMONITOR_VST3_PATH, "1.5.3", 4, 2, "Fx|Ambisonics|Spatial", "1st Order Input", "Stereo Output" },
        { "LumoRotate", LUMOROTATE_VST3_PATH, "1.7.2", 4, 4, "Fx|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
        { "LumoEqualizer", LUMOEQUALIZER_VST3_PATH, "1.4.2", 4, 4, "Fx|EQ|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
        { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH, "1.3.0", 4, 4, "Fx|Dynamics|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
        { "LumoGate", LUMOGATE_VST3_PATH, "1.3.0", 4, 4, "Fx|Dynamics|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
        { "LumoDeesser", LUMODEESSER_VST3_PATH, "1.2.2", 4, 4, "Fx|Dynamics|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
        { "LumoDelay", LUMODELAY_VST3_PATH, "1.2.2", 4, 4, "Fx|Delay|Ambisonics|Spatial", "1st Order Input", "1st Order Output" },
    };
    return bundles;
}

// Names the row in the test's output.
inline void PrintTo (const SuiteBundle& bundle, std::ostream* out) { *out << bundle.name; }
} // namespace lumo::test
