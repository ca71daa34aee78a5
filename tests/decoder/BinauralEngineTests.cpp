/*
 * Tests of the binaural engine's handling of SOFA files: loading them through initialiseEngine,
 * rebuilding a slot's left and right responses for a direction, refusing malformed files and
 * unusable sample rates, resampling in parts while polling shouldStop, and falling back to the
 * nearest measurement outside the measured sphere. The helpers set the engine's fields directly:
 * open sets the host rate before the file is read, pointSlotAt sets slot 0's angles and asks
 * updateHRTF for its responses, and measured reads the raw responses from the loaded handle, so
 * results can be compared with what the file holds.
 */
#include "DecoderTestSupport.h"
#include "decoder/BinauralEngine.h"

#include <mysofa.h>

#include <cmath>

using namespace decodertest;

namespace
{
// Used to spread the eight horizontal measurements of the partial sphere at 45 degree steps.
constexpr double pi = 3.141592653589793;

// The rate is set before initialiseEngine because the engine reads it while opening; a file at
// another rate is resampled to it then.
std::unique_ptr<BinauralEngine> open (const juce::File& file, double rate)
{
    auto engine = std::make_unique<BinauralEngine>();
    engine->sampleRate = rate;
    engine->initialiseEngine (file.getFullPathName().toRawUTF8());
    return engine;
}

// The measured left and right responses of measurement m, as the engine's handle holds them.
std::pair<const float*, const float*> measured (const BinauralEngine& engine, int m)
{
    const auto* hrtf = engine.sofaHandle->hrtf;
    // Measurement m's block of DataIR starts at m * 2 * N, left response first, then right; with N
    // = 256 and m = 3 the left starts at 1536 and the right at 1792.
    const auto* left = hrtf->DataIR.values + (std::size_t) m * 2 * hrtf->N;
    return { left, left + hrtf->N };
}

// The position at must lie below length; every other sample stays zero.
std::vector<float> impulse (int length, int at, float value = 1.0f)
{
    std::vector<float> v ((size_t) length, 0.0f);
    v[(size_t) at] = value;
    return v;
}

void pointSlotAt (BinauralEngine& engine, double x, double y, double z)
{
    // Only slot 0 is steered; the other slots keep whatever the engine gave them.
    auto& slot = engine.sources[0];
    // Angles in radians from the Cartesian direction: (0, 1, 0) gives azimuth pi/2 and elevation
    // 0, and (1, 0.01, -3) gives azimuth about 0.01 and elevation about -1.249.
    slot.azimuth = (float) std::atan2 (y, x);
    slot.elevation = (float) std::atan2 (z, std::sqrt (x * x + y * y));
    // Recomputes slot 0's currentL and currentR from the angles just set.
    engine.updateHRTF (0);
}
} // namespace

