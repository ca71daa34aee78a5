/*
 * Keeps a ring of per-column peaks and smallest gains that the audio thread fills and the message
 * thread sizes and copies. The audio thread gets a Writer from startWriting, which holds the spin
 * lock from a successful try until the Writer is destroyed. Its pushSamples folds samples into
 * running peaks, and closeColumn stores them as a column and then raises columnsWritten. prepare
 * and setNumBins take the same lock to clear or swap the ring, so a block that arrives meanwhile
 * is skipped rather than waited on. copyColumns takes no lock: it compares the count before and
 * after its copy.
 */
#include "GainReductionHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Columns of a fresh history: no signal, no gain change.
GainReductionHistory::Cells GainReductionHistory::emptyRing (int ringLength)
{
    // The rows are input peaks, output peaks and gains, so any index below 2 * ringLength is a
    // peak; with ringLength 10, cells 0 to 19 start at 0 and cells 20 to 29 start at 1.
    Cells cells (new std::atomic<float>[(size_t) ringLength * 3]);
    for (int i = 0; i < ringLength * 3; ++i)
        cells[(size_t) i].store (i < 2 * ringLength ? 0.0f : 1.0f, std::memory_order_relaxed);
    return cells;
}

// Starts with extraColumns columns and numBins 0, the header's defaults, so getWriteIndex and
// copyColumns have a ring before any setNumBins.
GainReductionHistory::GainReductionHistory() : ring (emptyRing (extraColumns)) {}

void GainReductionHistory::prepare (double newSampleRate, double newTimeSpan)
{
    const juce::SpinLock::ScopedLockType hold (lock);
    sampleRate = newSampleRate;
    timeSpan = newTimeSpan;
    sampleCounter = 0;
    // Marking before clearing lets copyColumns tell a copy that overlapped the clearing from one
    // that did not; the later store of 0 also fails its after >= before test for a copy that began
    // at a higher count.
    columnsWritten.store (clearingColumns);
    std::atomic_thread_fence (std::memory_order_release); // a reader that sees a cleared cell sees the mark
    clearColumns();
    columnsWritten.store (0, std::memory_order_release);
}

void GainReductionHistory::setNumBins (int newNumBins)
{
    newNumBins = juce::jmax (0, newNumBins);
    const auto exact = newNumBins > 0 ? sampleRate.load() * timeSpan.load() / newNumBins : 0.0;
    // Samples per column, rounded: 44100 Hz times 8 s over 400 bins gives 882. Zero bins, a
    // quotient that rounds to 0, or one of 1e9 or more all give 0, and then pushSamples keeps
    // peaks but never closes a column.
    const auto newSamplesPerBin = exact > 0.0 && exact < 1.0e9 ? juce::roundToInt (exact) : 0;

    // Built here and swapped in under the lock; the old ring is freed after it.
    auto fresh = emptyRing (newNumBins + extraColumns);
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        // After the swap, fresh holds the old ring and is destroyed at the end of the function,
        // after the lock is released, so no free happens while the audio thread's try could fail.
        ring.swap (fresh);
        numBins = newNumBins;
        ringLength = newNumBins + extraColumns;
        samplesPerBin = newSamplesPerBin;
        sampleCounter = 0;
        columnsWritten.store (0);
        peakIn = 0.0f;
        peakOut = 0.0f;
        minGainDb = std::numeric_limits<float>::max();
    }
}

void GainReductionHistory::clearColumns() noexcept
{
    for (int i = 0; i < ringLength * 3; ++i)
        ring[(size_t) i].store (i < 2 * ringLength ? 0.0f : 1.0f, std::memory_order_relaxed);
}

int GainReductionHistory::getWriteIndex() const noexcept
{
    return (int) (columnsWritten.load() % (std::uint64_t) ringLength);
}

GainReductionHistory::Writer GainReductionHistory::startWriting() noexcept
{
    // A failed try gives an empty Writer, and pushSamples dereferences its pointer unchecked, so
    // callers test it with operator bool first.
    return Writer (lock.tryEnter() ? this : nullptr);
}

