// The panner's processBlock cost at 48 kHz in blocks of 64 and 512 samples,
// with fixed and with moving angles, and the hub's relay throughput and memory
// with eight instances on loopback.
#include "panner/InterPluginConnection.h"
#include "panner/PannerStateKeys.h"
#include "panner/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

namespace
{
constexpr int relayBlockSize = 512;

void setParameter (SelkarAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::unique_ptr<SelkarAudioProcessor> makePanner (int blockSize)
{
    auto p = std::make_unique<SelkarAudioProcessor>();
    p->setPlayConfigDetails (2, 4, 48000.0, blockSize);
    p->prepareToPlay (48000.0, blockSize);
    return p;
}

// The azimuth that this instance's record of another instance holds.
double azimuthOf (const SelkarAudioProcessor& p, const juce::String& uuid)
{
    return p.withRecords ([&] (const SelkarAudioProcessor::Records& records)
    {
        const auto index = p.findSource (uuid);
        return index >= 0 ? (double) records.sources[index]->azimuth.getValue() : std::nan ("");
    });
}

void pumpUntil (const std::function<bool()>& condition)
{
    while (! condition())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

// Resident memory of this process in KiB, from /proc.
double residentKiB (const char* field = "VmRSS:")
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    double value = 0;
    while (status >> key)
    {
        if (key == field)
        {
            status >> value;
            return value;
        }
        status.ignore (1024, '\n');
    }
    return 0;
}

// The block size is the benchmark's argument.
void processBlock (benchmark::State& state, bool moving)
{
    const auto blockSize = (int) state.range (0);
    auto p = makePanner (blockSize);
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < blockSize; ++s)
            buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f);

    setParameter (*p, PannerParameterIDs::azimuth, 30.0f);
    setParameter (*p, PannerParameterIDs::width, 60.0f);
    auto& rawAzimuth = *p->getValueTreeState().getRawParameterValue (PannerParameterIDs::azimuth);
    float azimuth = 0.0f;

    for (auto _ : state)
    {
        if (moving)
        {
            // A new angle every block, as automation gives it; the raw value alone, no listeners.
            azimuth = azimuth > 170.0f ? -170.0f : azimuth + 0.5f;
            rawAzimuth.store (azimuth);
        }

        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["time_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessBlockFixed (benchmark::State& state) { processBlock (state, false); }
void BM_ProcessBlockMoving (benchmark::State& state) { processBlock (state, true); }

// Every iteration, each of the eight instances sends a burst of source records;
// it ends when every instance holds every other instance's last value.
void BM_HubRelay (benchmark::State& state)
{
    const auto burst = (int) state.range (0);
    const auto before = residentKiB();

    std::vector<std::unique_ptr<SelkarAudioProcessor>> panners;
    for (int i = 0; i < 8; ++i)
        panners.push_back (makePanner (relayBlockSize));

    pumpUntil ([&] {
        for (auto& p : panners)
            if (p->withRecords ([] (const SelkarAudioProcessor::Records& r) { return r.sources.size(); }) != 8)
                return false;
        return true;
    });

    const auto linked = residentKiB();
    float value = 0.0f;

    for (auto _ : state)
    {
        for (int n = 0; n < burst; ++n)
        {
            value = value >= 179.0f ? -179.0f : value + 0.5f;
            for (auto& p : panners)
                setParameter (*p, PannerParameterIDs::azimuth, value);
        }

        pumpUntil ([&] {
            for (auto& receiver : panners)
                for (auto& sender : panners)
                    if (receiver != sender && azimuthOf (*receiver, sender->getCommunication().uuid) != (double) value)
                        return false;
            return true;
        });
    }

    state.counters["messages_per_second"] = benchmark::Counter ((double) state.iterations() * burst * 8, benchmark::Counter::kIsRate);
    state.counters["deliveries_per_second"] = benchmark::Counter ((double) state.iterations() * burst * 8 * 8, benchmark::Counter::kIsRate);
    state.counters["network_rss_kib"] = linked - before;
    state.counters["rss_after_kib"] = residentKiB() - before;
    state.counters["peak_rss_kib"] = residentKiB ("VmHWM:");
}
} // namespace

BENCHMARK (BM_ProcessBlockFixed)->Arg (64)->Arg (512);
BENCHMARK (BM_ProcessBlockMoving)->Arg (64)->Arg (512);
BENCHMARK (BM_HubRelay)->Arg (1)->Arg (50)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Off the product's port, on one that is free now.
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    InterPluginCommunication::setPort (probe.getBoundPort());
    probe.close();

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
