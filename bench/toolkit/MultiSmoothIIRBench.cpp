// MultiSmoothIIR against one juce::dsp::IIR::Filter per channel, on the same
// data and section, at 512-sample blocks, while not gliding.
// Reported as ns per sample per channel; compare the two rows of a channel count.
// Then eight filters in series on four channels (the equaliser's bands), at
// blocks of 64 and 512, reported as ns per sample frame: on 256-bit vectors
// where the processor has them (wide:1), and in the four-lane form that
// every processor runs (wide:0).

#include "CounterMeanReporter.h"
#include "MultiSmoothIIR.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeSignal (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, 0.5f * std::sin (0.01f * (float) (s + 1) * (float) (c + 1)));
    return buffer;
}

// A low-pass never gains more than 1, so the buffer can be filtered over and
// over in place without a copy that would add to both timings.
auto makeSection() { return juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 8000.0f); }

void reportPerSamplePerChannel (benchmark::State& state, int channels)
{
    // The inverted rate of samples x channels: time per sample per channel.
    state.counters["per_sample_channel"] = benchmark::Counter (
        (double) state.iterations() * blockSize * channels,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MultiSmoothIIR (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    MultiSmoothIIR<float> filter;
    filter.prepare ({ 48000.0, (juce::uint32) blockSize, (juce::uint32) channels });
    *filter.coefficients = *makeSection();
    filter.reset();

    auto buffer = makeSignal (channels);

    for (auto _ : state)
    {
        filter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerSamplePerChannel (state, channels);
}

// Eight sections that never gain more than 1, so that the buffer can be
// filtered over and over in place.
void BM_MultiSmoothIIRInSeries (benchmark::State& state)
{
    const auto block = (int) state.range (0);
   #if LUMO_SMOOTH_IIR_WIDE
    const auto wide = MultiSmoothIIR<float>::wideVectors;
    MultiSmoothIIR<float>::wideVectors = wide && state.range (1) != 0;
   #endif

    std::vector<std::unique_ptr<MultiSmoothIIR<float>>> filters;
    std::vector<MultiSmoothIIR<float>*> series;
    for (int k = 0; k < 8; ++k)
    {
        filters.push_back (std::make_unique<MultiSmoothIIR<float>>());
        auto& f = *filters.back();
        f.prepare ({ 48000.0, (juce::uint32) block, 4 });
        *f.coefficients = *juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 2000.0f + 2000.0f * (float) k, 0.5f);
        f.reset();
        series.push_back (&f);
    }

    juce::AudioBuffer<float> buffer (4, block);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < block; ++s)
            buffer.setSample (c, s, 0.5f * std::sin (0.01f * (float) (s + 1) * (float) (c + 1)));

    for (auto _ : state)
    {
        MultiSmoothIIR<float>::processInSeries (series.data(), 8, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
   #if LUMO_SMOOTH_IIR_WIDE
    MultiSmoothIIR<float>::wideVectors = wide;
   #endif
}

void BM_JuceIIRPerChannel (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    std::vector<juce::dsp::IIR::Filter<float>> filters;
    for (int c = 0; c < channels; ++c)
    {
        filters.emplace_back (makeSection());
        filters.back().prepare ({ 48000.0, (juce::uint32) blockSize, 1 });
    }

    auto buffer = makeSignal (channels);

    for (auto _ : state)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block (buffer);
        for (int c = 0; c < channels; ++c)
        {
            auto channel = block.getSingleChannelBlock ((size_t) c);
            filters[(size_t) c].process (juce::dsp::ProcessContextReplacing<float> (channel));
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerSamplePerChannel (state, channels);
}
} // namespace

BENCHMARK (BM_MultiSmoothIIR)->Arg (4)->Arg (16);
BENCHMARK (BM_JuceIIRPerChannel)->Arg (4)->Arg (16);
BENCHMARK (BM_MultiSmoothIIRInSeries)->ArgNames ({ "block", "wide" })->ArgsProduct ({ { 64, 512 }, { 1, 0 } });

int main (int argc, char** argv)
{
    // After the console report: how many times faster MultiSmoothIIR is than
    // the per-channel filters at each channel count.
    CounterMeanReporter reporter ("per_sample_channel", [] (std::ostream& out, const CounterMeanReporter& runs)
    {
        for (const auto* channels : { "4", "16" })
        {
            const auto multi = runs.mean ("BM_MultiSmoothIIR/" + std::string (channels));
            const auto juce = runs.mean ("BM_JuceIIRPerChannel/" + std::string (channels));
            if (multi > 0.0 && juce > 0.0)
                out << channels << " channels: MultiSmoothIIR " << multi * 1e9 << " ns, per-channel IIR::Filter "
                    << juce * 1e9 << " ns per sample per channel; ratio " << juce / multi << "x\n";
        }
    });
    return reporter.run (argc, argv);
}
