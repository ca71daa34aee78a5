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

namespace
{
using Complex = std::complex<double>;

// The discrete Fourier transform of x, by its definition.
std::vector<Complex> dft (const std::vector<Complex>& x, bool inverse)
{
    const auto n = x.size();
    std::vector<Complex> result (n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            result[k] += x[j] * std::polar (1.0, (inverse ? 2.0 : -2.0) * juce::MathConstants<double>::pi * (double) (j * k % n) / (double) n);
    return result;
}

double largestDifference (const std::vector<Complex>& expected, const float* interleaved, size_t count)
{
    double largest = 0.0;
    for (size_t k = 0; k < count; ++k)
        largest = std::max (largest, std::abs (expected[k] - Complex (interleaved[2 * k], interleaved[2 * k + 1])));
    return largest;
}
} // namespace

// Transforms on arrays that FFTW can run on directly and on arrays it cannot
// (one float off its alignment), in place and out of place: every one
// correct, none of JUCE's allocating.
TEST (FftPlanning, TransformsAreRightOnArraysOfAnyAlignment)
{
    constexpr int order = 6, n = 1 << order;
    juce::dsp::FFT fft (order);
    juce::Random random (3);
    std::vector<Complex> signal (n);
    for (auto& x : signal)
        x = { random.nextFloat() - 0.5, random.nextFloat() - 0.5 };
    const auto spectrum = dft (signal, false);
    std::vector<Complex> realSignal (n);
    for (size_t j = 0; j < (size_t) n; ++j)
        realSignal[j] = signal[j].real();
    const auto realSpectrum = dft (realSignal, false);

    for (int offset : { 0, 1, 2, 3 })
    {
        // Heap blocks are 16-byte aligned, FFTW's alignment here.
        std::vector<float> first (2 * n + 8), second (2 * n + 8);
        auto* a = first.data() + offset;
        auto* b = second.data() + offset;
        const auto fill = [&] (float* data, bool real)
        {
            for (size_t j = 0; j < (size_t) n; ++j)
            {
                if (real)
                    data[j] = (float) signal[j].real();
                else
                    std::tie (data[2 * j], data[2 * j + 1]) = std::pair ((float) signal[j].real(), (float) signal[j].imag());
            }
        };

        // Real forward transform, in place, all frequencies; back again.
        fill (a, true);
        {
            lumo::test::ScopedAllocationCount count;
            fft.performRealOnlyForwardTransform (a);
            EXPECT_EQ (count.count(), 0u) << offset;
        }
        EXPECT_LT (largestDifference (realSpectrum, a, n), 1e-4) << "real forward, offset " << offset;
        {
            lumo::test::ScopedAllocationCount count;
            fft.performRealOnlyInverseTransform (a);
            EXPECT_EQ (count.count(), 0u) << offset;
        }
        for (size_t j = 0; j < (size_t) n; ++j)
            ASSERT_NEAR (a[j], signal[j].real(), 1e-5) << "real inverse, offset " << offset << ", sample " << j;

        // Complex, out of place and in place.
        for (bool inPlace : { false, true })
        {
            fill (a, false);
            auto* out = inPlace ? a : b;
            {
                lumo::test::ScopedAllocationCount count;
                fft.perform (reinterpret_cast<juce::dsp::Complex<float>*> (a), reinterpret_cast<juce::dsp::Complex<float>*> (out), false);
                EXPECT_EQ (count.count(), 0u) << offset;
            }
            EXPECT_LT (largestDifference (spectrum, out, n), 1e-4) << "complex, offset " << offset << ", in place " << inPlace;
            if (! inPlace)
            {
                EXPECT_EQ (a[1], (float) signal[0].imag()) << "an out-of-place transform keeps its input";
            }
        }

        // Real, out of place, as FFTW's own interface allows.
        fill (a, true);
        auto* forward = fftwf_plan_dft_r2c_1d (n, a, reinterpret_cast<fftwf_complex*> (b), FFTW_ESTIMATE);
        auto* inverse = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (b), a, FFTW_ESTIMATE);
        fftwf_execute_dft_r2c (forward, a, reinterpret_cast<fftwf_complex*> (b));
        EXPECT_LT (largestDifference (realSpectrum, b, n / 2 + 1), 1e-4) << "real forward out of place, offset " << offset;
        fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (b), a);
        for (size_t j = 0; j < (size_t) n; ++j)
            ASSERT_NEAR (a[j] / n, signal[j].real(), 1e-5) << "real inverse out of place, offset " << offset << ", sample " << j;
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
    }
}

// Transforms of one kind and size share FFTW's plan: one made later outlives
// the first, and one alone works after the others are gone.
TEST (FftPlanning, ATransformOutlivesTheOthersOfItsSize)
{
    constexpr int order = 7, n = 1 << order;
    auto first = std::make_unique<juce::dsp::FFT> (order);
    auto second = std::make_unique<juce::dsp::FFT> (order);
    first.reset();

    std::vector<float> data (2 * n, 0.0f);
    data[1] = 1.0f;
    second->performRealOnlyForwardTransform (data.data());
    for (int k = 0; k < n; ++k)
    {
        const auto expected = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * k / n);
        ASSERT_NEAR (data[(size_t) (2 * k)], expected.real(), 1e-5) << k;
        ASSERT_NEAR (data[(size_t) (2 * k + 1)], expected.imag(), 1e-5) << k;
    }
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