// The identity inverts to itself exactly; a singular matrix comes back as all zeros; a general
// one, multiplied by its inverse, gives the identity within 1e-5.
TEST (BinauralEngine, InverseMatrix)
{
    const float identity[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    const auto inv = BinauralEngine::inverseMatrix (identity);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ (inv[(size_t) r][(size_t) c], r == c ? 1.0f : 0.0f);

    // Rows 0 and 1 are equal, so the determinant is zero.
    const float twoEqualRows[3][3] = { { 1, 2, 3 }, { 1, 2, 3 }, { 0, 1, 5 } };
    for (const auto& row : BinauralEngine::inverseMatrix (twoEqualRows))
        for (auto v : row)
            EXPECT_EQ (v, 0.0f);

    const float m[3][3] = { { 2, -1, 0.5f }, { 0.3f, 1, 4 }, { -2, 0.7f, 1 } };
    const auto mi = BinauralEngine::inverseMatrix (m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += m[r][k] * mi[(size_t) k][(size_t) c];
            EXPECT_NEAR (sum, r == c ? 1.0f : 0.0f, 1e-5f);
        }
}

TEST (BinauralEngine, KemarMeasuredDirectionsComeBackAsMeasured)
{
    // The KEMAR set has 710 measurements at 44.1 kHz, opened here at 48 kHz.
    const auto kemar = lumo::test::kemarSofaFile();
    ASSERT_TRUE (kemar.existsAsFile());
    const auto engine = open (kemar, 48000.0);
    ASSERT_TRUE (engine->sofaLoaded) << engine->sofaError;
    EXPECT_EQ (engine->fftSize, 2048);
    EXPECT_EQ (engine->fftBufferSize, 4096);
    EXPECT_EQ (engine->directions.size(), 710u);
    // A closed convex hull with V vertices, all on it, has 2V - 4 triangles: 1416 for 710, stored
    // as three indices each, 4248 in all.
    EXPECT_EQ (engine->triangles.size(), 3u * (2u * 710u - 4u)) << "every direction is a hull vertex";
    EXPECT_EQ (engine->sources.size(), 64u);

    // The first and last measurements and two between them.
    for (int m : { 0, 100, 355, 709 })
    {
        const auto& d = engine->directions[(size_t) m];
        pointSlotAt (*engine, d.x, d.y, d.z);
        const auto [left, right] = measured (*engine, m);
        const auto& slot = engine->sources[0];
        ASSERT_EQ ((int) slot.currentL.size(), engine->filterLength);
        // Each ear's tolerance is scaled by that ear's own peak, so a quiet far ear is checked as
        // strictly as the near one.
        float peakL = 0.0f, peakR = 0.0f;
        for (int i = 0; i < engine->filterLength; ++i)
        {
            peakL = std::max (peakL, std::abs (left[i]));
            peakR = std::max (peakR, std::abs (right[i]));
        }
        // Rebuilt from magnitude and unwrapped phase in single precision.
        for (int i = 0; i < engine->filterLength; ++i)
        {
            ASSERT_NEAR (slot.currentL[(size_t) i], left[i], 2e-4f * peakL) << m << " " << i;
            ASSERT_NEAR (slot.currentR[(size_t) i], right[i], 2e-4f * peakR) << m << " " << i;
        }
    }

    // A source to the left is louder in the left ear.
    pointSlotAt (*engine, 0.0, 1.0, 0.0);
    const auto& slot = engine->sources[0];
    // Direction (0, 1, 0) is azimuth pi/2, so the left ear's RMS must exceed twice the right's.
    EXPECT_GT (rms (slot.currentL.data(), engine->filterLength), 2.0f * rms (slot.currentR.data(), engine->filterLength));
}

TEST (BinauralEngine, PathsThatNameNoFileOpenNothing)
{
    const auto folder = scratchFolder().getChildFile ("engine-folder");
    folder.createDirectory();
    // A null pointer, an empty path and a missing file each leave no handle and nothing loaded.
    for (const char* path : { (const char*) nullptr, "", "/no/such/file.sofa" })
    {
        BinauralEngine engine;
        engine.initialiseEngine (path);
        EXPECT_FALSE (engine.sofaLoaded);
        EXPECT_EQ (engine.sofaHandle, nullptr);
    }
    BinauralEngine engine;
    // A path to an existing folder is refused as well.
    engine.initialiseEngine (folder.getFullPathName().toRawUTF8());
    EXPECT_FALSE (engine.sofaLoaded);
}

// A relative path names a file in the working folder, even "-", which
// libmysofa itself takes for its standard input (a host's terminal, say).
TEST (BinauralEngine, RelativePathsNameFilesInTheWorkingFolder)
{
    const auto folder = scratchFolder().getChildFile ("engine-relative");
    const auto ir = impulse (8, 1, 0.5f);
    writeSofa (folder.getChildFile ("-"), octahedron (ir, ir));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The file is found only relative to the working folder; the previous folder is restored right
    // after the open, before the check.
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());

    Watchdog watchdog ("opening a file named \"-\"", 10000);
    BinauralEngine engine;
    engine.initialiseEngine ("-");
    previous.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (engine.sofaLoaded);
}

