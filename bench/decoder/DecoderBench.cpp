#include "CounterMeanReporter.h"
#include "ReferenceDecoder.h"
#include "ReferenceFilters.h"
#include "decoder/DecoderStateKeys.h"
#include "decoder/PluginProcessor.h"
#include "decoder/SofaConversion.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>

// The decoder's processBlock at 48 kHz in blocks of 512 and of 64, per method,
// as a time per sample frame, beside the same method on the path it replaced
// (ReferenceDecoder: JUCE's own FFT under the convolutions, one IIR filter per
// all-pass section and channel), with the ratio of the two at the end of the
// report. Also JUCE's convolution settings for the binaural filters, and the
// full five-rate conversion of the KEMAR file that Debian's libmysofa1
// installs, in seconds, with the process's peak resident memory.
namespace
{
constexpr double sampleRate = 48000.0;
const char* const methodNames[] = { "cardioid", "UHJ IIR", "UHJ FIR", "binaural" };

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Registered first, so that the peak it reports is the conversion's own.
void BM_KemarConversionFiveRates (benchmark::State& state)
{
    const auto kemar = juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
    if (! kemar.existsAsFile())
    {
        state.SkipWithError ("the KEMAR file of Debian's libmysofa1 is missing");
        return;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumo-decoder-bench");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    const auto before = peakResidentKilobytes();
    int status = 0;
    for (auto _ : state)
    {
        BinauralEngine engine;
        status |= SofaConversion::convert (engine, kemar, {}).status();
    }
    if (status != 0)
        state.SkipWithError ("the conversion failed");
    state.counters["peak_rss_MiB"] = (double) peakResidentKilobytes() / 1024.0;
    state.counters["peak_rise_MiB"] = (double) (peakResidentKilobytes() - before) / 1024.0;
    home.deleteRecursively();
}
BENCHMARK (BM_KemarConversionFiveRates)->Unit (benchmark::kSecond)->Iterations (3);

// One second of noise on four channels that every decoder reads a block at a
// time, round and round, so that no timing includes making it.
const juce::AudioBuffer<float>& noise()
{
    static const auto buffer = []
    {
        juce::AudioBuffer<float> b (4, (int) sampleRate);
        juce::Random random (1);
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < b.getNumSamples(); ++s)
                b.setSample (c, s, random.nextFloat() - 0.5f);
        return b;
    }();
    return buffer;
}

// Copies the next block of noise into the buffer.
void nextBlock (juce::AudioBuffer<float>& buffer, int& position)
{
    const auto n = buffer.getNumSamples();
    if (position + n > noise().getNumSamples())
        position = 0;
    for (int c = 0; c < 4; ++c)
        buffer.copyFrom (c, 0, noise(), c, position, n);
    position += n;
}

void reportPerFrame (benchmark::State& state, int blockSize)
{
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void decoder (benchmark::State& state, int method, int blockSize)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MorvaneAudioProcessor processor;
    auto* parameter = processor.getValueTreeState().getParameter (DecoderParameterIDs::method);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) method));
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        nextBlock (buffer, position);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state, blockSize);
}

void referenceDecoder (benchmark::State& state, int method, int blockSize)
{
    const ReferenceFilters filters (sampleRate);
    ReferenceDecoder decoder (sampleRate, blockSize, filters.view());

    juce::AudioBuffer<float> buffer (4, blockSize);
    int position = 0;
    for (auto _ : state)
    {
        nextBlock (buffer, position);
        decoder.process (method, buffer.getArrayOfWritePointers(), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state, blockSize);
}

std::string decoderRunName (bool reference, int method, int blockSize)
{
    return std::string (reference ? "BM_ReferenceDecoder" : "BM_Decoder") + "/method:" + std::to_string (method)
           + "/block:" + std::to_string (blockSize);
}

// Each method on both paths, one right after the other, so that both see the
// same load on a shared machine.
void registerDecoderRuns()
{
    for (int blockSize : { 512, 64 })
    {
        for (int method = 0; method < 4; ++method)
        {
            benchmark::RegisterBenchmark (decoderRunName (false, method, blockSize).c_str(),
                                          [=] (benchmark::State& state) { decoder (state, method, blockSize); });
            benchmark::RegisterBenchmark (decoderRunName (true, method, blockSize).c_str(),
                                          [=] (benchmark::State& state) { referenceDecoder (state, method, blockSize); });
        }
    }
}

// The four binaural convolutions alone under one of JUCE's settings: uniform
// partitions (head 0) or a non-uniform head of the given size; none adds
// latency. Each with the built-in filter of 256 taps, or one of 2048 taps as a
// set converted at 192 kHz may bring (noise; only its length matters here).
void BM_BinauralConvolutionSetting (benchmark::State& state)
{
    const auto head = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto taps = (int) state.range (2);
    const ReferenceFilters filters (sampleRate);
    juce::dsp::ConvolutionMessageQueue queue;
    juce::OwnedArray<juce::dsp::Convolution> convolutions;
    juce::Random random (2);
    for (int ch = 0; ch < 4; ++ch)
    {
        auto* convolution = convolutions.add (head == 0 ? new juce::dsp::Convolution (queue)
                                                        : new juce::dsp::Convolution (juce::dsp::Convolution::NonUniform { head }, queue));
        juce::AudioBuffer<float> filter (1, taps);
        for (int i = 0; i < taps; ++i)
            filter.setSample (0, i, i < filters.binaural().getNumSamples() ? filters.binaural().getSample (ch, i)
                                                                             : (random.nextFloat() - 0.5f) * 0.01f);
        convolution->loadImpulseResponse (std::move (filter), sampleRate, juce::dsp::Convolution::Stereo::no,
                                          juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution->prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
    }

    juce::AudioBuffer<float> buffer (4, blockSize);
    int position = 0;
    for (auto _ : state)
    {
        nextBlock (buffer, position);
        juce::dsp::AudioBlock<float> block (buffer);
        for (int ch = 0; ch < 4; ++ch)
        {
            auto channel = block.getSingleChannelBlock ((size_t) ch);
            convolutions.getUnchecked (ch)->process (juce::dsp::ProcessContextReplacing<float> (channel));
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportPerFrame (state, blockSize);
}
BENCHMARK (BM_BinauralConvolutionSetting)
    ->ArgNames ({ "head", "block", "taps" })
    ->ArgsProduct ({ { 0, 64, 128, 256, 512 }, { 512, 64 }, { 256, 2048 } });

} // namespace

int main (int argc, char** argv)
{
    registerDecoderRuns();

    // After the console report: each method's time per frame on both paths
    // and how many times faster the processor is.
    CounterMeanReporter reporter ("per_frame", [] (std::ostream& out, const CounterMeanReporter& runs)
    {
        for (int blockSize : { 512, 64 })
        {
            for (int method = 0; method < 4; ++method)
            {
                const auto now = runs.mean (decoderRunName (false, method, blockSize));
                const auto before = runs.mean (decoderRunName (true, method, blockSize));
                if (now > 0.0 && before > 0.0)
                    out << methodNames[method] << " at " << blockSize << "-sample blocks: " << now * 1e9
                        << " ns per frame, before " << before * 1e9 << " ns; " << before / now << "x faster\n";
            }
        }
    });
    return reporter.run (argc, argv);
}
