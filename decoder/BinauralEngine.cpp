#include "BinauralEngine.h"
#include "FftPlanning.h"
#include "RegularFile.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double pi = 3.141592653589793;

bool allFinite (const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (! std::isfinite (values[i]))
            return false;
    return true;
}

// The transform size the engine uses for a filter length and block size.
std::size_t transformSizeFor (std::size_t filterLength, int blockSize)
{
    return (std::size_t) 1 << (int) std::ceil (std::log2 ((double) filterLength + (double) blockSize - 1.0));
}

// A variable's dimensions as the file names them, in order ("M,R,N").
bool hasDimensions (const MYSOFA_ARRAY& array, const char* expected)
{
    for (auto* attribute = array.attributes; attribute != nullptr; attribute = attribute->next)
        if (attribute->name != nullptr && juce::String (attribute->name) == "DIMENSION_LIST")
            return attribute->value != nullptr
                   && juce::String (attribute->value).removeCharacters (" ") == juce::String (expected);
    return false;
}

// What the engine needs of a loaded file before anything is computed from it:
// impulse responses measurement by receiver by sample, a position per
// measurement, two receivers and finite values. Element counts alone would
// take responses declared in another order.
bool isUsable (const MYSOFA_HRTF& hrtf, double targetRate, int blockSize)
{
    const auto m = (std::size_t) hrtf.M, n = (std::size_t) hrtf.N;
    if (hrtf.R != 2 || hrtf.C != 3 || m < 1 || m > BinauralEngine::maxMeasurements || n < 1
        || hrtf.SourcePosition.values == nullptr || hrtf.SourcePosition.elements != m * 3
        || hrtf.DataIR.values == nullptr || hrtf.DataIR.elements != m * 2 * n
        || ! hasDimensions (hrtf.DataIR, "M,R,N")
        || ! (hasDimensions (hrtf.SourcePosition, "M,C") || hasDimensions (hrtf.SourcePosition, "I,C")))
        return false;

    // The resampled tables must fit before the resampling is paid for.
    const auto fileRate = (double) hrtf.DataSamplingRate.values[0];
    const auto resampledLength = std::ceil ((double) n * targetRate / fileRate);
    if (resampledLength > BinauralEngine::maxFilterLength
        || m * transformSizeFor ((std::size_t) resampledLength, blockSize) > BinauralEngine::maxSpectrumValues)
        return false;

    return allFinite (hrtf.SourcePosition.values, m * 3) && allFinite (hrtf.DataIR.values, m * 2 * n);
}

// libmysofa's resampling, a few measurements at a time: it resamples every
// impulse response on its own (from a cleared resampler), so the result is
// the same as in one call, but a stop request is noticed between the parts
// instead of after the whole file (seconds for a large set at 192 kHz).
int resampleInParts (MYSOFA_HRTF& hrtf, float targetRate, const std::function<bool()>& shouldStop)
{
    constexpr unsigned measurementsPerPart = 16;
    const auto fileRate = hrtf.DataSamplingRate.values[0];
    if (fileRate == targetRate)
        return MYSOFA_OK;

    const auto m = hrtf.M, r = hrtf.R, n = hrtf.N;
    float* resampled = nullptr;
    unsigned newN = 0;
    for (unsigned start = 0; start < m; start += measurementsPerPart)
    {
        if (shouldStop != nullptr && shouldStop())
        {
            std::free (resampled);
            return MYSOFA_INTERNAL_ERROR;
        }

        const auto count = juce::jmin (measurementsPerPart, m - start);
        auto partRate = fileRate;
        MYSOFA_HRTF part {};
        part.M = count;
        part.R = r;
        part.N = n;
        part.DataSamplingRate.values = &partRate;
        part.DataSamplingRate.elements = 1;
        part.DataIR.elements = count * r * n;
        part.DataIR.values = static_cast<float*> (std::malloc (sizeof (float) * part.DataIR.elements));
        if (part.DataIR.values == nullptr)
        {
            std::free (resampled);
            return MYSOFA_NO_MEMORY;
        }
        std::copy (hrtf.DataIR.values + (std::size_t) start * r * n,
                   hrtf.DataIR.values + (std::size_t) (start + count) * r * n, part.DataIR.values);

        const auto error = mysofa_resample (&part, targetRate);
        const auto partLength = part.N;
        if (error == MYSOFA_OK && resampled == nullptr)
        {
            newN = partLength;
            resampled = static_cast<float*> (std::malloc (sizeof (float) * (std::size_t) m * r * newN));
        }
        const auto usable = error == MYSOFA_OK && resampled != nullptr && partLength == newN
                            && part.DataIR.elements == count * r * newN;
        if (usable)
            std::copy (part.DataIR.values, part.DataIR.values + part.DataIR.elements,
                       resampled + (std::size_t) start * r * newN);
        std::free (part.DataIR.values);
        if (! usable)
        {
            std::free (resampled);
            return error != MYSOFA_OK ? error : MYSOFA_NO_MEMORY;
        }
    }

    std::free (hrtf.DataIR.values);
    hrtf.DataIR.values = resampled;
    hrtf.DataIR.elements = m * r * newN;
    hrtf.N = newN;
    for (unsigned i = 0; i < hrtf.DataDelay.elements; ++i)
        hrtf.DataDelay.values[i] *= targetRate / fileRate;
    hrtf.DataSamplingRate.values[0] = targetRate;
    return MYSOFA_OK;
}

