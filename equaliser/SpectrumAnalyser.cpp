#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

SpectrumAnalyser::SpectrumAnalyser()
{
    spectrumDb.fill (floorDb);
    previousDb.fill (floorDb);
}

void SpectrumAnalyser::pushSample (float x) noexcept
{
    if (fifoPosition == fftSize)
    {
        completeBlock();
        fifoPosition = 0;
    }

    sampleFifo[(size_t) fifoPosition++] = x;
}

void SpectrumAnalyser::process (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        pushSample (samples[i]);
}

void SpectrumAnalyser::completeBlock() noexcept
{
    // A block that began before a clear request holds samples from before it.
    const auto generation = clearGeneration.load (std::memory_order_acquire);
    if (generation != audioGeneration)
    {
        audioGeneration = generation;
        return;
    }

    // While a frame is pending the block is dropped.
    if (frameReady.load (std::memory_order_acquire))
        return;

    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    std::copy (sampleFifo.begin(), sampleFifo.end(), fftBuffer.begin());
    frameGeneration = audioGeneration;
    frameReady.store (true, std::memory_order_release);
}

bool SpectrumAnalyser::takeFrame (float* destination) noexcept
{
    if (! isFrameReady())
        return false;

    // Captured before the last clear request: not shown.
    if (frameGeneration != clearGeneration.load (std::memory_order_acquire))
    {
        frameReady.store (false, std::memory_order_release);
        return false;
    }

    drawNextFrameOfSpectrum();
    std::copy (spectrumDb.begin(), spectrumDb.end(), destination);
    frameReady.store (false, std::memory_order_release);
    return true;
}

void SpectrumAnalyser::drawNextFrameOfSpectrum() noexcept
{
    // The first frame after a clear is smoothed against the floor.
    if (frameGeneration != drawnGeneration)
    {
        previousDb.fill (floorDb);
        drawnGeneration = frameGeneration;
    }

    window.multiplyWithWindowingTable (fftBuffer.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data());

    const auto a = smoothing.load();

    for (size_t k = 0; k < (size_t) fftSize; ++k)
    {
        const auto m = 2.0f * fftBuffer[k];
        // A non-finite frame (non-finite input) reads as the floor, so it never sticks in the smoothing.
        auto v = m > 0.0f && std::isfinite (m) ? std::max (floorDb, 20.0f * std::log10 (m)) : floorDb;
        v -= fullScaleDb;
        spectrumDb[k] = a * v + (1.0f - a) * previousDb[k];
    }

    previousDb = spectrumDb;
}

void SpectrumAnalyser::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    updateSmoothing();
    reset();
}

void SpectrumAnalyser::prepare (double rate)
{
    prepare ({ rate, 0, 1 });
}

void SpectrumAnalyser::reset() noexcept
{
    clearGeneration.fetch_add (1, std::memory_order_acq_rel);
}

void SpectrumAnalyser::setTimeConstant (float seconds)
{
    timeConstant = seconds;
    updateSmoothing();
}

void SpectrumAnalyser::updateSmoothing()
{
    smoothing = 1.0f - std::exp (-1024.0f / ((float) sampleRate.load() * timeConstant.load()));
}
