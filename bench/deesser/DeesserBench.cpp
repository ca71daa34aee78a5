#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// The de-esser's cost per sample frame (four channels) at 48 kHz in blocks of
// 512: with fixed parameters, and with the band and the microphone moving
// every block (filter glides and microphone ramps).
namespace
{
constexpr int blockSize = 512;

void reportNanosecondsPerFrame (benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void set (PexadeesserAudioProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

void processBlocks (benchmark::State& state, bool moving)
{
    juce::ScopedJuceInitialiser_GUI juce;
    PexadeesserAudioProcessor processor;
    set (processor, "virtualMicFocus", 60.0f);
    set (processor, "threshold", -40.0f);
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    // Noise, copied in before every block (a small part of the time measured).
    juce::AudioBuffer<float> source (4, blockSize), buffer (4, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < blockSize; ++s)
            source.setSample (c, s, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < 4; ++c)
            buffer.copyFrom (c, 0, source, c, 0, blockSize);
        if (moving)
        {
            ++block;
            set (processor, "bandCentre", 4000.0f + 10.0f * (float) (block % 200));
            set (processor, "virtualMicAzimuth", (float) (block % 360) - 180.0f);
        }

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportNanosecondsPerFrame (state);
}

void BM_ProcessBlockFixed (benchmark::State& state) { processBlocks (state, false); }
void BM_ProcessBlockMoving (benchmark::State& state) { processBlocks (state, true); }
} // namespace

BENCHMARK (BM_ProcessBlockFixed);
BENCHMARK (BM_ProcessBlockMoving);

BENCHMARK_MAIN();
