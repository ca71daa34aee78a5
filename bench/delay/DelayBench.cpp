#include "delay/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

// The delay's processBlock at 48 kHz in blocks of 512 with all five taps
// active, rotated and fed back, as a time per sample frame (all four
// channels); and the heap one prepared instance holds at 48 and 192 kHz.
namespace
{
constexpr int blockSize = 512;

void setParameter (HolletAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* p = processor.getValueTreeState().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void activateRotatedTaps (HolletAudioProcessor& processor)
{
    for (int i = 0; i < HolletAudioProcessor::numDelays; ++i)
    {
        using DelayParameterIDs::Tap;
        const auto id = [i] (Tap parameter) { return DelayParameterIDs::forTap (i, parameter); };
        setParameter (processor, id (Tap::bypass), 0.0f);
        setParameter (processor, id (Tap::time), 40.0f + 110.0f * (float) i);
        setParameter (processor, id (Tap::feedback), -6.0f);
        setParameter (processor, id (Tap::yaw), -120.0f + 60.0f * (float) i);
        setParameter (processor, id (Tap::pitch), 15.0f * (float) i);
        setParameter (processor, id (Tap::roll), -10.0f);
    }
}

// Heap bytes in use (small blocks and mapped ones).
double heapBytes()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

void BM_ProcessBlockFiveRotatedTaps (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HolletAudioProcessor processor;
    activateRotatedTaps (processor);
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
    state.counters["per_frame"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_ProcessBlockFiveRotatedTaps);

// The heap one instance holds once prepared (its five lines of four channels
// of one block plus ten seconds, the rotators and the work buffers), in MiB.
void BM_MemoryPerInstance (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto sampleRate = (double) state.range (0);
    double allocated = 0.0;
    for (auto _ : state)
    {
        const auto before = heapBytes();
        auto processor = std::make_unique<HolletAudioProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        allocated = heapBytes() - before;
        benchmark::DoNotOptimize (processor.get());
    }
    state.counters["MiB_per_instance"] = allocated / (1024.0 * 1024.0);
}
BENCHMARK (BM_MemoryPerInstance)->ArgName ("rate")->Arg (48000)->Arg (192000)->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