// The rate a loaded file declares, or 0 when it declares none.
double declaredRate (const MYSOFA_HRTF& hrtf)
{
    if (hrtf.DataSamplingRate.values == nullptr || hrtf.DataSamplingRate.elements < 1)
        return 0.0;
    return (double) hrtf.DataSamplingRate.values[0];
}

// Opens a file as libmysofa's own opening without normalisation does (load,
// check, resample, cartesian positions), but checks the data before it is
// resampled, stops between the steps when asked, and builds no neighbour
// search: the engine has its own, and libmysofa's never returns for
// non-finite source positions.
MYSOFA_EASY* openSofa (const char* path, double sampleRate, int blockSize, const std::function<bool()>& shouldStop,
                       int& filterLength, int& error, double& fileRate)
{
    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    filterLength = 0;
    fileRate = 0.0;
    error = MYSOFA_OK;
    auto* hrtf = mysofa_load (path, &error);
    if (hrtf == nullptr)
    {
        if (error == MYSOFA_OK)
            error = MYSOFA_READ_ERROR;
        return nullptr;
    }

    const auto fail = [hrtf, &error] (int code) -> MYSOFA_EASY*
    {
        mysofa_free (hrtf);
        error = code;
        return nullptr;
    };

    if (stopRequested())
        return fail (MYSOFA_INTERNAL_ERROR);
    error = mysofa_check (hrtf);
    if (error != MYSOFA_OK)
        return fail (error);

    fileRate = declaredRate (*hrtf);
    if (! std::isfinite (fileRate) || fileRate <= 0.0)
        return fail (MYSOFA_INVALID_FORMAT);
    if (fileRate < BinauralEngine::minFileSampleRate || fileRate > BinauralEngine::maxFileSampleRate)
        return fail (BinauralEngine::unsupportedSampleRateError);
    if (! isUsable (*hrtf, sampleRate, blockSize))
        return fail (MYSOFA_INVALID_FORMAT);

    error = resampleInParts (*hrtf, (float) sampleRate, shouldStop);
    if (error != MYSOFA_OK)
        return fail (error);
    if (stopRequested())
        return fail (MYSOFA_INTERNAL_ERROR);
    mysofa_tocartesian (hrtf);

    auto* easy = static_cast<MYSOFA_EASY*> (std::calloc (1, sizeof (MYSOFA_EASY)));
    if (easy == nullptr)
        return fail (MYSOFA_NO_MEMORY);
    easy->hrtf = hrtf;
    filterLength = (int) hrtf->N;
    return easy;
}
} // namespace

