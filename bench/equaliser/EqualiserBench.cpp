// The equaliser's processBlock with all eight bands active, at 48 kHz in
// blocks of 512 on four channels, beside the same eight sections run as one
// juce::dsp::IIR::Filter per band and channel. Reported in ns per sample
// frame (four channels); the ratio follows the table.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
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

void reportPerFrame (benchmark::State& state)
{
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EqualiserProcessBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    GandryAudioProcessor processor;
    shapeBands (processor);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto input = noise();
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state);
}

void BM_JuceIIRPerBandAndChannel (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    GandryAudioProcessor processor;
    shapeBands (processor);
    BandDesigner designer;
    designer.update (processor.readBandSettings(), sampleRate);

    std::vector<juce::dsp::IIR::Filter<float>> filters;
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

    const auto input = noise();
    juce::AudioBuffer<float> buffer (4, blockSize);

    for (auto _ : state)
    {
        const juce::ScopedNoDenormals noDenormals;
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        for (size_t k = 0; k < 8; ++k)
            for (size_t channel = 0; channel < 4; ++channel)
            {
                auto single = block.getSingleChannelBlock (channel);
                filters[4 * k + channel].process (juce::dsp::ProcessContextReplacing<float> (single));
            }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state);
}
} // namespace

BENCHMARK (BM_EqualiserProcessBlock);
BENCHMARK (BM_JuceIIRPerBandAndChannel);

namespace
{
// The console report, then how many times faster the equaliser's processBlock
// is than the per-channel chain (mean over repetitions).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("per_frame");
            if (run.run_type == Run::RT_Iteration && counter != run.counters.end())
            {
                auto& entry = perFrame[run.run_name.function_name];
                entry.first += counter->second.value;
                entry.second += 1;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto equaliser = mean ("BM_EqualiserProcessBlock"), chain = mean ("BM_JuceIIRPerBandAndChannel");
        if (equaliser > 0.0 && chain > 0.0)
            GetOutputStream() << "processBlock " << equaliser * 1e9 << " ns per frame (target under 25), per-channel chain "
                              << chain * 1e9 << " ns per frame; ratio " << chain / equaliser << "x (target at least 2)\n";
    }

private:
    double mean (const std::string& name) const
    {
        const auto it = perFrame.find (name);
        return it == perFrame.end() ? 0.0 : it->second.first / it->second.second;
    }

    std::map<std::string, std::pair<double, int>> perFrame;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
