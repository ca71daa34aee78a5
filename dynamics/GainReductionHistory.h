#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>
#include <vector>

// The columns behind the scrolling gain-reduction view: per column the peak of
// the input, the peak of the output and the smallest gain over samplesPerBin
// samples, in a ring of numBins + extraColumns columns. The audio thread
// writes it, the message thread sizes and reads it.
//
// Hand-over: one spin lock that the audio thread only ever tries. A block
// whose try fails (the message thread is swapping in a new ring or copying
// the columns) is left out of the history; the audio thread never waits.
// Memory is allocated on the message thread only, outside the lock.
class GainReductionHistory
{
public:
    GainReductionHistory();

    // Any thread but the audio thread, while the host does not process: the
    // rate and time span for the next setNumBins; clears every column.
    void prepare (double sampleRate, double timeSpan);

    // Message thread: one column per pixel of a view numBins wide. Restarts
    // the history; numBins 0 writes no columns.
    void setNumBins (int numBins);

    // The audio thread's access for one block, empty when the message thread
    // holds the history at that moment.
    class Writer
    {
    public:
        explicit operator bool() const noexcept { return history != nullptr; }

        // Per sample of a block: the absolute input and output samples of
        // channel 0 (finite) and the smoothed gain change without make-up in
        // dB. A column keeps the largest samples and the smallest gain, which
        // is stored linear.
        void pushSamples (const float* inputAbs, const float* outputAbs, const float* gainDb, int numSamples) noexcept;

        Writer (Writer&& other) noexcept;
        Writer& operator= (Writer&&) = delete;
        ~Writer();

    private:
        friend class GainReductionHistory;
        explicit Writer (GainReductionHistory* owner) noexcept : history (owner) {}
        GainReductionHistory* history;
    };

    Writer startWriting() noexcept;

    // Message thread: the numBins newest complete columns, oldest first, into
    // the three arrays (numBins entries each). False, with nothing copied,
    // when the audio thread holds the history at that moment.
    bool copyColumns (float* inputPeaks, float* outputPeaks, float* gains) const;

    int getNumBins() const noexcept { return numBins; }
    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    int getRingLength() const noexcept { return ringLength; }
    int getWriteIndex() const noexcept { return writeIndex.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

    // Columns beyond the shown ones: the column being written stays outside
    // the shown stretch.
    static constexpr int extraColumns = 10;

private:
    void clearColumns() noexcept;
    void closeColumn() noexcept;

    mutable juce::SpinLock lock;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> timeSpan { 8.0 };

    // Guarded by lock.
    int numBins = 0;
    int samplesPerBin = 0;
    int ringLength = extraColumns;
    std::vector<float> ring; // rows of ringLength: input peaks, output peaks, gains
    int sampleCounter = 0;
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    float minGainDb = std::numeric_limits<float>::max();
    std::atomic<int> writeIndex { 0 };

    JUCE_DECLARE_NON_COPYABLE (GainReductionHistory)
};
