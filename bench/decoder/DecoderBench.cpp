#include "PluginProcessor.h"
#include "SofaConversion.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

// The decoder's processBlock at 48 kHz in blocks of 512, per method (3 is
// binaural), as a time per sample; and the full five-rate conversion of the
// KEMAR file that Debian's libmysofa1 installs, in seconds, with the process's
// peak resident memory.
namespace
{
constexpr int blockSize = 512;

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Registered first, so that the peak it reports is the conversion's own.
void BM_KemarConversionFiveRates (benchmark::State& state)
{
    const auto kemar = juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    if (! kemar.existsAsFile())
    {
        state.SkipWithError ("the KEMAR file of Debian's libmysofa1 is missing");
        return;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumo-decoder-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    const auto before = peakResidentKilobytes();
    int status = 0;
    for (auto _ : state)
    {
        BinauralEngine engine;
        status |= SofaConversion::convert (engine, kemar, {}).status();
    }
    if (status != 0)
        state.SkipWithError ("the conversion failed");
    state.counters["peak_rss_MiB"] = (double) peakResidentKilobytes() / 1024.0;
    state.counters["peak_rise_MiB"] = (double) (peakResidentKilobytes() - before) / 1024.0;
    home.deleteRecursively();
}
BENCHMARK (BM_KemarConversionFiveRates)->Unit (benchmark::kSecond)->Iterations (3);

void BM_ProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MorvaneAudioProcessor processor;
    auto* method = processor.parameters.getParameter ("method");
    method->setValueNotifyingHost (method->convertTo0to1 ((float) state.range (0)));
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::Random random (1);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < blockSize; ++s)
                buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["per_sample"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_ProcessBlock)->ArgName ("method")->DenseRange (0, 3);
} // namespace

BENCHMARK_MAIN();
