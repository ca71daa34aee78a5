#include "equaliser/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr int N = SpectrumAnalyser::fftSize;

void pushBlock (SpectrumAnalyser& a, const std::function<float (int)>& signal, int offset = 0)
{
    for (int n = 0; n < N; ++n)
        a.pushSample (signal (offset + n));
}

// Pushes blocks of the signal and takes every frame, count times; the last spectrum.
std::vector<float> settle (SpectrumAnalyser& a, const std::function<float (int)>& signal, int count)
{
    std::vector<float> spectrum ((size_t) N, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        pushBlock (a, signal, i * N);
        a.takeFrame (spectrum.data());
    }
    return spectrum;
}

// With a time constant this short every frame replaces the last one.
void noSmoothing (SpectrumAnalyser& a) { a.setTimeConstant (1.0e-6f); }

float dcLevel (float amplitude) { return 20.0f * std::log10 (2.0f * (float) N * amplitude) - SpectrumAnalyser::fullScaleDb; }
} // namespace

TEST (SpectrumAnalyser, ASineOnABinReadsZeroAndDcReadsSixDecibels)
{
    SpectrumAnalyser a;
    a.prepare (48000.0);
    a.setTimeConstant (0.2f);

    const auto sine = settle (a, [] (int n) { return std::sin (2.0f * juce::MathConstants<float>::pi * 64.0f * (float) n / (float) N); }, 300);
    EXPECT_NEAR (sine[64], 0.0f, 0.01f);
    EXPECT_NEAR (sine[N - 64], 0.0f, 0.01f); // the mirrored bin
    EXPECT_LT (sine[200], -80.0f);

    SpectrumAnalyser b;
    const auto dc = settle (b, [] (int) { return 1.0f; }, 400);
    EXPECT_NEAR (dc[0], 6.0206f, 0.01f);
}

TEST (SpectrumAnalyser, SmoothingFollowsRateAndTimeConstant)
{
    SpectrumAnalyser a;
    EXPECT_NEAR (a.getSmoothing(), 0.045378f, 1e-6f);
    a.setTimeConstant (0.2f);
    EXPECT_NEAR (a.getSmoothing(), 0.10961f, 1e-5f);
    a.prepare (48000.0);
    EXPECT_NEAR (a.getSmoothing(), 0.10117f, 1e-5f);

    // Silence from a cleared analyser: the first frame is smoothed against -100, then it sinks to -160.2.
    std::vector<float> spectrum ((size_t) N);
    pushBlock (a, [] (int) { return 0.0f; });
    pushBlock (a, [] (int) { return 0.0f; }); // completes the first, which a prepare request dropped
    pushBlock (a, [] (int) { return 0.0f; });
    ASSERT_TRUE (a.takeFrame (spectrum.data()));
    const auto floor = SpectrumAnalyser::floorDb - SpectrumAnalyser::fullScaleDb;
    EXPECT_NEAR (spectrum[10], a.getSmoothing() * floor + (1.0f - a.getSmoothing()) * -100.0f, 1e-4f);

    const auto settled = settle (a, [] (int) { return 0.0f; }, 300);
    EXPECT_NEAR (settled[10], floor, 0.01f);
}

TEST (SpectrumAnalyser, APendingFrameDropsLaterBlocks)
{
    SpectrumAnalyser a;
    noSmoothing (a);
    std::vector<float> spectrum ((size_t) N);

    pushBlock (a, [] (int) { return 1.0f; });
    pushBlock (a, [] (int) { return 0.5f; });  // completes block 1: the frame
    pushBlock (a, [] (int) { return 0.25f; }); // completes block 2 while the frame waits: dropped
    EXPECT_TRUE (a.isFrameReady());
    ASSERT_TRUE (a.takeFrame (spectrum.data()));
    EXPECT_NEAR (spectrum[0], dcLevel (1.0f), 0.01f);
    EXPECT_FALSE (a.takeFrame (spectrum.data()));

    a.pushSample (0.0f); // completes block 3
    ASSERT_TRUE (a.takeFrame (spectrum.data()));
    EXPECT_NEAR (spectrum[0], dcLevel (0.25f), 0.01f);
}

TEST (SpectrumAnalyser, AClearRequestDropsWhatCameBeforeAndRestartsTheSmoothing)
{
    SpectrumAnalyser a;
    a.setTimeConstant (0.2f);
    std::vector<float> spectrum ((size_t) N);
    settle (a, [] (int) { return 1.0f; }, 100);

    // A frame waiting at the request, and the block being captured, are never shown.
    pushBlock (a, [] (int) { return 1.0f; });
    a.pushSample (1.0f);
    ASSERT_TRUE (a.isFrameReady());
    a.reset();
    EXPECT_FALSE (a.takeFrame (spectrum.data()));

    pushBlock (a, [] (int) { return 0.0f; }, 1); // ends the block that began before the request
    pushBlock (a, [] (int) { return 0.0f; });
    a.pushSample (0.0f);
    ASSERT_TRUE (a.takeFrame (spectrum.data()));
    const auto floor = SpectrumAnalyser::floorDb - SpectrumAnalyser::fullScaleDb;
    EXPECT_NEAR (spectrum[0], a.getSmoothing() * floor + (1.0f - a.getSmoothing()) * -100.0f, 1e-4f);
}

TEST (SpectrumAnalyser, NonFiniteInputNeverSticksInTheSpectrum)
{
    SpectrumAnalyser a;
    a.setTimeConstant (0.2f);
    std::vector<float> spectrum ((size_t) N);
    settle (a, [] (int n) { return n == 100 ? std::numeric_limits<float>::infinity() : std::nanf (""); }, 5);
    const auto after = settle (a, [] (int) { return 1.0f; }, 400);
    for (const auto v : after)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_NEAR (after[0], 6.0206f, 0.01f);
}

TEST (SpectrumAnalyser, FramesHandedOverWhileBothThreadsRunAreNeverTorn)
{
    // Each block is one constant: a frame that mixed two blocks would show a
    // level between them in bin 0 and energy in other bins.
    SpectrumAnalyser a;
    noSmoothing (a);
    std::atomic<bool> running { true };

    std::thread audio ([&] {
        for (int block = 0; running; ++block)
            pushBlock (a, [block] (int) { return block % 2 == 0 ? 1.0f : 0.25f; });
    });

    std::vector<float> spectrum ((size_t) N);
    int frames = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (frames < 300 && juce::Time::getMillisecondCounter() < deadline)
    {
        if (! a.takeFrame (spectrum.data()))
            continue;

        ++frames;
        const auto isOne = std::abs (spectrum[0] - dcLevel (1.0f)) < 0.01f;
        const auto isQuarter = std::abs (spectrum[0] - dcLevel (0.25f)) < 0.01f;
        ASSERT_TRUE (isOne || isQuarter) << spectrum[0];
        ASSERT_LT (spectrum[40], -60.0f);
    }

    running = false;
    audio.join();
    EXPECT_GT (frames, 10);
}
