#include "AllocationCounter.h"
#include "DecoderTestSupport.h"
#include "decoder/DecoderStateKeys.h"

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

using namespace decodertest;

// Transforms are planned off the audio thread: making one allocates, and the
// allocation counter sees it, so the processors' allocation tests show that
// no block plans one.
TEST (FftPlanning, MakingATransformIsSeenByTheAllocationCounter)
{
    lumo::test::ScopedAllocationCount count;
    juce::dsp::FFT fft (9);
    EXPECT_GT (count.count(), 0u);
}

// FFTW's planner is shared by everything in the process that plans, inside
// JUCE's lock or not (other plug-ins, other bundles of the suite). Threads
// planning, running and destroying transforms at once, outside JUCE, still
// get correct transforms.
TEST (FftPlanning, ThreadsPlanningAtOnceGetCorrectTransforms)
{
    constexpr int numThreads = 4;
    std::atomic<int> ready { 0 }, wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([t, &ready, &wrong]
        {
            ++ready;
            while (ready.load() < numThreads) {}

            for (int round = 0; round < 200; ++round)
            {
                // A unit impulse at sample k transforms to exp(-2 pi i j k / n).
                const auto n = 16 << ((round + t) % 8);
                const auto k = (round * 7 + t) % n;
                std::vector<float> data ((size_t) (n + 2), 0.0f);
                data[(size_t) k] = 1.0f;
                auto* plan = fftwf_plan_dft_r2c_1d (n, data.data(), reinterpret_cast<fftwf_complex*> (data.data()), FFTW_ESTIMATE);
                fftwf_execute_dft_r2c (plan, data.data(), reinterpret_cast<fftwf_complex*> (data.data()));
                fftwf_destroy_plan (plan);

                for (int j = 0; j <= n / 2; ++j)
                {
                    const auto expected = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * j * k / n);
                    if (std::abs (data[(size_t) (2 * j)] - expected.real()) > 1e-4 || std::abs (data[(size_t) (2 * j + 1)] - expected.imag()) > 1e-4)
                    {
                        ++wrong;
                        break;
                    }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0);
}

// Several decoders prepared at once on threads of their own while the message
// thread reloads their HRTF filters, so that every instance's loader thread
// builds convolutions (and plans transforms) beside the others: each ends up
// decoding exactly as one prepared alone.
TEST (FftPlanning, SeveralDecodersLoadingAtOnceDecodeAsOneAlone)
{
    constexpr int numInstances = 4, blockSize = 256, length = 512;
    const auto matches = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                if (std::abs (a.getSample (c, i) - b.getSample (c, i)) > 1e-6f)
                    return false;
        return true;
    };

    MorvaneAudioProcessor alone;
    alone.prepareToPlay (48000.0, blockSize);
    setParameter (alone, DecoderParameterIDs::method, 3.0f);
    const auto binaural = process (alone, impulseOn (0, length), blockSize);
    setParameter (alone, DecoderParameterIDs::method, 2.0f);
    const auto fir = process (alone, impulseOn (0, length), blockSize);

    std::vector<std::unique_ptr<MorvaneAudioProcessor>> decoders;
    for (int i = 0; i < numInstances; ++i)
        decoders.push_back (std::make_unique<MorvaneAudioProcessor>());

    std::atomic<int> ready { 0 }, running { numInstances };
    std::vector<std::thread> audioThreads;
    for (auto& decoder : decoders)
    {
        audioThreads.emplace_back ([&ready, &running, &decoder]
        {
            ++ready;
            while (ready.load() < numInstances) {}
            decoder->prepareToPlay (48000.0, blockSize);
            process (*decoder, encodedNoise (30.0f, 0.0f, blockSize * 40), blockSize);
            --running;
        });
    }

    for (int round = 0; running.load() > 0 || round < 4; ++round)
        for (auto& decoder : decoders)
            decoder->loadSHHRTF (round % 2 == 0 ? "missing set" : decoder->defaultHRTFName);

    for (auto& thread : audioThreads)
        thread.join();

    for (auto& decoder : decoders)
    {
        decoder->loadSHHRTF (decoder->defaultHRTFName);
        EXPECT_TRUE (matches (impulseResponseWhen (*decoder, 0, length, blockSize, [&] (const auto& o) { return matches (o, binaural); }),
                              binaural));
        setParameter (*decoder, DecoderParameterIDs::method, 2.0f);
        EXPECT_TRUE (matches (process (*decoder, impulseOn (0, length), blockSize), fir));
    }
}