BinauralEngine::BinauralEngine()
    : sources ((std::size_t) numSources)
{
}

BinauralEngine::~BinauralEngine()
{
    closeSofaFile();
}

void BinauralEngine::closeSofaFile()
{
    sofaLoaded = false;
    tablesReady = false;
    if (sofaHandle != nullptr)
        mysofa_close (sofaHandle);
    sofaHandle = nullptr;
}

void BinauralEngine::initialiseEngine (const char* sofaFilePath)
{
    sofaError = -1;
    fileSampleRate = 0.0;
    if (sofaFilePath == nullptr || *sofaFilePath == 0)
        return;

    const auto path = juce::String::fromUTF8 (sofaFilePath);
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                        : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    // libmysofa opens by path: a FIFO or a device there would block it (or
    // feed it for ever), and it takes "-" for its standard input. It is given
    // the checked descriptor's own path instead, which can only ever open that
    // regular file; unlike a private copy, this costs neither memory nor disk
    // for a large set.
    const RegularFile sofa (file);
    if (! sofa.isOpen())
        return;

    closeSofaFile();
    if (! (std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1.0e6) || blockSize < 1 || blockSize > maxFilterLength)
        return;

    int length = 0;
    int error = 0;
    sofaHandle = openSofa (sofa.openedPath().toRawUTF8(), sampleRate, blockSize, shouldStop, length, error, fileSampleRate);
    sofaError = error;
    filterLength = length;
    if (sofaHandle == nullptr)
        return;

    if (! buildTables())
    {
        closeSofaFile();
        if (sofaError == MYSOFA_OK)
            sofaError = MYSOFA_INVALID_FORMAT;
        return;
    }
    sofaLoaded = true;
}