// Files libmysofa refuses or that the engine cannot use are refused without
// crashing, and an engine that was refused stays usable for the next file.
TEST (BinauralEngine, MalformedFilesAreRefused)
{
    const auto ir = impulse (8, 1, 0.5f);
    auto zeroRadius = octahedron (ir, ir);
    // Measurement 2 placed at the origin, where it has no direction.
    zeroRadius[2].x = zeroRadius[2].y = zeroRadius[2].z = 0.0f;
    auto notFinite = octahedron (ir, ir);
    // A NaN in sample 3 of measurement 4's left response.
    notFinite[4].left[3] = std::nanf ("");
    auto infinitePosition = octahedron (ir, ir);
    infinitePosition[1].x = std::numeric_limits<float>::infinity();

    // Each option changes the file's declared shape rather than its data: three receivers, source
    // sizes that do not agree, and dimensions listed in another order.
    SofaOptions threeReceivers;
    threeReceivers.receivers = 3;
    SofaOptions mismatched;
    mismatched.mismatchedSources = true;
    SofaOptions responsesInAnotherOrder;
    responsesInAnotherOrder.irDimensions = "M, N, R";
    SofaOptions positionsInAnotherOrder;
    positionsInAnotherOrder.sourceDimensions = "C, M";

    const auto folder = scratchFolder().getChildFile ("malformed");
    struct Case
    {
        const char* name;
        std::vector<Measurement> measurements;
        SofaOptions options;
    };
    const Case cases[] = {
        { "three-receivers", octahedron (ir, ir), threeReceivers },
        { "sizes-do-not-match", octahedron (ir, ir), mismatched },
        { "radius-zero", zeroRadius, {} },
        { "not-finite", notFinite, {} },
        { "infinite-position", infinitePosition, {} },
        { "responses-in-another-order", octahedron (ir, ir), responsesInAnotherOrder },
        { "positions-in-another-order", octahedron (ir, ir), positionsInAnotherOrder },
    };

    // One engine takes every bad file in turn and then the good one, so each refusal must leave it
    // ready to open the next.
    BinauralEngine engine;
    for (const auto& c : cases)
    {
        const auto file = writeSofa (folder.getChildFile (juce::String (c.name) + ".sofa"), c.measurements, c.options);
        engine.initialiseEngine (file.getFullPathName().toRawUTF8());
        EXPECT_FALSE (engine.sofaLoaded) << c.name;
        EXPECT_EQ (engine.sofaHandle, nullptr) << c.name;
        EXPECT_NE (engine.sofaError, 0) << c.name;
    }

    const auto good = writeSofa (folder.getChildFile ("good.sofa"), octahedron (ir, ir));
    engine.initialiseEngine (good.getFullPathName().toRawUTF8());
    EXPECT_TRUE (engine.sofaLoaded);
}

// Resampling from a rate far outside the usual ones never returned; such
// files are refused before it starts, and the rate they declare is kept.
TEST (BinauralEngine, FileSampleRatesOutsideTheSaneRangeAreRefused)
{
    const auto ir = impulse (8, 1, 0.5f);
    const auto folder = scratchFolder().getChildFile ("rates");
    struct Case
    {
        double rate;
        bool accepted;
    };
    // 4000 and 500000 Hz are refused and 8000 and 384000 Hz accepted, so the accepted range spans
    // at least 8000 to 384000 Hz.
    const Case cases[] = { { 1.0e9, false }, { 4000.0, false }, { 500000.0, false }, { 8000.0, true }, { 384000.0, true } };

    BinauralEngine engine;
    for (const auto& c : cases)
    {
        SofaOptions options;
        options.sampleRate = c.rate;
        const auto file = writeSofa (folder.getChildFile (juce::String (c.rate) + ".sofa"), octahedron (ir, ir), options);
        Watchdog watchdog ("opening a file at " + juce::String (c.rate) + " Hz", 20000);
        engine.initialiseEngine (file.getFullPathName().toRawUTF8());
        EXPECT_EQ (engine.sofaLoaded, c.accepted) << c.rate;
        // The rate the file declares is recorded whether or not it was accepted.
        EXPECT_EQ (engine.fileSampleRate, c.rate);
        if (! c.accepted)
        {
            EXPECT_EQ (engine.sofaError, BinauralEngine::unsupportedSampleRateError) << c.rate;
        }
    }
}

