/*
 * Builds a TrivelAudioProcessor, or a bare Trivel<float>, sets its angles through the value tree's
 * parameters or its fields, prepares it, then processes one buffer of seeded noise in place on
 * every iteration. processorBlocks runs the three processor cases from a Mode, and receives each
 * registered block size as state.range (0). The parameters are set before prepareToPlay. The
 * buffer is reused, so each iteration rotates the previous iteration's output.
 */
#include "rotator/PluginProcessor.h"
#include "rotator/RotatorStateKeys.h"

#include <benchmark/benchmark.h>

// Rotation cost per sample frame at 48 kHz in blocks of 64 and 512 samples:
// the processor at order 1 with a constant rotation, with a new rotation every
// block and with micro head movements (a new rotation every 64-sample
// sub-block), and the rotation template alone at order 3 (the processor
// itself works at order 1).
namespace
{
namespace ID = RotatorParameterIDs;

juce::AudioBuffer<float> noise (int channels, int blockSize)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    // A fixed seed of 1 gives the same noise on every run, so timings compare like with like.
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Shown as a time per sample frame (for example "1.4ns").
void reportNanosecondsPerSample (benchmark::State& state, int blockSize)
{
    // An iteration-invariant rate of blockSize frames per iteration, inverted, reads as seconds
    // per frame: 512 frames in 700 ns gives about 1.4 ns.
    state.counters["per_sample"] = benchmark::Counter (blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

juce::RangedAudioParameter& parameter (TrivelAudioProcessor& processor, const char* id)
{
    return *processor.getValueTreeState().getParameter (id);
}

void set (juce::RangedAudioParameter& p, float plainValue)
{
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

enum class Mode
{
    constant,
    changing,
    microMovements
};

void processorBlocks (benchmark::State& state, Mode mode)
{
    const auto blockSize = (int) state.range (0);
    // Declared before the processor, so JUCE is initialised while the processor is built and,
    // since locals are destroyed in reverse order, still initialised when it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    TrivelAudioProcessor processor;
    auto& yaw = parameter (processor, ID::yaw);
    set (yaw, 30.0f);
    set (parameter (processor, ID::pitch), -20.0f);
    if (mode == Mode::microMovements)
    {
        set (parameter (processor, ID::microMovements), 5.0f);
        set (parameter (processor, ID::updateRate), blockSize == 64 ? 0.0f : 3.0f);
    }
    processor.prepareToPlay (48000.0, blockSize);

    // Four channels, as many as (order + 1)² gives at order 1; the order-3 benchmark uses 16 for
    // the same reason.
    auto buffer = noise (4, blockSize);
    juce::MidiBuffer midi;
    float angle = 0.0f;

    for (auto _ : state)
    {
        if (mode == Mode::changing)
        {
            // Steps yaw by 1 each block and wraps once it passes 170, so every block sees a new
            // value: 170 gives 171, then 171 gives -170.
            angle = angle > 170.0f ? -170.0f : angle + 1.0f;
            set (yaw, angle);
        }
        processor.processBlock (buffer, midi);
        // Marks the output as used so the compiler cannot drop the processing.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportNanosecondsPerSample (state, blockSize);
}

void BM_ProcessBlockConstantRotation (benchmark::State& state) { processorBlocks (state, Mode::constant); }
void BM_ProcessBlockChangingRotation (benchmark::State& state) { processorBlocks (state, Mode::changing); }
void BM_ProcessBlockMicroMovements (benchmark::State& state) { processorBlocks (state, Mode::microMovements); }

void BM_TrivelOrder3 (benchmark::State& state)
{
    constexpr int blockSize = 512;
    // Argument 0 keeps yaw fixed; argument 1 steps it every block, as in the processor's changing
    // case.
    const bool changeEveryBlock = state.range (0) != 0;
    Trivel<float> rotator;
    rotator.prepareToPlay (3, blockSize);
    rotator.order = 3;
    rotator.yaw = 30.0f;
    rotator.pitch = -20.0f;
    rotator.roll = 10.0f;

    auto buffer = noise (16, blockSize);
    for (auto _ : state)
    {
        if (changeEveryBlock)
            rotator.yaw = rotator.yaw > 170.0f ? -170.0f : rotator.yaw + 1.0f;
        rotator.process (buffer, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportNanosecondsPerSample (state, blockSize);
}
} // namespace

// Runs are labelled block:64 and block:512.
BENCHMARK (BM_ProcessBlockConstantRotation)->Arg (64)->Arg (512)->ArgName ("block");
BENCHMARK (BM_ProcessBlockChangingRotation)->Arg (64)->Arg (512)->ArgName ("block");
BENCHMARK (BM_ProcessBlockMicroMovements)->Arg (64)->Arg (512)->ArgName ("block");
BENCHMARK (BM_TrivelOrder3)->Arg (0)->Arg (1)->ArgName ("changing");

// Supplies main, which runs every registered benchmark with each of its arguments.
BENCHMARK_MAIN();