bool BinauralEngine::buildTables()
{
    const auto* hrtf = sofaHandle->hrtf;
    if (hrtf == nullptr)
        return false;

    // libmysofa checks the file's structure; these are the sizes this engine relies on.
    const auto numMeasurements = (std::size_t) hrtf->M;
    const auto numSamples = (std::size_t) hrtf->N;
    if (hrtf->R != 2 || hrtf->C != 3 || numMeasurements < 1 || numMeasurements > maxMeasurements
        || filterLength < 1 || filterLength > maxFilterLength || numSamples != (std::size_t) filterLength
        || hrtf->SourcePosition.values == nullptr || hrtf->SourcePosition.elements != numMeasurements * 3
        || hrtf->DataIR.values == nullptr || hrtf->DataIR.elements != numMeasurements * 2 * numSamples)
        return false;

    const auto transformSize = transformSizeFor ((std::size_t) filterLength, blockSize);
    const auto fftOrder = (int) std::round (std::log2 ((double) transformSize));
    if (numMeasurements * transformSize > maxSpectrumValues)
        return false;

    const auto* positions = hrtf->SourcePosition.values;
    const auto* responses = hrtf->DataIR.values;
    if (! allFinite (positions, numMeasurements * 3) || ! allFinite (responses, numMeasurements * 2 * numSamples))
        return false;

    directions.clear();
    directions.reserve (numMeasurements);
    for (std::size_t m = 0; m < numMeasurements; ++m)
    {
        const auto x = positions[3 * m], y = positions[3 * m + 1], z = positions[3 * m + 2];
        const auto length = std::sqrt (x * x + y * y + z * z);
        if (! (length > 0.0f) || ! std::isfinite (length))
            return false; // a source at the centre has no direction
        directions.push_back ({ (double) (x / length), (double) (y / length), (double) (z / length) });
    }

    fftSize = (int) transformSize;
    fftBufferSize = 2 * fftSize;
    {
        // A measured plan would hold up a stop request for a fraction of a second.
        const ScopedQuickFftPlanning quickPlanning;
        forwardFFT = std::make_unique<juce::dsp::FFT> (fftOrder);
        inverseFFT = std::make_unique<juce::dsp::FFT> (fftOrder);
    }
    spectrumL.assign ((std::size_t) fftBufferSize, 0.0f);
    spectrumR.assign ((std::size_t) fftBufferSize, 0.0f);
    interpMagnitudeL.assign (transformSize, 0.0f);
    interpMagnitudeR.assign (transformSize, 0.0f);
    interpPhaseL.assign (transformSize, 0.0f);
    interpPhaseR.assign (transformSize, 0.0f);

    // The rows are sized a measurement at a time in the loop below, between
    // its stop checks: for a large set the tables take half a gigabyte, which
    // takes seconds to fill in one go.
    for (auto* table : { &magnitudesL, &magnitudesR, &phasesL, &phasesR })
        table->resize (numMeasurements);

    if (stopRequested())
        return false;

    quickhull::QuickHull<double> hull;
    triangles = hull.getConvexHull (directions, 0.0, shouldStop).getIndexBuffer();
    if (stopRequested())
        return false;

    inverseMatrices.clear();
    degenerate.clear();
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
    {
        float m[3][3];
        for (int row = 0; row < 3; ++row)
        {
            const auto& d = directions[triangles[t + (std::size_t) row]];
            m[row][0] = (float) d.x;
            m[row][1] = (float) d.y;
            m[row][2] = (float) d.z;
        }
        inverseMatrices.push_back (inverseMatrix (m));
        const auto& inv = inverseMatrices.back();
        bool zero = true;
        for (const auto& r : inv)
            for (auto v : r)
                zero = zero && v == 0.0f;
        degenerate.push_back (zero);
    }

    for (std::size_t m = 0; m < numMeasurements; ++m)
    {
        if (stopRequested())
            return false;

        for (int ear = 0; ear < 2; ++ear)
        {
            auto& work = ear == 0 ? spectrumL : spectrumR;
            const auto* ir = responses + (m * 2 + (std::size_t) ear) * numSamples;
            std::fill (work.begin(), work.end(), 0.0f);
            std::copy (ir, ir + numSamples, work.begin());
            forwardFFT->performRealOnlyForwardTransform (work.data());

            auto& magnitude = (ear == 0 ? magnitudesL : magnitudesR)[m];
            auto& phase = (ear == 0 ? phasesL : phasesR)[m];
            magnitude.resize (transformSize);
            phase.resize (transformSize);
            float previous = 0.0f;
            for (std::size_t k = 0; k < transformSize; ++k)
            {
                const auto re = work[2 * k], im = work[2 * k + 1];
                magnitude[k] = std::sqrt (re * re + im * im);
                const auto wrapped = std::atan2 (im, re);
                if (k == 0)
                {
                    phase[k] = wrapped;
                }
                else
                {
                    auto d = wrapped - previous;
                    if (d > pi)
                        d = (float) ((double) d - 2.0 * pi);
                    else if (d < -pi)
                        d = (float) ((double) d + 2.0 * pi);
                    phase[k] = phase[k - 1] + d;
                }
                previous = wrapped;
            }
        }
    }

    tablesReady = true;
    for (int s = 0; s < numSources; ++s)
    {
        if (stopRequested())
        {
            tablesReady = false;
            return false;
        }
        updateHRTF (s);
        sources[(std::size_t) s].updated = false;
    }
    return true;
}

