#pragma once

#include "BufferSizing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

// The delay line of one tap: a multichannel circular buffer that delays every
// ambisonic channel by the same whole number of samples, feeds the delayed
// signal back into itself and puts it out at the tap's level. A new delay
// takes effect at the next block as a jump of the read position.
//
// Per channel: d[t] = x[t - D] + fb * d[t - D], output = dryGain * x[t] + wetGain * g * d[t].
// The feedback path carries the delayed signal before the output level.
//
// One thread at a time: the owner's audio thread, or any while the owner does
// not process. The setters only store; they act from the next process.
template <typename T>
class Hollet
{
public:
    Hollet() = default;

    // Not while processing: the longest delay the line must hold beyond one
    // block, from the next prepare on; none unless set.
    void setMaximumDelayMs (float ms) { maximumDelayMs = ms; }

    // Not while processing: storage for spec.numChannels channels of one block
    // of spec.maximumBlockSize plus the longest delay (rounded up to whole
    // samples), emptied. The delay last set is applied again, limited to the
    // new length.
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        const auto longest = maximumDelayMs > 0.0f && sampleRate > 0.0
                                 ? (int) std::ceil ((double) maximumDelayMs * sampleRate * 0.001)
                                 : 0;
        setSizeAndWriteZeros (buffer, (int) spec.numChannels, (int) spec.maximumBlockSize + longest);
        reset();
        setDelayMs (delayMs);
    }

    // Not while processing: storage of numSamples per channel (plus the
    // longest delay, when one is set), as prepare above.
    void prepare (double newSampleRate, int numChannels, int numSamples)
    {
        prepare (juce::dsp::ProcessSpec { newSampleRate, (juce::uint32) juce::jmax (0, numSamples),
                                          (juce::uint32) juce::jmax (0, numChannels) });
    }

    // Whole samples, truncated; held inside the line (0 to length - 1) whatever
    // the value, so that the read position never leaves the buffer.
    void setDelayMs (float ms)
    {
        delayMs = ms;
        const auto samples = (double) ms * sampleRate / 1000.0;
        const auto longest = (double) juce::jmax (0, buffer.getNumSamples() - 1);
        delaySamples = samples > 0.0 ? (int) juce::jmin (samples, longest) : 0; // NaN gives 0 too
        readIndex = wrapped (writeIndex - delaySamples);
    }

    void setGainDb (float dB) { gainDb = dB; }
    void setFeedbackDb (float dB) { feedbackDb = dB; }
    void setDryGain (float g) { dryGain = g; }
    void setWetGain (float g) { wetGain = g; }
    void setOrder (int newOrder) { order = newOrder; }

    // Not while processing: the line emptied, the write position back at 0;
    // the size and the settings stay.
    void reset()
    {
        buffer.clear();
        writeIndex = 0;
        readIndex = 0;
    }

    // Not while processing: the same as reset.
    void clear() { reset(); }

    // Audio thread: one block, (order + 1)^2 channels of input (its sample
    // count is the block length) into the same channels of output. Other
    // output channels are not touched. Only finite values are stored, so a
    // non-finite input sample reaches the output once but never circulates in
    // the feedback path.
    void process (const juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& output)
    {
        const int length = buffer.getNumSamples();
        const int n = juce::jmin (input.getNumSamples(), output.getNumSamples());
        if (length == 0 || n <= 0)
            return;

        const auto fb = (T) (feedbackDb > -100.0f ? std::pow (10.0f, 0.05f * feedbackDb) : 0.0f);
        const auto g = (T) (gainDb > -100.0f ? std::pow (10.0f, 0.05f * gainDb) : 0.0f);
        const auto wet = (T) wetGain * g;
        const auto dry = (T) dryGain;

        const int channels = order < 0 ? 0
                                       : juce::jmin ((order + 1) * (order + 1), buffer.getNumChannels(),
                                                     input.getNumChannels(), output.getNumChannels());
        const int w0 = writeIndex;
        const int r0 = wrapped (w0 - delaySamples);

        for (int c = 0; c < channels; ++c)
        {
            const T* in = input.getReadPointer (c);
            T* out = output.getWritePointer (c);
            T* line = buffer.getWritePointer (c);
            int w = w0, r = r0;

            // Runs of samples in which neither position wraps.
            for (int s = 0; s < n;)
            {
                int run = juce::jmin (n - s, length - w);
                if (delaySamples != 0)
                    run = juce::jmin (run, length - r);

                for (int k = 0; k < run; ++k)
                {
                    const T x = in[s + k];
                    const T d = delaySamples != 0 ? line[r + k] : x;
                    const T stored = d * fb + x;
                    line[w + k] = std::isfinite (stored) ? stored : T (0);
                    // A dry factor of 0 leaves the input out entirely, NaN included.
                    out[s + k] = dry != T (0) ? x * dry + wet * d : wet * d;
                }

                s += run;
                w = w + run == length ? 0 : w + run;
                r = wrapped (w - delaySamples);
            }
        }

        writeIndex = (int) (((juce::int64) w0 + n) % length);
        readIndex = wrapped (writeIndex - delaySamples);
    }

    int getLength() const noexcept { return buffer.getNumSamples(); }
    int getDelaySamples() const noexcept { return delaySamples; }
    int getWriteIndex() const noexcept { return writeIndex; }
    int getReadIndex() const noexcept { return readIndex; }
    float getDelayMs() const noexcept { return delayMs; }
    // Read only, for tests that look at the memory prepare sized.
    const juce::AudioBuffer<T>& getStorage() const noexcept { return buffer; }

private:
    int wrapped (int index) const noexcept { return index < 0 ? index + buffer.getNumSamples() : index; }

    juce::AudioBuffer<T> buffer;
    int delaySamples = 0;
    int writeIndex = 0;
    int readIndex = 0;
    double sampleRate = 44100.0;
    float maximumDelayMs = 0.0f;
    float delayMs = 0.0f;
    float gainDb = -6.0f;
    float feedbackDb = -6.0f;
    float dryGain = 1.0f;
    float wetGain = 1.0f;
    int order = 1;

    JUCE_DECLARE_NON_COPYABLE (Hollet)
};
