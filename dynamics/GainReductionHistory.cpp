#include "GainReductionHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
// Columns of a fresh history: no signal, no gain change.
std::vector<float> emptyRing (int ringLength)
{
    std::vector<float> ring ((size_t) ringLength * 3, 0.0f);
    std::fill (ring.begin() + 2 * ringLength, ring.end(), 1.0f);
    return ring;
}
} // namespace

GainReductionHistory::GainReductionHistory() : ring (emptyRing (extraColumns)) {}

void GainReductionHistory::prepare (double newSampleRate, double newTimeSpan)
{
    const juce::SpinLock::ScopedLockType hold (lock);
    sampleRate = newSampleRate;
    timeSpan = newTimeSpan;
    sampleCounter = 0;
    writeIndex = 0;
    clearColumns();
}

void GainReductionHistory::setNumBins (int newNumBins)
{
    newNumBins = juce::jmax (0, newNumBins);
    const auto exact = newNumBins > 0 ? sampleRate.load() * timeSpan.load() / newNumBins : 0.0;
    const auto newSamplesPerBin = exact > 0.0 && exact < 1.0e9 ? juce::roundToInt (exact) : 0;

    // Built here and swapped in under the lock; the old ring is freed after it.
    auto fresh = emptyRing (newNumBins + extraColumns);
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        ring.swap (fresh);
        numBins = newNumBins;
        ringLength = newNumBins + extraColumns;
        samplesPerBin = newSamplesPerBin;
        sampleCounter = 0;
        writeIndex = 0;
        peakIn = 0.0f;
        peakOut = 0.0f;
        minGainDb = std::numeric_limits<float>::max();
    }
}

void GainReductionHistory::clearColumns() noexcept
{
    std::fill (ring.begin(), ring.begin() + 2 * ringLength, 0.0f);
    std::fill (ring.begin() + 2 * ringLength, ring.end(), 1.0f);
}

GainReductionHistory::Writer GainReductionHistory::startWriting() noexcept
{
    return Writer (lock.tryEnter() ? this : nullptr);
}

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
        const auto take = h.samplesPerBin > 0 ? juce::jmin (numSamples - i, h.samplesPerBin - h.sampleCounter) : numSamples - i;
        h.peakIn = juce::jmax (h.peakIn, juce::FloatVectorOperations::findMaximum (inputAbs + i, take));
        h.peakOut = juce::jmax (h.peakOut, juce::FloatVectorOperations::findMaximum (outputAbs + i, take));
        h.minGainDb = juce::jmin (h.minGainDb, juce::FloatVectorOperations::findMinimum (gainDb + i, take));
        i += take;

        if (h.samplesPerBin == 0)
            return;

        h.sampleCounter += take;
        if (h.sampleCounter >= h.samplesPerBin)
            h.closeColumn();
    }
}

void GainReductionHistory::closeColumn() noexcept
{
    const auto w = writeIndex.load (std::memory_order_relaxed);
    ring[(size_t) w] = peakIn;
    ring[(size_t) (ringLength + w)] = peakOut;
    ring[(size_t) (2 * ringLength + w)] = juce::Decibels::decibelsToGain (minGainDb);

    sampleCounter = 0;
    peakIn = 0.0f;
    peakOut = 0.0f;
    minGainDb = std::numeric_limits<float>::max();
    writeIndex.store (w + 1 == ringLength ? 0 : w + 1);
}

bool GainReductionHistory::copyColumns (float* inputPeaks, float* outputPeaks, float* gains) const
{
    const juce::SpinLock::ScopedTryLockType hold (lock);
    if (! hold.isLocked())
        return false;

    auto column = writeIndex.load() - numBins;
    if (column < 0)
        column += ringLength;

    for (int j = 0; j < numBins; ++j)
    {
        inputPeaks[j] = ring[(size_t) column];
        outputPeaks[j] = ring[(size_t) (ringLength + column)];
        gains[j] = ring[(size_t) (2 * ringLength + column)];
        if (++column == ringLength)
            column = 0;
    }
    return true;
}
