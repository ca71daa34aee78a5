#include "rotator/PluginProcessor.h"

#include <benchmark/benchmark.h>

// Rotation cost per sample at 48 kHz in blocks of 512: the processor at order 1
// with a constant and with a new rotation every block, and the rotation
// template alone at order 3 (the processor itself works at order 1).
namespace
{
constexpr int blockSize = 512;

juce::AudioBuffer<float> noise (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Shown as a time per sample (for example "1.4ns").
void reportNanosecondsPerSample (benchmark::State& state)
{
    state.counters["per_sample"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processorBlocks (benchmark::State& state, bool changeEveryBlock)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TrivelAudioProcessor processor;
    auto* yaw = processor.parameters.getParameter ("yaw");
    auto* pitch = processor.parameters.getParameter ("pitch");
    yaw->setValueNotifyingHost (yaw->convertTo0to1 (30.0f));
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (-20.0f));
    processor.prepareToPlay (48000.0, blockSize);

    auto buffer = noise (4);
    juce::MidiBuffer midi;
    float angle = 0.0f;

    for (auto _ : state)
    {
        if (changeEveryBlock)
        {
            angle = angle > 170.0f ? -170.0f : angle + 1.0f;
            yaw->setValueNotifyingHost (yaw->convertTo0to1 (angle));
        }
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportNanosecondsPerSample (state);
}

void BM_ProcessBlockConstantRotation (benchmark::State& state) { processorBlocks (state, false); }
void BM_ProcessBlockChangingRotation (benchmark::State& state) { processorBlocks (state, true); }

void BM_TrivelOrder3 (benchmark::State& state)
{
    const bool changeEveryBlock = state.range (0) != 0;
    Trivel<float> rotator;
    rotator.prepareToPlay (3, blockSize);
    rotator.order = 3;
    rotator.yaw = 30.0f;
    rotator.pitch = -20.0f;
    rotator.roll = 10.0f;

    auto buffer = noise (16);
    for (auto _ : state)
    {
        if (changeEveryBlock)
            rotator.yaw = rotator.yaw > 170.0f ? -170.0f : rotator.yaw + 1.0f;
        rotator.process (buffer, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportNanosecondsPerSample (state);
}
} // namespace

BENCHMARK (BM_ProcessBlockConstantRotation);
BENCHMARK (BM_ProcessBlockChangingRotation);
BENCHMARK (BM_TrivelOrder3)->Arg (0)->Arg (1)->ArgName ("changing");

BENCHMARK_MAIN();
