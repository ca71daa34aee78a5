#include "dynamics/DisplayGR.h"
#include "Vst3TestHost.h"
#include "dynamics/WaveformGainReductionVisualiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Pushes n samples of one input peak, output peak and gain (dB) in one block.
void push (GainReductionHistory& history, int n, float in, float out, float gainDb)
{
    std::vector<float> a ((size_t) n, in), b ((size_t) n, out), g ((size_t) n, gainDb);
    auto writer = history.startWriting();
    ASSERT_TRUE (writer);
    writer.pushSamples (a.data(), b.data(), g.data(), n);
}

// An audio thread that writes blocks into the history until it is stopped,
// every block one value, rising: a complete column has equal peaks in and out,
// and its smallest gain no larger than its peak.
struct AudioThread
{
    explicit AudioThread (GainReductionHistory& history)
        : thread ([this, &history] {
              std::vector<float> value (64), gainDb (64);
              for (int block = 1; ! stop; ++block)
              {
                  const auto v = (float) (block % 1000 + 1) / 1000.0f;
                  std::fill (value.begin(), value.end(), v);
                  std::fill (gainDb.begin(), gainDb.end(), 20.0f * std::log10 (v));
                  if (auto writer = history.startWriting())
                  {
                      writer.pushSamples (value.data(), value.data(), gainDb.data(), 64);
                      ++blocksWritten;
                  }
                  else
                  {
                      ++blocksSkipped;
                  }
              }
          })
    {
    }

    ~AudioThread() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocksWritten { 0 }, blocksSkipped { 0 };
    std::thread thread;
};

struct Columns
{
    explicit Columns (const GainReductionHistory& history)
        : in ((size_t) history.getNumBins()), out (in.size()), gain (in.size())
    {
        copied = history.copyColumns (in.data(), out.data(), gain.data());
    }

    // Copied, and every column as the audio thread of AudioThread completed it.
    ::testing::AssertionResult complete() const
    {
        if (! copied)
            return ::testing::AssertionFailure() << "not copied";
        for (size_t j = 0; j < in.size(); ++j)
            if (in[j] != out[j] || gain[j] > in[j] * 1.0001f + (in[j] == 0.0f ? 1.0f : 0.0f))
                return ::testing::AssertionFailure() << "a torn column at " << j;
        return ::testing::AssertionSuccess();
    }

    std::vector<float> in, out, gain;
    bool copied = false;
};
} // namespace

