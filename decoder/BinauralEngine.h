#pragma once

#include "QuickHull.h"

#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <memory>
#include <vector>

struct MYSOFA_EASY;

// One source slot of the engine: a direction and the HRIR pair interpolated for it.
struct hrtfContainer
{
    float azimuth = 0.0f;   // radians, counter-clockwise from the front (positive to the left)
    float elevation = 0.0f; // radians, positive upward
    std::vector<float> currentL, currentR;   // the pair, filterLength samples each
    std::vector<float> previousL, previousR; // the pair before the last update
    bool updated = false;
};

// Opens a SOFA file of head-related impulse responses at a chosen rate,
// triangulates the measured directions and interpolates, for each source slot,
// an HRIR pair from the magnitude and unwrapped phase spectra of the three
// measurements around the slot's direction. Used off the audio thread only.
class BinauralEngine
{
public:
    static constexpr int numSources = 64;

    // Files beyond these bounds are refused rather than allocated for.
    static constexpr int maxFilterLength = 1 << 16;
    static constexpr unsigned maxMeasurements = 100000;
    static constexpr std::size_t maxSpectrumValues = std::size_t (1) << 25; // measurements x transform size

    // Rates a file may declare. Resampling from far outside them takes
    // libmysofa unboundedly long (and cannot be interrupted), so such files
    // are refused before it starts, with sofaError set to this.
    static constexpr double minFileSampleRate = 8000.0;
    static constexpr double maxFileSampleRate = 384000.0;
    static constexpr int unsupportedSampleRateError = 20000;

    BinauralEngine();
    ~BinauralEngine();

    // Opens the file (a null or empty path, or one that names no regular
    // file, opens nothing and leaves sofaLoaded as it was) at sampleRate and
    // builds the tables and every slot. sofaLoaded tells whether it worked; a
    // file that libmysofa reads but that is not a usable set (not two
    // receivers, sizes that do not match, values that are not finite, a source
    // at the centre) counts as refused.
    void initialiseEngine (const char* sofaFilePath);

    // Recomputes a slot's pair for its current direction.
    void updateHRTF (int slot);

    // Clears sofaLoaded and closes the file.
    void closeSofaFile();

    // The inverse of a 3 x 3 matrix, or the zero matrix when it is singular.
    static std::vector<std::vector<float>> inverseMatrix (const float m[3][3]);

    // Polled during the long steps of initialiseEngine; true abandons the opening.
    std::function<bool()> shouldStop;

    double sampleRate = 44100.0;
    int blockSize = 1024;
    MYSOFA_EASY* sofaHandle = nullptr;
    bool sofaLoaded = false;
    int filterLength = 0;
    int sofaError = -1;
    double fileSampleRate = 0.0; // the rate the last file opened declares; 0 before it is read
    int fftSize = 0;
    int fftBufferSize = 0;
    std::unique_ptr<juce::dsp::FFT> forwardFFT, inverseFFT;
    std::vector<quickhull::Vector3<double>> directions;
    std::vector<std::size_t> triangles;
    std::vector<std::vector<std::vector<float>>> inverseMatrices;
    std::vector<std::vector<float>> magnitudesL, magnitudesR, phasesL, phasesR;
    std::vector<float> spectrumL, spectrumR;
    std::vector<float> interpMagnitudeL, interpMagnitudeR, interpPhaseL, interpPhaseR;
    std::vector<hrtfContainer> sources;

private:
    struct Weights
    {
        std::size_t vertex[3] {};
        float gain[3] {};
    };

    bool buildTables();
    bool stopRequested() const { return shouldStop != nullptr && shouldStop(); }
    Weights weightsFor (float x, float y, float z) const;
    void interpolate (const Weights& w,
                      const std::vector<std::vector<float>>& magnitudes,
                      const std::vector<std::vector<float>>& phases,
                      std::vector<float>& spectrum,
                      std::vector<float>& response);

    std::vector<bool> degenerate; // triangles whose directions lie in one plane through the centre
    bool tablesReady = false;

    JUCE_DECLARE_NON_COPYABLE (BinauralEngine)
};
