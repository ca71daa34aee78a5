#include "delay/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>

// The delay's processBlock at 48 kHz in blocks of 512 with all five taps
// active, rotated and fed back, as a time per sample frame (all four
// channels); the heap one prepared instance holds at 48 and 192 kHz; and the
// first block after a host changes the rate or block size.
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

// The process's resident memory, in MiB.
double residentMiB()
{
    long pages = 0, resident = 0;
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// The first block after a re-prepare from one rate and block size to another,
// the five taps at ten seconds, as a VST3 host goes through it (stop, reset,
// deactivate, prepare). Its time is the benchmark's; the counters give the
// resident memory after that first block and after ten more seconds of blocks,
// which match when prepare has written every line.
void BM_FirstBlockAfterRePrepare (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto fromRate = (double) state.range (0), toRate = (double) state.range (2);
    const auto fromBlock = (int) state.range (1), toBlock = (int) state.range (3);

    HolletAudioProcessor processor;
    for (int i = 0; i < HolletAudioProcessor::numDelays; ++i)
    {
        setParameter (processor, DelayParameterIDs::forTap (i, DelayParameterIDs::Tap::bypass), 0.0f);
        setParameter (processor, DelayParameterIDs::forTap (i, DelayParameterIDs::Tap::time), HolletAudioProcessor::maxDelayMs);
    }

    juce::AudioBuffer<float> buffer (4, juce::jmax (fromBlock, toBlock));
    juce::MidiBuffer midi;
    const auto processBlocks = [&] (int blocks, int size) {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, size);
            for (int c = 0; c < 4; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, size);
            processor.processBlock (block, midi);
        }
    };

    double firstBlockMiB = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        processor.prepareToPlay (fromRate, fromBlock);
        processBlocks (4, fromBlock);
        processor.reset();
        processor.releaseResources();
        malloc_trim (0); // no resident free memory left to reuse: each pass meets what the first meets
        processor.prepareToPlay (toRate, toBlock);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, toBlock);
        for (int c = 0; c < 4; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, toBlock);
        state.ResumeTiming();

        processor.processBlock (block, midi);

        state.PauseTiming();
        benchmark::DoNotOptimize (block.getReadPointer (0));
        firstBlockMiB = residentMiB();
        state.ResumeTiming();
    }

    processBlocks ((int) std::ceil (10.0 * toRate / toBlock), toBlock);
    state.counters["MiB_resident_first_block"] = firstBlockMiB;
    state.counters["MiB_resident_10s_later"] = residentMiB();
}
BENCHMARK (BM_FirstBlockAfterRePrepare)
    ->ArgNames ({ "from_rate", "from_block", "to_rate", "to_block" })
    ->Args ({ 44100, 256, 48000, 256 })
    ->Args ({ 48000, 512, 48000, 256 })
    ->Args ({ 192000, 512, 384000, 512 })
    ->Iterations (20)
    ->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
