/*
 * Rebuilds the decoder's audio path behind a C interface. The constructor builds, per ambisonic
 * channel, two chains of all-pass sections, a one-sample delay and three convolutions, loads the
 * filters into them and sizes the work buffers. process copies the four input channels into two
 * work buffers, picks a method, and writes a stereo pair back into the caller's own channels. The
 * extern "C" functions create, drive and delete one instance; process must never get more samples
 * than the block size given at creation, because every work buffer is sized to it.
 */
#include "ReferenceDecoder.h"

#include "decoder/DecodingSteps.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// The processor's prepareToPlay and processChunk of that time, trimmed to the
// decoding: the same objects, in the same order, with the same calls.
struct LumoReferenceDecoder
{
    static constexpr int numAmbiChannels = 4;
    using Allpass = juce::dsp::IIR::Filter<float>;

    LumoReferenceDecoder (double sampleRate, int maximumBlockSize, const LumoReferenceDecoderFilters& filters)
    {
        // Coefficients (b0, b1, b2, a0, a1, a2) give H(z) = (c − z⁻²)/(1 − c·z⁻²), which keeps a
        // gain of 1 at every frequency and changes only the phase.
        const auto allpassSection = [] (float c) { return new juce::dsp::IIR::Coefficients<float> (c, 0.0f, -1.0f, 1.0f, 0.0f, -c); };
        for (int ch = 0; ch < numAmbiChannels; ++ch)
        {
            for (int s = 0; s < DecodingSteps::numAllpassSections; ++s)
            {
                allpassChainA[(size_t) ch][(size_t) s].coefficients = allpassSection (DecodingSteps::allpassChainA[s]);
                allpassChainA[(size_t) ch][(size_t) s].reset();
                allpassChainB[(size_t) ch][(size_t) s].coefficients = allpassSection (DecodingSteps::allpassChainB[s]);
                allpassChainB[(size_t) ch][(size_t) s].reset();
            }
            // b1 = 1 and a0 = 1 give y[n] = x[n−1], a delay of exactly one sample.
            unitDelay[(size_t) ch].coefficients = new juce::dsp::IIR::Coefficients<float> (0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            unitDelay[(size_t) ch].reset();
        }

        for (int k = 0; k < numAmbiChannels; ++k)
        {
            // Every convolution shares convolutionLoader, the queue that loads their impulse
            // responses.
            uhjDelayConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
            uhjPhaseConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
            binauralConvolutions.add (new juce::dsp::Convolution (convolutionLoader));
        }

        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, 1 };
        // Each call builds a new one-channel buffer of uhjLength samples. loadImpulseResponse
        // takes the buffer by move, so each of the eight UHJ convolutions needs its own copy.
        const auto kernel = [&filters] (const float* samples)
        {
            juce::AudioBuffer<float> buffer (1, filters.uhjLength);
            buffer.copyFrom (0, 0, samples, filters.uhjLength);
            return buffer;
        };

        for (int k = 0; k < numAmbiChannels; ++k)
        {
            uhjDelayConvolutions.getUnchecked (k)->loadImpulseResponse (kernel (filters.uhjDelay), sampleRate, juce::dsp::Convolution::Stereo::no,
                                                                       juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
            uhjPhaseConvolutions.getUnchecked (k)->loadImpulseResponse (kernel (filters.uhjPhase), sampleRate, juce::dsp::Convolution::Stereo::no,
                                                                       juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
            uhjDelayConvolutions.getUnchecked (k)->prepare (spec);
            uhjPhaseConvolutions.getUnchecked (k)->prepare (spec);
        }

        // Only the first min(numHrtf, 4) binaural convolutions get a filter. Any filters beyond
        // four are ignored.
        for (int i = 0; i < juce::jmin (filters.numHrtf, numAmbiChannels); ++i)
        {
            juce::AudioBuffer<float> filter (1, filters.hrtfLength);
            // The filter data is copied here and in kernel, so the caller's filter arrays only
            // need to last as long as the constructor call.
            filter.copyFrom (0, 0, filters.hrtf[i], filters.hrtfLength);
            binauralConvolutions.getUnchecked (i)->loadImpulseResponse (std::move (filter), sampleRate, juce::dsp::Convolution::Stereo::no,
                                                                       juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        }
        for (auto* convolution : binauralConvolutions)
            convolution->prepare (spec);

        for (auto* buffer : { &ambiBuffer, &ambiBufferCopy, &inPhaseBuffer, &quadratureBuffer })
            buffer->setSize (numAmbiChannels, maximumBlockSize);

        // Clears the history of every convolution so that the first block starts from silence.
        for (auto* convolutions : { &binauralConvolutions, &uhjDelayConvolutions, &uhjPhaseConvolutions })
            for (auto* convolution : *convolutions)
                convolution->reset();
    }

    void process (int method, float* const* channels, int n)
    {
        juce::ScopedNoDenormals noDenormals;
        // This wraps the caller's pointers without copying them, so everything written to buffer
        // goes straight out as the result.
        juce::AudioBuffer<float> buffer (channels, numAmbiChannels, n);

        for (int ch = 0; ch < numAmbiChannels; ++ch)
            DecodingSteps::copyFinite (ambiBuffer.getWritePointer (ch), buffer.getReadPointer (ch), n);

        // Two copies of the input are needed because the in-phase and quadrature paths each filter
        // their own buffer in place.
        ambiBufferCopy.clear();
        for (int ch = 0; ch < numAmbiChannels; ++ch)
            DecodingSteps::copyFinite (ambiBufferCopy.getWritePointer (ch), buffer.getReadPointer (ch), n);

        // The methods below add into buffer, so it must start at zero. Channels 2 and 3 stay
        // silent, and an unknown method leaves all four channels silent.
        buffer.clear();

        switch (method)
        {
            case 0:
                // Left = 0.5·(ch0 + ch1) and right = 0.5·(ch0 − ch1). For example, ch0 = 1 and ch1
                // = 0.2 give 0.6 and 0.4.
                buffer.addFrom (0, 0, ambiBuffer, 0, 0, n, 0.5f);
                buffer.addFrom (1, 0, ambiBuffer, 0, 0, n, 0.5f);
                buffer.addFrom (0, 0, ambiBuffer, 1, 0, n, 0.5f);
                buffer.addFrom (1, 0, ambiBuffer, 1, 0, n, -0.5f);
                break;
            case 1: decodeUhjIir (buffer, n); break;
            case 2: decodeUhjFir (buffer, n); break;
            case 3: decodeBinaural (buffer, n); break;
            default: break;
        }
    }

    void decodeUhjIir (juce::AudioBuffer<float>& buffer, int n)
    {
        inPhaseBuffer.clear();
        quadratureBuffer.clear();

        juce::dsp::AudioBlock<float> direct (ambiBuffer), copy (ambiBufferCopy);
        // Channel 2 is never read by the UHJ mix, so it is skipped.
        for (int ch : { 0, 1, 3 })
        {
            auto block = direct.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            const juce::dsp::ProcessContextReplacing<float> context (block);
            for (auto& section : allpassChainA[(size_t) ch])
                section.process (context);
            // The delay is applied only on the chain-A side; the chain-B side gets no delay.
            unitDelay[(size_t) ch].process (context);
            inPhaseBuffer.copyFrom (ch, 0, ambiBuffer, ch, 0, n);

            // The mix reads quadrature only from channels 0 and 3, so channel 1 needs only the
            // in-phase path.
            if (ch == 1)
                continue;

            auto quadrature = copy.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            const juce::dsp::ProcessContextReplacing<float> quadratureContext (quadrature);
            for (auto& section : allpassChainB[(size_t) ch])
                section.process (quadratureContext);
            quadratureBuffer.copyFrom (ch, 0, ambiBufferCopy, ch, 0, n);
        }

        mixUhj (buffer, n);
    }

    void decodeUhjFir (juce::AudioBuffer<float>& buffer, int n)
    {
        juce::dsp::AudioBlock<float> direct (ambiBuffer), copy (ambiBufferCopy);
        for (int ch : { 0, 1, 3 })
        {
            auto block = direct.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            // This has the same structure as the IIR path, with the delay convolution in place of
            // chain A plus the unit delay, and the phase convolution in place of chain B.
            uhjDelayConvolutions.getUnchecked (ch)->process (juce::dsp::ProcessContextReplacing<float> (block));
            inPhaseBuffer.copyFrom (ch, 0, ambiBuffer, ch, 0, n);

            if (ch == 1)
                continue;

            auto quadrature = copy.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            uhjPhaseConvolutions.getUnchecked (ch)->process (juce::dsp::ProcessContextReplacing<float> (quadrature));
            quadratureBuffer.copyFrom (ch, 0, ambiBufferCopy, ch, 0, n);
        }

        mixUhj (buffer, n);
    }

    void mixUhj (juce::AudioBuffer<float>& buffer, int n)
    {
        // DecodingSteps::mixUhj writes each output sample through its last two arguments, into
        // channels 0 and 1.
        for (int i = 0; i < n; ++i)
            DecodingSteps::mixUhj (inPhaseBuffer.getSample (0, i), inPhaseBuffer.getSample (1, i), inPhaseBuffer.getSample (3, i),
                                   quadratureBuffer.getSample (0, i), quadratureBuffer.getSample (3, i),
                                   buffer.getWritePointer (0)[i], buffer.getWritePointer (1)[i]);
    }

    void decodeBinaural (juce::AudioBuffer<float>& buffer, int n)
    {
        juce::dsp::AudioBlock<float> direct (ambiBuffer);
        for (int ch = 0; ch < numAmbiChannels; ++ch)
        {
            auto block = direct.getSingleChannelBlock ((size_t) ch).getSubBlock (0, (size_t) n);
            // Each channel is convolved with its left-ear filter and summed into the left output.
            // The right output reuses the same results with channel 1 negated.
            binauralConvolutions.getUnchecked (ch)->process (juce::dsp::ProcessContextReplacing<float> (block));
            buffer.addFrom (0, 0, ambiBuffer, ch, 0, n);
            buffer.addFrom (1, 0, ambiBuffer, ch, 0, n, ch == 1 ? -1.0f : 1.0f);
        }
    }

    // ambiBuffer and ambiBufferCopy hold the per-block input; inPhaseBuffer and quadratureBuffer
    // hold the two filtered paths until mixUhj reads them.
    juce::AudioBuffer<float> ambiBuffer, ambiBufferCopy, inPhaseBuffer, quadratureBuffer;
    std::array<std::array<Allpass, DecodingSteps::numAllpassSections>, numAmbiChannels> allpassChainA, allpassChainB;
    std::array<Allpass, numAmbiChannels> unitDelay;
    // This is declared before the convolution arrays, so it is destroyed after every convolution
    // that refers to it.
    juce::dsp::ConvolutionMessageQueue convolutionLoader;
    juce::OwnedArray<juce::dsp::Convolution> uhjDelayConvolutions, uhjPhaseConvolutions, binauralConvolutions;
};

extern "C"
{
// The caller owns the returned object and must free it with lumoReferenceDecoderDestroy. filters
// must not be null, because it is dereferenced here.
LumoReferenceDecoder* lumoReferenceDecoderCreate (double sampleRate, int maximumBlockSize, const LumoReferenceDecoderFilters* filters)
{
    return new LumoReferenceDecoder (sampleRate, maximumBlockSize, *filters);
}

void lumoReferenceDecoderProcess (LumoReferenceDecoder* decoder, int method, float* const* channels, int numSamples)
{
    decoder->process (method, channels, numSamples);
}

void lumoReferenceDecoderDestroy (LumoReferenceDecoder* decoder)
{
    delete decoder;
}
}