// Resampling a large set takes libmysofa seconds (at 192 kHz), during which a
// stop request went unnoticed. The engine hands it a few measurements at a
// time, checking for a stop request between them, and gets the same result
// as libmysofa's own resampling of the whole file.
TEST (BinauralEngine, ResamplesInPartsWithTheSameResult)
{
    const auto path = lumo::test::kemarSofaFile().getFullPathName();
    // Counts how often the engine polls shouldStop while opening, never asking it to stop.
    const auto checksWhileOpening = [&path] (double rate, BinauralEngine& engine)
    {
        int checks = 0;
        engine.shouldStop = [&checks] { ++checks; return false; };
        engine.sampleRate = rate;
        engine.initialiseEngine (path.toRawUTF8());
        EXPECT_TRUE (engine.sofaLoaded) << rate;
        return checks;
    };
    BinauralEngine atFileRate, at48;
    // Opening at the file's own 44.1 kHz needs no resampling, so the difference counts the polls
    // made while resampling; at least 710 / 16 = 44 means a poll every 16 measurements or fewer.
    const auto extraChecks = checksWhileOpening (48000.0, at48) - checksWhileOpening (44100.0, atFileRate);
    EXPECT_GE (extraChecks, 710 / 16) << "checks while resampling the 710 measurements";

    int error = 0;
    // libmysofa's own load and whole-set resampling is the reference; the parts must match it bit
    // for bit.
    auto* whole = mysofa_load (path.toRawUTF8(), &error);
    ASSERT_NE (whole, nullptr);
    ASSERT_EQ (mysofa_resample (whole, 48000.0f), MYSOFA_OK);
    const auto* parts = at48.sofaHandle->hrtf;
    ASSERT_EQ (parts->N, whole->N);
    ASSERT_EQ (parts->DataIR.elements, whole->DataIR.elements);
    EXPECT_TRUE (std::equal (parts->DataIR.values, parts->DataIR.values + parts->DataIR.elements, whole->DataIR.values));
    EXPECT_EQ (parts->DataSamplingRate.values[0], 48000.0f);
    mysofa_free (whole);
}

// Measurements on the upper hemisphere only: directions below lie outside
// every usable triangle and take the nearest measurement.
TEST (BinauralEngine, PartialSpheresFallBackToTheNearestMeasurement)
{
    std::vector<Measurement> upper;
    for (int i = 0; i < 8; ++i)
    {
        const auto az = 2.0 * pi * i / 8.0;
        // Each horizontal measurement gets a left impulse of its own height, 0.1 for measurement 0
        // up to 0.8 for measurement 7, so a slot's response shows which one was chosen.
        upper.push_back ({ (float) std::cos (az), (float) std::sin (az), 0.0f, impulse (8, 0, 0.1f * (float) (i + 1)), impulse (8, 1) });
    }
    upper.push_back ({ 0.0f, 0.0f, 1.0f, impulse (8, 2), impulse (8, 3) });
    upper.push_back ({ 0.5f, 0.5f, 0.7f, impulse (8, 4), impulse (8, 5) });

    const auto file = writeSofa (scratchFolder().getChildFile ("upper.sofa"), upper);
    auto engine = open (file, 48000.0);
    ASSERT_TRUE (engine->sofaLoaded);

    // Every slot's response must be finite after loading even though half the sphere is
    // unmeasured.
    for (int slot = 0; slot < BinauralEngine::numSources; ++slot)
        for (auto v : engine->sources[(size_t) slot].currentL)
            ASSERT_TRUE (std::isfinite (v));

    // Straight down and slightly off it: nearest is one of the horizontal ones.
    pointSlotAt (*engine, 1.0, 0.01, -3.0);
    const auto [left, right] = measured (*engine, 0);
    for (int i = 0; i < engine->filterLength; ++i)
        EXPECT_NEAR (engine->sources[0].currentL[(size_t) i], left[i], 1e-5f) << i;
    juce::ignoreUnused (right);
}

TEST (BinauralEngine, StopRequestAbandonsTheOpening)
{
    BinauralEngine engine;
    // A stop request from the first poll on leaves no handle and nothing loaded.
    engine.shouldStop = [] { return true; };
    engine.sampleRate = 48000.0;
    engine.initialiseEngine (lumo::test::kemarSofaFile().getFullPathName().toRawUTF8());
    EXPECT_FALSE (engine.sofaLoaded);
    EXPECT_EQ (engine.sofaHandle, nullptr);
}
