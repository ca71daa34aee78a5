// What an editor left open costs a host: each built bundle is loaded through
// JUCE's VST3 hosting, its editor shown in a real window at each scale asked
// for, audio fed on a thread of its own (so meters, histories and spectra
// move), and nothing touched. The message thread's CPU time over the
// measured span, as a share of one core, is printed as a table.
//
//   editor_idle_cpu [--seconds 10] [--scales 1,2] [LumoGate ...]
//
// Needs an X display (scripts/editor_idle_cpu.sh gives it a virtual one).

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own run loop step (juce_linux_Messaging.cpp): dispatches one event,
// waiting for it when none is pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct Bundle
{
    const char* name;
    const char* path;
};

const Bundle bundles[] = {
    { "LumoPanner", LUMOPANNER_VST3_PATH },         { "LumoMonitor", LUMOMONITOR_VST3_PATH },
    { "LumoRotate", LUMOROTATE_VST3_PATH },         { "LumoEqualizer", LUMOEQUALIZER_VST3_PATH },
    { "LumoCompressor", LUMOCOMPRESSOR_VST3_PATH }, { "LumoGate", LUMOGATE_VST3_PATH },
    { "LumoDeesser", LUMODEESSER_VST3_PATH },       { "LumoDelay", LUMODELAY_VST3_PATH },
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// A host's audio thread, in real time: noise and a tone whose level swells
// and falls twice a second, crossing the compressor's and the gate's default
// thresholds, on every channel.
class AudioFeed
{
public:
    explicit AudioFeed (juce::AudioProcessor& p) : processor (p), thread ([this] { run(); }) {}

    ~AudioFeed()
    {
        stopping = true;
        thread.join();
    }

private:
    void run()
    {
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        constexpr auto twoPi = juce::MathConstants<double>::twoPi;
        const auto period = std::chrono::microseconds ((long long) (1.0e6 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();
        long long frame = 0;

        while (! stopping)
        {
            for (int s = 0; s < blockSize; ++s, ++frame)
            {
                const auto t = (double) frame / sampleRate;
                const auto level = (float) std::pow (10.0, (-50.0 + 45.0 * (0.5 + 0.5 * std::sin (twoPi * 2.0 * t))) / 20.0);
                const auto tone = (float) std::sin (twoPi * 440.0 * t);
                for (int c = 0; c < channels; ++c)
                    block.setSample (c, s, level * (0.7f * tone + 0.3f * (2.0f * random.nextFloat() - 1.0f)) / (float) (c + 1));
            }
            processor.processBlock (block, midi);
            midi.clear();

            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Runs the message loop as a host's does, asleep until there is something to
// do: MessageManager::runDispatchLoopUntil instead wakes every millisecond,
// which alone costs a few per cent of a core.
void runMessageLoop (double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The share of one core the message thread (this one) spent while the loop
// ran for the given time.
double messageThreadLoad (double seconds)
{
    const auto cpuBefore = cpuSeconds (RUSAGE_THREAD);
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    runMessageLoop (seconds);
    const auto wall = 1.0e-3 * (juce::Time::getMillisecondCounterHiRes() - wallBefore);
    return (cpuSeconds (RUSAGE_THREAD) - cpuBefore) / wall;
}

// Opens the editor as a host does (a window of its own, the bundle's view
// embedded), at the scale given, and measures; a negative share on failure.
double measure (juce::AudioPluginInstance& instance, float scale, double seconds)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return -1.0;

    juce::DocumentWindow window (instance.getName(), juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);
    editor->setScaleFactor (scale);

    // Settles: the bundle's window mapped, first paints done, the meters full.
    runMessageLoop (1.5);
    const auto load = messageThreadLoad (seconds);
    std::fprintf (stderr, "  %s at %.1f: editor %d x %d, %.1f %%\n", instance.getName().toRawUTF8(), (double) scale,
                  editor->getWidth(), editor->getHeight(), 100.0 * load);

    window.clearContentComponent();
    editor.reset();
    runMessageLoop (0.2);
    return load;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI gui;

    double seconds = 10.0;
    std::vector<float> scales { 1.0f, 2.0f };
    juce::StringArray only;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::jmax (0.5, juce::String (argv[++i]).getDoubleValue());
        else if (arg == "--scales" && i + 1 < argc)
        {
            scales.clear();
            for (const auto& s : juce::StringArray::fromTokens (argv[++i], ",", {}))
                if (s.getFloatValue() > 0.0f)
                    scales.push_back (s.getFloatValue());
        }
        else
            only.add (arg);
    }

    juce::String header ("| editor |"), rule ("|---|");
    for (const auto scale : scales)
    {
        header << " scale " << juce::String (scale, 1) << " |";
        rule << "---|";
    }
    juce::StringArray rows;

    juce::VST3PluginFormat format;
    for (const auto& bundle : bundles)
    {
        if (! only.isEmpty() && ! only.contains (bundle.name))
            continue;

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::String::fromUTF8 (bundle.path));
        juce::String error;
        auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", bundle.path, error.toRawUTF8());
            return 1;
        }
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);

        juce::String row ("| " + juce::String (bundle.name) + " |");
        {
            const AudioFeed feed (*instance);
            for (const auto scale : scales)
            {
                const auto load = measure (*instance, scale, seconds);
                row << (load < 0.0 ? juce::String (" no editor |") : " " + juce::String (100.0 * load, 1) + " % |");
            }
        }
        rows.add (row);

        instance->releaseResources();
        instance.reset();
    }

    std::printf ("Message thread, share of one core over %.0f s, editor open, audio running, nothing touched:\n\n%s\n%s\n%s\n",
                 seconds, header.toRawUTF8(), rule.toRawUTF8(), rows.joinIntoString ("\n").toRawUTF8());
    return 0;
}
