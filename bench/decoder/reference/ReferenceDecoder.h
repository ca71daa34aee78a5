#pragma once

#include <memory>

// The decoder's audio path as it stood before dsp::FFT ran on FFTW and the UHJ
// IIR network ran in vector lanes: JUCE's own fallback FFT under every
// dsp::Convolution, and one dsp::IIR::Filter per all-pass section and channel.
// Kept only as the reference that the benchmark measures the processor against
// and that the tests compare its output with.
//
// The library carries a private copy of the JUCE modules it needs, built
// without FFTW, and exports nothing but these C functions: no framework type
// crosses its boundary.
#define LUMO_REFERENCE_API __attribute__ ((visibility ("default")))

extern "C"
{
struct LumoReferenceDecoder;

// The filters of one rate: one binaural filter per ambisonic channel (left
// ear, ACN order) and the two UHJ kernels.
struct LumoReferenceDecoderFilters
{
    const float* const* hrtf;
    int numHrtf;
    int hrtfLength;
    const float* uhjDelay;
    const float* uhjPhase;
    int uhjLength;
};

// Prepared as the processor prepares at that rate and largest block size.
LUMO_REFERENCE_API LumoReferenceDecoder* lumoReferenceDecoderCreate (double sampleRate, int maximumBlockSize, const LumoReferenceDecoderFilters* filters);

// Decodes four channels in place by a method (0 cardioid pair, 1 UHJ IIR, 2 UHJ
// FIR, 3 binaural) at 0 dB: the pair in channels 0 and 1, channels 2 and 3
// silent. At most the prepared number of samples.
LUMO_REFERENCE_API void lumoReferenceDecoderProcess (LumoReferenceDecoder* decoder, int method, float* const* channels, int numSamples);

LUMO_REFERENCE_API void lumoReferenceDecoderDestroy (LumoReferenceDecoder* decoder);
}

class ReferenceDecoder
{
public:
    ReferenceDecoder (double sampleRate, int maximumBlockSize, const LumoReferenceDecoderFilters& filters)
        : decoder (lumoReferenceDecoderCreate (sampleRate, maximumBlockSize, &filters)) {}

    void process (int method, float* const* channels, int numSamples)
    {
        lumoReferenceDecoderProcess (decoder.get(), method, channels, numSamples);
    }

private:
    struct Destroy
    {
        void operator() (LumoReferenceDecoder* d) const { lumoReferenceDecoderDestroy (d); }
    };
    std::unique_ptr<LumoReferenceDecoder, Destroy> decoder;
};