TEST (GainReductionHistory, GeometryFollowsWidthAndRate)
{
    const struct
    {
        double rate;
        int width, samplesPerBin;
    } cases[] = {
        { 44100.0, 360, 980 }, { 48000.0, 360, 1067 }, { 8000.0, 360, 178 }, { 96000.0, 1, 768000 }, { 48000.0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        GainReductionHistory history;
        history.prepare (c.rate, 8.0);
        history.setNumBins (c.width);
        EXPECT_EQ (history.getNumBins(), c.width);
        EXPECT_EQ (history.getSamplesPerBin(), c.samplesPerBin) << c.rate << " " << c.width;
        EXPECT_EQ (history.getRingLength(), c.width + 10); // always more columns than shown
        EXPECT_EQ (history.getWriteIndex(), 0);
    }

    // A rate that is not a rate writes no columns rather than a wild column length.
    GainReductionHistory broken;
    broken.prepare (std::numeric_limits<double>::quiet_NaN(), 8.0);
    broken.setNumBins (360);
    EXPECT_EQ (broken.getSamplesPerBin(), 0);
}

TEST (GainReductionHistory, ColumnsHoldPeaksAndTheSmallestGain)
{
    GainReductionHistory history;
    history.prepare (1000.0, 1.0);
    history.setNumBins (10); // 100 samples a column, 20 columns in the ring

    Columns fresh (history);
    ASSERT_TRUE (fresh.copied);
    for (int j = 0; j < 10; ++j)
        EXPECT_TRUE (fresh.in[(size_t) j] == 0.0f && fresh.out[(size_t) j] == 0.0f && fresh.gain[(size_t) j] == 1.0f);

    // One column across three blocks: 40 + 40 + 20 samples.
    push (history, 40, 0.5f, 0.25f, -6.0f);
    push (history, 40, 0.75f, 0.125f, -1.0f);
    EXPECT_EQ (history.getWriteIndex(), 0);
    push (history, 20, 0.1f, 0.1f, -100.0f);
    EXPECT_EQ (history.getWriteIndex(), 1);

    Columns one (history);
    EXPECT_EQ (one.in.back(), 0.75f);
    EXPECT_EQ (one.out.back(), 0.25f);
    EXPECT_EQ (one.gain.back(), 0.0f); // -100 dB is a closed gate
    EXPECT_EQ (one.in[8], 0.0f);

    // 25 more columns in one block wrap the ring; the newest is shown last.
    for (int k = 0; k < 25; ++k)
        push (history, 100, (float) k / 100.0f, 0.0f, -20.0f);
    EXPECT_EQ (history.getWriteIndex(), 26 % 20);
    Columns wrapped (history);
    for (int j = 0; j < 10; ++j)
    {
        EXPECT_FLOAT_EQ (wrapped.in[(size_t) j], (float) (15 + j) / 100.0f);
        EXPECT_NEAR (wrapped.gain[(size_t) j], 0.1f, 1.0e-6f);
    }

    // A new width restarts the history.
    history.setNumBins (5);
    Columns restarted (history);
    EXPECT_EQ (history.getWriteIndex(), 0);
    for (int j = 0; j < 5; ++j)
        EXPECT_TRUE (restarted.in[(size_t) j] == 0.0f && restarted.gain[(size_t) j] == 1.0f);

    // No width, no columns.
    history.setNumBins (0);
    push (history, 5000, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ (history.getWriteIndex(), 0);
}

TEST (GainReductionHistory, TheAudioSideNeverWaits)
{
    GainReductionHistory history;
    history.prepare (48000.0, 8.0);
    history.setNumBins (100);

    auto writer = history.startWriting();
    ASSERT_TRUE (writer);

    // While one block holds the history, another try comes back empty at once,
    // and the view still reads the complete columns.
    std::atomic<bool> secondGotIt { true };
    std::thread other ([&] { secondGotIt = (bool) history.startWriting(); });
    other.join();
    EXPECT_FALSE (secondGotIt);
    EXPECT_TRUE (Columns (history).copied);
}

// Run in the sanitizer build too: the view paints and reads the history
// while an audio thread writes it, and no block is left out.
TEST (GainReductionHistory, PaintingNeverMakesTheAudioThreadSkipABlock)
{
    GainReductionHistory history;
    history.prepare (48000.0, 8.0);
    WaveformGainReductionVisualiser visualiser (history);
    visualiser.setSize (360, 162);

    AudioThread audio (history);
    int checked = 0;
    for (int round = 0; round < 300; ++round)
    {
        EXPECT_FALSE (visualiser.createComponentSnapshot (visualiser.getLocalBounds()).isNull());

        // An audio thread far faster than real time may overtake a copy now and then.
        Columns columns (history);
        if (! columns.copied)
            continue;
        ASSERT_TRUE (columns.complete()) << round;
        ++checked;
    }

    audio.finish();
    EXPECT_GT (audio.blocksWritten.load(), 0);
    EXPECT_EQ (audio.blocksSkipped.load(), 0);
    EXPECT_GT (checked, 0);
}

// Run in the sanitizer build too: the message thread resizes, paints and
// reads the history while an audio thread writes it.
TEST (GainReductionHistory, ResizingWhileTheAudioThreadWrites)
{
    GainReductionHistory history;
    history.prepare (48000.0, 0.05); // short columns: many of them
    WaveformGainReductionVisualiser visualiser (history);
    visualiser.setSize (360, 162);

    AudioThread audio (history);
    int checked = 0;
    for (int round = 0; round < 300; ++round)
    {
        visualiser.setSize (1 + (round * 37) % 500, 162);
        const auto image = visualiser.createComponentSnapshot (visualiser.getLocalBounds());
        EXPECT_FALSE (image.isNull());

        Columns columns (history);
        if (! columns.copied)
            continue;
        ASSERT_TRUE (columns.complete());
        ++checked;
    }

    audio.finish();
    EXPECT_GT (audio.blocksWritten.load(), 0);
    EXPECT_GT (checked, 0);
}

// The view belongs to the editor and the history to the processor: a view
// made again (a reopened editor) at the width the history has shows it as it
// is, and only another width starts it again.
TEST (GainReductionVisualiser, ANewViewGoesOnWithTheHistoryOfItsWidth)
{
    GainReductionHistory history;
    history.prepare (1000.0, 0.36); // one sample a column
    std::make_unique<WaveformGainReductionVisualiser> (history)->setSize (360, 162);
    EXPECT_EQ (history.getNumBins(), 360);

    push (history, 7, 0.5f, 0.5f, -3.0f); // no view meanwhile
    WaveformGainReductionVisualiser view (history);
    view.setSize (360, 162);
    EXPECT_EQ (history.getWriteIndex(), 7);
    EXPECT_FALSE (view.createComponentSnapshot (view.getLocalBounds()).isNull());
    EXPECT_EQ (history.getWriteIndex(), 7);

    view.setSize (200, 162);
    EXPECT_EQ (history.getNumBins(), 200);
    EXPECT_EQ (history.getWriteIndex(), 0);
}

TEST (GainReductionVisualiser, HeightsOfValues)
{
    using V = WaveformGainReductionVisualiser;
    const struct
    {
        float value, range, expectedY;
    } cases[] = {
        { 1.0f, 12.0f, 0.0f },          // 0 dB: top edge
        { 0.5011872f, 12.0f, 81.0f },   // -6 dB: middle
        { 0.25118864f, 12.0f, 162.0f }, // -12 dB: bottom edge
        { 0.0f, 30.0f, 486.0f },        // a closed gate at -90 dB, below the bottom for every range
        { 0.0f, 6.0f, 2430.0f },
        { std::numeric_limits<float>::quiet_NaN(), 12.0f, 1215.0f },
        { std::numeric_limits<float>::infinity(), 12.0f, -1215.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (V::yForValue (c.value, c.range, 162.0f), c.expectedY, 1.0e-3f) << c.value << " " << c.range;
}

TEST (GainReductionVisualiser, DrawsTheWaveformsAndTheGainLine)
{
    GainReductionHistory history;
    history.prepare (1000.0, 0.36); // one sample a column
    WaveformGainReductionVisualiser visualiser (history);
    visualiser.setSize (360, 162);

    // Left half: input at -6 dB, output at -9 dB, gain -3 dB; right half quiet.
    std::vector<float> in (360), out (360), gainDb (360);
    for (size_t j = 0; j < 360; ++j)
    {
        in[j] = j < 180 ? 0.5011872f : 0.0f;
        out[j] = j < 180 ? 0.3548134f : 0.0f;
        gainDb[j] = j < 180 ? -3.0f : 0.0f;
    }
    history.startWriting().pushSamples (in.data(), out.data(), gainDb.data(), 360);

    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } background;
    background.setSize (360, 162);
    background.addAndMakeVisible (visualiser);
    const auto image = background.createComponentSnapshot (background.getLocalBounds(), true, 1.0f);

    const auto brightness = [&] (int x, int y) { return image.getPixelAt (x, y).getBrightness(); };
    EXPECT_EQ (brightness (100, 60), 0.0f);                  // above the input peaks: nothing
    EXPECT_GT (brightness (100, 100), 0.02f);                // under the input, above the output: one fill
    EXPECT_GT (brightness (100, 140), brightness (100, 100)); // under both: two fills
    EXPECT_EQ (brightness (300, 140), 0.0f);                 // quiet columns: drawn at -90 dB, out of sight
    EXPECT_EQ (image.getPixelAt (90, 40), juce::Colours::white);  // the gain line at -3 dB
    EXPECT_EQ (image.getPixelAt (270, 0), juce::Colours::white);  // and at 0 dB on the right
    visualiser.getParentComponent()->removeChildComponent (&visualiser);
}
