// The equaliser's processBlock at 48 kHz on four channels with all eight bands
// active, in blocks of 64 and 512 samples and in three conditions: its
// parameters still; one band's gain moving every block (its filter always
// gliding); one band's type switching as soon as a crossfade has ended (the
// chain always crossfading). Beside it, on the same data, the same eight
// sections run as one juce::dsp::IIR::Filter per band and channel. Both are
// timed block by block in one loop; the row's time is the equaliser's, and its
// counters give both in ns per sample frame (four channels) and their ratio,
// which the machine's load moves less than either.

#include "equaliser/EqualiserStateKeys.h"
#include "equaliser/PluginProcessor.h"

#include "BenchParameters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
namespace ids = EqualiserParameterIDs;

constexpr double sampleRate = 48000.0;

enum Mode
{
    still,
    moving,
    crossfading
};

juce::AudioBuffer<float> noise (int blockSize)
{
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// Every band active, the seven types among them.
void shapeBands (juce::AudioProcessor& processor)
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
        setPlain (processor, ids::type (k), bands[k].type);
        setPlain (processor, ids::frequency (k), bands[k].frequency);
        setPlain (processor, ids::gain (k), bands[k].gainDb);
        setPlain (processor, ids::q (k), bands[k].q);
    }
}

// What changes before block b: nothing, band 4's gain by 0.1 dB (a glide
// each block, back and forth between -3 and 3 dB), or band 5's type when the
// crossfade of 1024 samples that the last switch started is over.
void change (juce::AudioProcessor& processor, Mode mode, int block, int blockSize)
{
    if (mode == moving)
    {
        const auto step = block % 120;
        setPlain (processor, ids::gain (4), -3.0f + 0.1f * (float) (step < 60 ? step : 120 - step));
    }
    else if (mode == crossfading)
    {
        const auto blocksPerFade = (1024 + blockSize - 1) / blockSize;
        if (block % blocksPerFade == 0)
            setPlain (processor, ids::type (5), (block / blocksPerFade) % 2 == 0 ? BandDesigner::notch : BandDesigner::bandPass);
    }
}

// The same eight sections, one filter per band and channel.
struct PerChannelChain
{
    PerChannelChain (const BandDesigner& designer, int blockSize)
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

void BM_Equaliser (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    juce::ScopedJuceInitialiser_GUI juce;

    const auto blockSize = (int) state.range (0);
    const auto mode = (Mode) state.range (1);

    GandryAudioProcessor processor;
    shapeBands (processor);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    BandDesigner designer;
    designer.update (processor.readBandSettings(), sampleRate);
    PerChannelChain chain (designer, blockSize);

    const auto input = noise (blockSize);
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    double equaliserSeconds = 0.0, chainSeconds = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        change (processor, mode, block++, blockSize);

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
    state.counters["ns_per_frame"] = equaliserSeconds * 1e9 / frames;          // target at 512, still: under 25
    state.counters["chain_ns_per_frame"] = chainSeconds * 1e9 / frames;
    state.counters["ratio"] = equaliserSeconds > 0.0 ? chainSeconds / equaliserSeconds : 0.0; // target at 512, still: at least 2
}
} // namespace

BENCHMARK (BM_Equaliser)
    ->ArgNames ({ "block", "mode" })
    ->ArgsProduct ({ { 64, 512 }, { still, moving, crossfading } })
    ->UseManualTime();

BENCHMARK_MAIN();
