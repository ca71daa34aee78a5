#include "AllocationCounter.h"
#include "SuiteBundles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using lumo::test::Vst3TestHost;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Enough for the ramps, glides and cross-fades that moves start to run their
// course, and for the micro head movements to start a new 0.4 s segment.
constexpr int countedBlocks = 48;

// A discrete parameter of a mode: its normalised value in block b is
// values[b % size], so that several values switch it between blocks.
struct Setting
{
    juce::String parameter;
    std::vector<float> values;
};

Setting choose (const juce::String& parameter, int step, int steps)
{
    return { parameter, { (float) step / (float) (steps - 1) } };
}

// Every step of the choice in turn, one per block.
Setting everyStep (const juce::String& parameter, int steps)
{
    Setting setting { parameter, {} };
    for (int step = 0; step < steps; ++step)
        setting.values.push_back ((float) step / (float) (steps - 1));
    return setting;
}

// The settings made for parameters numbered 1 to count.
std::vector<Setting> numbered (int count, const std::function<Setting (const juce::String& number)>& make)
{
    std::vector<Setting> settings;
    for (int n = 1; n <= count; ++n)
        settings.push_back (make (juce::String (n)));
    return settings;
}

std::vector<Setting> operator+ (std::vector<Setting> a, const std::vector<Setting>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

struct ModeCase
{
    const char* bundle;
    const char* path;
    juce::String mode;
    std::vector<Setting> settings;
    std::optional<double> tempo = {};
    bool inputDisabled = false;
    bool editorOpen = false;
};

// Every mode that changes a bundle's audio path: its discrete parameters, the
// host's tempo, a disabled input, an open editor. The rows of one bundle run
// in turn on one instance, as a user switches modes; each row sets every
// discrete parameter that its bundle's path depends on.
std::vector<ModeCase> table()
{
    std::vector<ModeCase> rows;
    const auto add = [&rows] (ModeCase row) { rows.push_back (std::move (row)); };

    add ({ "LumoPanner", LUMOPANNER_VST3_PATH, "moving", {} });
    add ({ "LumoPanner", LUMOPANNER_VST3_PATH, "input disabled", {}, {}, true });

    const char* methods[] { "Stereo Decode", "UHJ Super Stereo (IIR)", "UHJ Super Stereo (FIR)", "Binaural" };
    for (int m = 0; m < 4; ++m)
        add ({ "LumoMonitor", LUMOMONITOR_VST3_PATH, methods[m], { choose ("Conversion Method", m, 4) } });
    add ({ "LumoMonitor", LUMOMONITOR_VST3_PATH, "methods switching", { everyStep ("Conversion Method", 4) } });
    // Bypassed, the decoder delays by the method's latency.
    add ({ "LumoMonitor", LUMOMONITOR_VST3_PATH, "FIR bypassed", { choose ("Conversion Method", 2, 4), choose ("Bypass", 1, 2) } });
    add ({ "LumoMonitor", LUMOMONITOR_VST3_PATH, "methods switching, bypassed",
           { everyStep ("Conversion Method", 4), choose ("Bypass", 1, 2) } });

    // Update rates matter only while the micro head movements run; the head
    // tracker's path needs a device (its in-process tests fake one).
    const auto flips = [] (int inverted)
    { return std::vector<Setting> { choose ("Flip Yaw", inverted, 2), choose ("Flip Pitch", inverted, 2), choose ("Flip Roll", inverted, 2) }; };
    const auto micro = [] (int degrees) { return std::vector<Setting> { choose ("Micro Head Movements Max Size", degrees, 11) }; };
    const std::vector<Setting> everyRate { everyStep ("Update Rate", 10) };
    add ({ "LumoRotate", LUMOROTATE_VST3_PATH, "micro movements off", micro (0) + flips (0) });
    add ({ "LumoRotate", LUMOROTATE_VST3_PATH, "micro movements, every update rate", micro (10) + everyRate + flips (0) });
    add ({ "LumoRotate", LUMOROTATE_VST3_PATH, "micro movements, every update rate, flips inverted", micro (3) + everyRate + flips (1) });
    add ({ "LumoRotate", LUMOROTATE_VST3_PATH, "flips switching",
           micro (0) + std::vector<Setting> { everyStep ("Flip Yaw", 2), everyStep ("Flip Pitch", 2), everyStep ("Flip Roll", 2) } });

    const char* bandTypes[] { "Low shelf", "High pass", "Peak/cut", "Low pass", "High shelf", "Band pass", "Notch" };
    const auto bands = [] (int type, int bypass)
    {
        return numbered (8, [type] (const juce::String& n) { return choose ("EQ" + n + " type", type, 7); })
               + numbered (8, [bypass] (const juce::String& n) { return choose ("EQ" + n + " bypass", bypass, 2); });
    };
    for (int type = 0; type < 7; ++type)
        add ({ "LumoEqualizer", LUMOEQUALIZER_VST3_PATH, juce::String (bandTypes[type]) + " bands", bands (type, 0) });
    add ({ "LumoEqualizer", LUMOEQUALIZER_VST3_PATH, "bands bypassed", bands (2, 1) });
    add ({ "LumoEqualizer", LUMOEQUALIZER_VST3_PATH, "types and bypass switching",
           numbered (8, [] (const juce::String& n) { return everyStep ("EQ" + n + " type", 7); })
               + numbered (8, [] (const juce::String& n) { return everyStep ("EQ" + n + " bypass", 2); }) });
    add ({ "LumoEqualizer", LUMOEQUALIZER_VST3_PATH, "editor open, spectra captured", bands (2, 0), {}, false, true });

    for (const auto& [bundle, path] : { std::pair { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH }, std::pair { "LumoGate", LUMOGATE_VST3_PATH } })
    {
        add ({ bundle, path, "peak detection", { choose ("Level Detection", 0, 2) } });
        add ({ bundle, path, "RMS detection", { choose ("Level Detection", 1, 2) } });
    }

    add ({ "LumoDeesser", LUMODEESSER_VST3_PATH, "monitor off", { choose ("Monitor", 0, 2) } });
    add ({ "LumoDeesser", LUMODEESSER_VST3_PATH, "monitor on", { choose ("Monitor", 1, 2) } });

    const auto taps = [] (int bypassed, int synchronised)
    {
        return numbered (5, [bypassed] (const juce::String& n) { return choose ("Delay " + n + " bypass", bypassed, 2); })
               + numbered (5, [synchronised] (const juce::String& n) { return choose ("Sync " + n, synchronised, 2); })
               + numbered (5, [] (const juce::String& n) { return everyStep ("Delay " + n + " sync factor", 20); });
    };
    add ({ "LumoDelay", LUMODELAY_VST3_PATH, "taps free", taps (0, 0), 120.0 });
    add ({ "LumoDelay", LUMODELAY_VST3_PATH, "taps synchronised", taps (0, 1), 120.0 });
    add ({ "LumoDelay", LUMODELAY_VST3_PATH, "taps synchronised, no tempo", taps (0, 1) });
    add ({ "LumoDelay", LUMODELAY_VST3_PATH, "taps bypassed", taps (1, 0), 120.0 });

    // The framework's own bypass switch, which hosts drive too; and the
    // editor open while automation moves every control it shows.
    for (const auto& bundle : lumo::test::suiteBundles())
    {
        add ({ bundle.name, bundle.path, "host bypass switching", { everyStep ("Bypass", 2) } });
        add ({ bundle.name, bundle.path, "editor open", {}, {}, false, true });
    }

    return rows;
}

// A host's automation of a hosted instance: the mode's settings and every
// continuous parameter on a path of its own.
class Automation
{
public:
    ::testing::AssertionResult build (juce::AudioProcessor& instance, const std::vector<Setting>& settings)
    {
        lanes.clear();
        for (const auto& setting : settings)
        {
            auto* parameter = Vst3TestHost::findParameter (instance, setting.parameter);
            if (parameter == nullptr)
                return ::testing::AssertionFailure() << "no parameter " << setting.parameter;
            lanes.push_back ({ parameter, setting.values });
        }

        const auto& parameters = instance.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
        {
            if (parameters[i]->isDiscrete())
                continue;
            std::vector<float> path;
            for (int block = 0; block < 16; ++block)
                path.push_back (0.5f + 0.45f * std::sin (0.7f * (float) block + 1.3f * (float) i));
            lanes.push_back ({ parameters[i], std::move (path) });
        }
        return ::testing::AssertionSuccess();
    }

    // Sets the values of a block through the hosted parameters; the instance
    // hands them to the bundle with the block's parameter changes.
    void moveTo (int block) const
    {
        for (const auto& lane : lanes)
            lane.parameter->setValue (lane.values[(size_t) block % lane.values.size()]);
    }

private:
    struct Lane
    {
        juce::AudioProcessorParameter* parameter;
        std::vector<float> values;
    };
    std::vector<Lane> lanes;
};

// Runs one block more than countedBlocks on a thread of its own, as a host's
// audio thread, while this (the message) thread runs the message loop, and
// returns the allocations each block made on the audio thread. A pause
// between blocks lets the bundle's message-thread timers act in between, as
// they do in a host.
std::vector<std::size_t> allocationsPerBlock (juce::AudioProcessor& instance, const Automation& automation)
{
    const auto channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<std::size_t> allocations ((size_t) countedBlocks + 1, 0);
    std::atomic<bool> done { false };

    std::thread audioThread ([&]
                             {
                                 for (int b = 0; b <= countedBlocks; ++b)
                                 {
                                     std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                     automation.moveTo (b);
                                     for (int c = 0; c < channels; ++c)
                                         for (int s = 0; s < blockSize; ++s)
                                             block.setSample (c, s, 0.3f * std::sin (0.01f * (float) ((c + 1) * (b * blockSize + s))));

                                     const lumo::test::ScopedAllocationCount counter;
                                     instance.processBlock (block, midi);
                                     allocations[(size_t) b] = counter.count();
                                 }
                                 done = true;
                             });
    Vst3TestHost::pumpUntil ([&done] { return done.load(); }, 60000);
    audioThread.join();
    return allocations;
}
} // namespace

