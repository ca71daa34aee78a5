#include "deesser/DeesserStateKeys.h"
#include "deesser/PluginProcessor.h"

#include "BenchParameters.h"

#include <benchmark/benchmark.h>

// The de-esser's cost per sample frame (four channels) at 48 kHz in host
// blocks of 64 and 512 frames (the block size it is prepared for): with fixed
// parameters, and with the band and the microphone moving every block (filter
// glides and microphone ramps).
namespace
{
namespace ID = DeesserParameterIDs;

void processBlocks (benchmark::State& state, bool moving)
{
    const auto blockSize = (int) state.range (0);

    juce::ScopedJuceInitialiser_GUI juce;
    PexadeesserAudioProcessor processor;
    setPlain (processor, ID::virtualMicFocus, 60.0f);
    setPlain (processor, ID::threshold, -40.0f);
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
            // As often in time at either block size: every 512 frames.
            block += blockSize;
            if (block % 512 == 0)
            {
                const auto step = block / 512;
                setPlain (processor, ID::bandCentre, 4000.0f + 10.0f * (float) (step % 200));
                setPlain (processor, ID::virtualMicAzimuth, (float) (step % 360) - 180.0f);
            }
        }

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["per_frame"] = benchmark::Counter ((double) blockSize,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProcessBlockFixed (benchmark::State& state) { processBlocks (state, false); }
void BM_ProcessBlockMoving (benchmark::State& state) { processBlocks (state, true); }
} // namespace

BENCHMARK (BM_ProcessBlockFixed)->Arg (64)->Arg (512)->ArgName ("block");
BENCHMARK (BM_ProcessBlockMoving)->Arg (64)->Arg (512)->ArgName ("block");

BENCHMARK_MAIN();
