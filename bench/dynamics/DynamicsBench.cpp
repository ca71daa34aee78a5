#include "dynamics/PluginProcessor.h"
#include "dynamics/DynamicsStateKeys.h"

#include "BenchParameters.h"

#include <benchmark/benchmark.h>

// processBlock of the compressor and of the expander/gate at 48 kHz in blocks
// of 512 frames of four channels, on noise that crosses the threshold, in
// both detection modes; shown as a time per sample frame.
namespace
{
constexpr int blockSize = 512;

template <typename Processor>
void processBlocks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;
    setPlain (processor, DynamicsParameterIDs::levelDetect, (float) state.range (0));
    setPlain (processor, DynamicsParameterIDs::kneeWidth, 6.0f);
    processor.prepareToPlay (48000.0, blockSize);

    // Bursts of noise with quiet gaps, so that the gain moves all the time.
    juce::AudioBuffer<float> source (4, blockSize * 16);
    juce::Random random (1);
    for (int s = 0; s < source.getNumSamples(); ++s)
    {
        const auto level = (s / 2000) % 2 == 0 ? 0.5f : 0.01f;
        for (int c = 0; c < 4; ++c)
            source.setSample (c, s, level * (random.nextFloat() * 2.0f - 1.0f));
    }

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    int block = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 4; ++c)
            buffer.copyFrom (c, 0, source, c, (block % 16) * blockSize, blockSize);
        ++block;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["per_frame"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CompressorProcessBlock (benchmark::State& state) { processBlocks<BrackelAudioProcessor> (state); }
void BM_GateProcessBlock (benchmark::State& state) { processBlocks<DunmereAudioProcessor> (state); }
} // namespace

BENCHMARK (BM_CompressorProcessBlock)->Arg (0)->Arg (1)->ArgName ("rms");
BENCHMARK (BM_GateProcessBlock)->Arg (0)->Arg (1)->ArgName ("rms");

BENCHMARK_MAIN();