// As a host runs them: every bundle, in every mode that changes its audio
// path, processes on an audio thread while the message thread runs, its
// parameters moving between blocks as host automation moves them, and
// allocates nothing on the audio thread after a warm-up block, the framework's
// VST3 wrapper included (the bundles compile a patched copy of it,
// cmake/juce/vst3_wrapper.patch).
TEST (SuiteBundles, ProcessWithoutAllocatingInEveryMode)
{
    lumo::test::TestPlayHead playHead; // outlives the instance, which reads it
    std::unique_ptr<juce::AudioPluginInstance> instance;
    const ModeCase* loadedFor = nullptr;

    for (const auto& row : table())
    {
        SCOPED_TRACE (juce::String (row.bundle) + ", " + row.mode);

        if (loadedFor == nullptr || juce::String (loadedFor->path) != row.path || loadedFor->inputDisabled != row.inputDisabled)
        {
            instance = Vst3TestHost::loadOrFail (lumo::test::bundleFile (row.path), sampleRate, blockSize);
            ASSERT_NE (instance, nullptr);
            if (row.inputDisabled)
            {
                auto layout = instance->getBusesLayout();
                layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
                ASSERT_TRUE (Vst3TestHost::setLayout (*instance, layout));
            }
            Vst3TestHost::prepare (*instance, sampleRate, blockSize);
            instance->setPlayHead (&playHead);
            loadedFor = &row;
        }
        playHead.setBpm (row.tempo);

        Automation automation;
        ASSERT_TRUE (automation.build (*instance, row.settings));

        std::unique_ptr<juce::AudioProcessorEditor> editor (row.editorOpen ? instance->createEditorIfNeeded() : nullptr);
        ASSERT_EQ (editor != nullptr, row.editorOpen);

        const auto allocations = allocationsPerBlock (*instance, automation);
        editor.reset();

        // Block 0 warms up: the thread's first use of the bundle, the host's first block.
        juce::String unexpected;
        for (int b = 1; b <= countedBlocks; ++b)
            if (allocations[(size_t) b] != 0)
                unexpected << "block " << b << ": " << (int) allocations[(size_t) b] << "; ";
        EXPECT_TRUE (unexpected.isEmpty()) << "expected none, got " << unexpected;
    }
}
