#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// Captures one signal in blocks of 1024 samples on the audio thread and
// turns the latest block, on the message thread, into a smoothed magnitude
// spectrum in dB (1024 bins; a unit sine centred on a bin reads 0 dB).
//
// A captured block changes hands through frameReady: the audio thread writes
// the frame only while the flag is clear and sets it when the frame is
// complete; the message thread reads the frame only while the flag is set and
// clears it when done. A clear is only requested: the audio thread honours it
// at the next block it completes, and the message thread drops frames
// captured before the request and restarts its smoothing from -100 dB. So no
// thread ever writes what the other may be reading.
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr float floorDb = -100.0f;
    // The level of a unit sine centred on a bin, after the doubling.
    static constexpr float fullScaleDb = 60.205997f;

    SpectrumAnalyser();

    // Audio thread: appends one sample, or a run of them. Allocates nothing.
    void pushSample (float x) noexcept;
    void process (const float* samples, int numSamples) noexcept;

    // Message thread: when a frame is ready, analyses it, copies the 1024 dB
    // values into destination, releases the frame and returns true; else
    // returns false and leaves destination alone.
    bool takeFrame (float* destination) noexcept;
    // Any thread.
    bool isFrameReady() const noexcept { return frameReady.load (std::memory_order_acquire); }
    // Message thread: analyses the waiting frame into spectrumDb; call only
    // while isFrameReady().
    void drawNextFrameOfSpectrum() noexcept;
    // Message thread.
    const std::array<float, fftSize>& getSpectrumDb() const noexcept { return spectrumDb; }

    // Any thread: the rate of the captured signal (the smoothing follows) and
    // a reset. Allocates nothing: the transform and the buffers are made with
    // the analyser.
    void prepare (const juce::dsp::ProcessSpec& spec);
    void prepare (double rate);
    // Any thread: asks for a clear, which each thread honours on its side
    // (see above); the spectrum shown keeps its values until a new frame.
    void reset() noexcept;
    // Any thread.
    void setTimeConstant (float seconds);

    // Any thread.
    float getSmoothing() const noexcept { return smoothing.load(); }
    float getTimeConstant() const noexcept { return timeConstant.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

private:
    void updateSmoothing();
    void completeBlock() noexcept;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris, true };

    // Audio thread.
    std::array<float, fftSize> sampleFifo {};
    int fifoPosition = 0;
    juce::uint32 audioGeneration = 0;

    // The frame: the audio thread's while frameReady is clear, the message thread's while it is set.
    std::array<float, 2 * fftSize> fftBuffer {};
    juce::uint32 frameGeneration = 0;
    std::atomic<bool> frameReady { false };

    // Message thread.
    std::array<float, fftSize> spectrumDb {};
    std::array<float, fftSize> previousDb {};
    juce::uint32 drawnGeneration = 0;

    // Bumped by every clear request.
    std::atomic<juce::uint32> clearGeneration { 0 };

    std::atomic<float> smoothing { 0.045378f };
    std::atomic<float> timeConstant { 0.5f };
    std::atomic<double> sampleRate { 44100.0 };

    JUCE_DECLARE_NON_COPYABLE (SpectrumAnalyser)
};
