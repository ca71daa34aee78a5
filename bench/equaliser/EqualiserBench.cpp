// The equaliser's processBlock with all eight bands active, at 48 kHz in
// blocks of 512 on four channels, beside the same eight sections run as one
// juce::dsp::IIR::Filter per band and channel on the same data. Both are
// timed block by block in one loop; the row's time is the equaliser's, and
// its counters give both in ns per sample frame (four channels) and the ratio.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> noise()
{
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// Every band active, the seven types among them.
void shapeBands (GandryAudioProcessor& processor)
{
    struct Band
    {
        float type, frequency, gainDb, q;
    };
    const Band bands[] {
        { BandDesigner::highPass, 30, 0, 0.7f },  { BandDesigner::lowShelf, 120, 4, 0.7f }, { BandDesigner::peak, 400, -3, 2 },
        { BandDesigner::notch, 1000, 0, 8 },      { BandDesigner::peak, 2500, 2, 1 },       { BandDesigner::bandPass, 3000, 0, 0.3f },
        { BandDesigner::highShelf, 8000, -4, 0.7f }, { BandDesigner::lowPass, 18000, 0, 0.7f },
    };

    for (int k = 0; k < 8; ++k)
    {
        const auto set = [&] (const char* name, float value)
        {
            auto* p = processor.parameters.getParameter ("EQ" + juce::String (k) + "_" + name);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        };
        set ("type", bands[k].type);
        set ("freq", bands[k].frequency);
        set ("dBgain", bands[k].gainDb);
        set ("Q", bands[k].q);
    }
}

// The same eight sections, one filter per band and channel.
struct PerChannelChain
{
    explicit PerChannelChain (const BandDesigner& designer)
    {
        for (int k = 0; k < 8; ++k)
        {
            const auto& c = designer.coefficients (k);
            juce::dsp::IIR::Coefficients<float>::Ptr section (new juce::dsp::IIR::Coefficients<float> (c[0], c[1], c[2], 1.0f, c[3], c[4]));
            for (int channel = 0; channel < 4; ++channel)
            {
                filters.emplace_back (section);
                filters.back().prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
            }
        }
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block (buffer);
        for (size_t k = 0; k < 8; ++k)
            for (size_t channel = 0; channel < 4; ++channel)
            {
                auto single = block.getSingleChannelBlock (channel);
                filters[4 * k + channel].process (juce::dsp::ProcessContextReplacing<float> (single));
            }
    }

    std::vector<juce::dsp::IIR::Filter<float>> filters;
};

void BM_EqualiserBesidePerChannelChain (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    juce::ScopedJuceInitialiser_GUI juce;

    GandryAudioProcessor processor;
    shapeBands (processor);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    BandDesigner designer;
    designer.update (processor.readBandSettings(), sampleRate);
    PerChannelChain chain (designer);

    const auto input = noise();
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    double equaliserSeconds = 0.0, chainSeconds = 0.0;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        const auto start = Clock::now();
        processor.processBlock (buffer, midi);
        const auto middle = Clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();

        buffer.makeCopyOf (input, true);
        const auto chainStart = Clock::now();
        chain.process (buffer);
        const auto end = Clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();

        const auto equaliser = std::chrono::duration<double> (middle - start).count();
        equaliserSeconds += equaliser;
        chainSeconds += std::chrono::duration<double> (end - chainStart).count();
        state.SetIterationTime (equaliser);
    }

    const auto frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = equaliserSeconds * 1e9 / frames;          // target: under 25
    state.counters["chain_ns_per_frame"] = chainSeconds * 1e9 / frames;
    state.counters["ratio"] = equaliserSeconds > 0.0 ? chainSeconds / equaliserSeconds : 0.0; // target: at least 2
}
} // namespace

BENCHMARK (BM_EqualiserBesidePerChannelChain)->UseManualTime();

BENCHMARK_MAIN();
