#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

// The columns behind the scrolling gain-reduction view: per column the peak of
// the input, the peak of the output and the smallest gain over samplesPerBin
// samples, in a ring of numBins + extraColumns columns. The audio thread
// writes it, the message thread sizes and reads it.
//
// Hand-over: a resize swaps in a new ring under a spin lock that the audio
// thread only ever tries; a block whose try fails is left out of the history,
// and the audio thread never waits. Memory is allocated on the message thread
// only, outside the lock. Reading takes no lock: the audio thread writes a
// column's cells before it counts the column as written, and the reader
// counts the columns written while it copied. While that stays below
// extraColumns, none of the shown columns can have been touched.
class GainReductionHistory
{
public:
    GainReductionHistory();

    // Not while processing: the rate and time span for the next setNumBins;
    // clears every column.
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

        // Audio thread: per sample of a block, the absolute input and output
        // samples of channel 0 (finite) and the smoothed gain change without
        // make-up in dB. A column keeps the largest samples and the smallest
        // gain, which is stored linear.
        void pushSamples (const float* inputAbs, const float* outputAbs, const float* gainDb, int numSamples) noexcept;

        Writer (Writer&& other) noexcept;
        Writer& operator= (Writer&&) = delete;
        ~Writer();

    private:
        friend class GainReductionHistory;
        explicit Writer (GainReductionHistory* owner) noexcept : history (owner) {}
        GainReductionHistory* history;
    };

    // Audio thread: once per block, never waiting.
    Writer startWriting() noexcept;

    // Message thread (the one that sizes it): the numBins newest complete
    // columns, oldest first, into the three arrays (numBins entries each),
    // without holding up the audio thread. False, with the arrays' contents
    // undefined, only when an audio thread running far faster than real time
    // (or a prepare) overtook every try.
    bool copyColumns (float* inputPeaks, float* outputPeaks, float* gains) const;

    int getNumBins() const noexcept { return numBins; }
    int getSamplesPerBin() const noexcept { return samplesPerBin; }
    int getRingLength() const noexcept { return ringLength; }
    int getWriteIndex() const noexcept;
    double getSampleRate() const noexcept { return sampleRate.load(); }

    // Columns beyond the shown ones: the column being written stays outside
    // the shown stretch.
    static constexpr int extraColumns = 10;

private:
    using Cells = std::unique_ptr<std::atomic<float>[]>;
    static Cells emptyRing (int ringLength);

    void clearColumns() noexcept;
    void closeColumn() noexcept;

    mutable juce::SpinLock lock;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> timeSpan { 8.0 };

    // Written under lock, on the message thread; the reader is that thread too.
    int numBins = 0;
    int ringLength = extraColumns;
    Cells ring; // rows of ringLength: input peaks, output peaks, gains

    // Guarded by lock.
    int samplesPerBin = 0;
    int sampleCounter = 0;
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    float minGainDb = std::numeric_limits<float>::max();

    // Columns written since the last resize or prepare; the next column
    // written is this modulo ringLength. A prepare marks its clearing with
    // clearingColumns, so that a copy meanwhile is tried again.
    std::atomic<std::uint64_t> columnsWritten { 0 };
    static constexpr std::uint64_t clearingColumns = std::numeric_limits<std::uint64_t>::max();

    JUCE_DECLARE_NON_COPYABLE (GainReductionHistory)
};