// Emptying the source leaves exactly one Writer that exits the lock when destroyed.
GainReductionHistory::Writer::Writer (Writer&& other) noexcept : history (std::exchange (other.history, nullptr)) {}

GainReductionHistory::Writer::~Writer()
{
    if (history != nullptr)
        history->lock.exit();
}

void GainReductionHistory::Writer::pushSamples (const float* inputAbs, const float* outputAbs, const float* gainDb,
                                                int numSamples) noexcept
{
    auto& h = *history;
    for (int i = 0; i < numSamples;)
    {
        // Each pass stops at the end of the current column: with samplesPerBin 882, sampleCounter
        // 800 and a block of 512, the first pass takes 82 samples and closes the column, and the
        // second takes the other 430, leaving sampleCounter at 430.
        const auto take = h.samplesPerBin > 0 ? juce::jmin (numSamples - i, h.samplesPerBin - h.sampleCounter) : numSamples - i;
        h.peakIn = juce::jmax (h.peakIn, juce::FloatVectorOperations::findMaximum (inputAbs + i, take));
        h.peakOut = juce::jmax (h.peakOut, juce::FloatVectorOperations::findMaximum (outputAbs + i, take));
        h.minGainDb = juce::jmin (h.minGainDb, juce::FloatVectorOperations::findMinimum (gainDb + i, take));
        i += take;

        // With no column size the whole block was taken in one pass; the peaks accumulate but no
        // column is closed.
        if (h.samplesPerBin == 0)
            return;

        h.sampleCounter += take;
        if (h.sampleCounter >= h.samplesPerBin)
            h.closeColumn();
    }
}

void GainReductionHistory::closeColumn() noexcept
{
    const auto written = columnsWritten.load (std::memory_order_relaxed);
    const auto w = (size_t) (written % (std::uint64_t) ringLength);
    const auto length = (size_t) ringLength;

    // A reader that sees one of these cells sees the count before them.
    std::atomic_thread_fence (std::memory_order_release);
    ring[w].store (peakIn, std::memory_order_relaxed);
    ring[length + w].store (peakOut, std::memory_order_relaxed);
    // The smallest gain is stored linear; juce::Decibels::decibelsToGain gives 0 at or below its
    // default floor of -100 dB.
    ring[2 * length + w].store (juce::Decibels::decibelsToGain (minGainDb), std::memory_order_relaxed);

    sampleCounter = 0;
    peakIn = 0.0f;
    peakOut = 0.0f;
    // Resetting to the float maximum lets the next column's first findMinimum replace it whatever
    // its value.
    minGainDb = std::numeric_limits<float>::max();

    // The cells before the count: a reader that sees the count sees them.
    columnsWritten.store (written + 1, std::memory_order_release);
}

bool GainReductionHistory::copyColumns (float* inputPeaks, float* outputPeaks, float* gains) const
{
    const auto length = (size_t) ringLength;
    // numBins, ringLength and ring are read without the lock because the header has only this
    // thread change them; only the count is shared with the audio thread.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto before = columnsWritten.load (std::memory_order_acquire);
        // A prepare in progress uses up one of the four tries.
        if (before == clearingColumns)
            continue;

        // The numBins columns that end just before the next one to be written.
        auto column = (size_t) ((before + length - (std::uint64_t) numBins) % length);
        for (int j = 0; j < numBins; ++j)
        {
            inputPeaks[j] = ring[column].load (std::memory_order_relaxed);
            outputPeaks[j] = ring[length + column].load (std::memory_order_relaxed);
            gains[j] = ring[2 * length + column].load (std::memory_order_relaxed);
            if (++column == length)
                column = 0;
        }

        // The copy before the second count: columns written meanwhile are counted.
        std::atomic_thread_fence (std::memory_order_acquire);
        const auto after = columnsWritten.load (std::memory_order_relaxed);
        // Fewer than extraColumns new columns means, as traced above, none landed in the copied
        // stretch; a smaller count means a prepare restarted it meanwhile.
        if (after != clearingColumns && after >= before && after - before < (std::uint64_t) extraColumns)
            return true;
    }
    return false;
}