std::vector<std::vector<float>> BinauralEngine::inverseMatrix (const float m[3][3])
{
    std::vector<std::vector<float>> result (3, std::vector<float> (3, 0.0f));
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])
                      + m[0][1] * (m[1][2] * m[2][0] - m[2][2] * m[1][0])
                      + m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
    if (det == 0.0f)
        return result;

    result[0][0] = (m[1][1] * m[2][2] - m[2][1] * m[1][2]) / det;
    result[0][1] = (m[2][1] * m[0][2] - m[0][1] * m[2][2]) / det;
    result[0][2] = (m[0][1] * m[1][2] - m[1][1] * m[0][2]) / det;
    result[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    result[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    result[1][2] = (m[1][0] * m[0][2] - m[0][0] * m[1][2]) / det;
    result[2][0] = (m[1][0] * m[2][1] - m[2][0] * m[1][1]) / det;
    result[2][1] = (m[2][0] * m[0][1] - m[0][0] * m[2][1]) / det;
    result[2][2] = (m[0][0] * m[1][1] - m[1][0] * m[0][1]) / det;
    return result;
}

BinauralEngine::Weights BinauralEngine::weightsFor (float x, float y, float z) const
{
    Weights w;
    const auto numTriangles = inverseMatrices.size();

    // Two passes: a triangle that holds the direction, then one that nearly does.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (std::size_t t = 0; t < numTriangles; ++t)
        {
            if (degenerate[t])
                continue;

            const auto& inv = inverseMatrices[t];
            float g[3];
            bool inside = true;
            for (int j = 0; j < 3; ++j)
            {
                g[j] = x * inv[0][(std::size_t) j] + y * inv[1][(std::size_t) j] + z * inv[2][(std::size_t) j];
                inside = inside && (pass == 0 ? g[j] >= 0.0f : (double) g[j] >= -0.01);
            }
            const auto sum = g[0] + g[1] + g[2];
            if (! inside || ! (sum > 0.0f) || ! std::isfinite (sum))
                continue;

            for (int j = 0; j < 3; ++j)
            {
                w.vertex[j] = triangles[3 * t + (std::size_t) j];
                w.gain[j] = g[j] / sum;
            }
            return w;
        }
    }

    // Outside every triangle (a set that covers part of the sphere only): the
    // nearest measurement.
    std::size_t nearest = 0;
    double best = -2.0;
    for (std::size_t m = 0; m < directions.size(); ++m)
    {
        const auto dot = directions[m].x * x + directions[m].y * y + directions[m].z * z;
        if (dot > best)
        {
            best = dot;
            nearest = m;
        }
    }
    w.vertex[0] = w.vertex[1] = w.vertex[2] = nearest;
    w.gain[0] = 1.0f;
    w.gain[1] = w.gain[2] = 0.0f;
    return w;
}

void BinauralEngine::interpolate (const Weights& w,
                                  const std::vector<std::vector<float>>& magnitudes,
                                  const std::vector<std::vector<float>>& phases,
                                  std::vector<float>& spectrum,
                                  std::vector<float>& response)
{
    // The real inverse transform reads bins 0 to N/2 only.
    const auto bins = (std::size_t) fftSize / 2 + 1;
    const auto& m0 = magnitudes[w.vertex[0]];
    const auto& m1 = magnitudes[w.vertex[1]];
    const auto& m2 = magnitudes[w.vertex[2]];
    const auto& p0 = phases[w.vertex[0]];
    const auto& p1 = phases[w.vertex[1]];
    const auto& p2 = phases[w.vertex[2]];

    std::fill (spectrum.begin(), spectrum.end(), 0.0f);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const auto magnitude = w.gain[0] * m0[k] + w.gain[1] * m1[k] + w.gain[2] * m2[k];
        const auto phase = w.gain[0] * p0[k] + w.gain[1] * p1[k] + w.gain[2] * p2[k];
        spectrum[2 * k] = magnitude * std::cos (phase);
        spectrum[2 * k + 1] = magnitude * std::sin (phase);
    }
    inverseFFT->performRealOnlyInverseTransform (spectrum.data());
    response.assign (spectrum.begin(), spectrum.begin() + filterLength);
}

void BinauralEngine::updateHRTF (int slot)
{
    if (! tablesReady || slot < 0 || slot >= numSources)
        return;

    auto& source = sources[(std::size_t) slot];
    source.previousL = source.currentL;
    source.previousR = source.currentR;

    const auto x = std::cos (source.azimuth) * std::cos (source.elevation);
    const auto y = std::sin (source.azimuth) * std::cos (source.elevation);
    const auto z = std::sin (source.elevation);
    const auto w = weightsFor (x, y, z);

    interpolate (w, magnitudesL, phasesL, spectrumL, source.currentL);
    interpolate (w, magnitudesR, phasesR, spectrumR, source.currentR);
    source.updated = true;
}
