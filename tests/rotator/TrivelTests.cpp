/*
 * Checks the Trivel rotator against the contract the tests spell out. Each stretch of `process`
 * multiplies every input frame by a matrix built from the `yaw`, `pitch` and `roll` fields. When
 * the angles have changed, that matrix is ramped linearly from the previous one across the
 * stretch. `updateRotMat` and `prepareToPlay` build the matrix directly, and `rezero` and
 * `getResetYawPitchRoll` share a reference matrix that a second thread may rewrite. The expected
 * values come from an independent rotation of directions, from hand-built ramps, and from
 * comparisons between instances prepared differently or using a different sample type.
 */
#include "AmbisonicsBase.h"
#include "Trivel.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Matrix = Trivel<float>::Matrix;

// Output channel k of a buffer whose only non-zero input is channel j (all
// ones) is the coefficient [k][j] applied at each sample.
juce::AudioBuffer<float> unitInput (int channels, int samples, int j)
{
    return lumo::test::makeBuffer (channels, samples, [j] (int c, int) { return c == j ? 1.0f : 0.0f; });
}

juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    // The seed is fixed, so two calls with the same arguments give identical buffers; the tests
    // use this for their reference copies.
    juce::Random random (seed);
    return lumo::test::makeBuffer (channels, samples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

void expectBuffersNear (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance)
{
    // These are fatal assertions inside a helper, so a failure returns only from this function.
    // The calling test carries on, but it is still marked failed.
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int s = 0; s < a.getNumSamples(); ++s)
            ASSERT_NEAR (a.getSample (c, s), b.getSample (c, s), tolerance) << "channel " << c << " sample " << s;
}

void setAngles (Trivel<float>& t, float yaw, float pitch, float roll)
{
    // Only the fields change here; the tests rely on the next `process` call building the matrix
    // from them.
    t.yaw = yaw;
    t.pitch = pitch;
    t.roll = roll;
}

// The first stretch of a new object also takes up its order; after it, a
// change of angles ramps.
void settle (Trivel<float>& t)
{
    // One silent sample on four channels, which suits only order 1; the order 2 and 3 cases settle
    // with their own channel count.
    juce::AudioBuffer<float> scratch (4, 1);
    scratch.clear();
    t.process (scratch, 0, 1);
}
} // namespace

TEST (Trivel, NewOrZeroAngleRotatorPassesTheSceneUnchanged)
{
    Trivel<float> fresh;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ (fresh.rotationMatrix[(size_t) i][(size_t) j], i == j ? 1.0f : 0.0f);
            EXPECT_EQ (fresh.previousMatrix[(size_t) i][(size_t) j], i == j ? 1.0f : 0.0f);
        }

    for (int order : { 1, 2, 3 })
    {
        Trivel<float> t;
        t.prepareToPlay (order, 256);
        // `order` is set explicitly after `prepareToPlay`, so each pass really processes 4, 9 or
        // 16 channels.
        t.order = order;
        const int channels = (order + 1) * (order + 1);
        auto buffer = noise (channels, 256);
        const auto original = buffer;
        t.process (buffer, 0, 256);
        expectBuffersNear (buffer, original, 1e-6f);
    }
}

TEST (Trivel, RotatedGainsOfADirectionAreTheGainsOfTheRotatedDirection)
{
    // The scene turns as its directions do under (Rx(roll) · Ry(pitch) · Rz(yaw)) · v.
    const auto rotate = [] (double yaw, double pitch, double roll, std::array<double, 3> v) {
        // The three elementary rotations are applied one after another, Rz first, so the result is
        // Rx·Ry·Rz·v and the loop order matters. For example, yaw 90 takes (0,1,0) to (-1,0,0).
        const double y = juce::degreesToRadians (yaw), p = juce::degreesToRadians (pitch), r = juce::degreesToRadians (roll);
        const double rz[3][3] = { { std::cos (y), -std::sin (y), 0 }, { std::sin (y), std::cos (y), 0 }, { 0, 0, 1 } };
        const double ry[3][3] = { { std::cos (p), 0, std::sin (p) }, { 0, 1, 0 }, { -std::sin (p), 0, std::cos (p) } };
        const double rx[3][3] = { { 1, 0, 0 }, { 0, std::cos (r), -std::sin (r) }, { 0, std::sin (r), std::cos (r) } };
        for (const auto* m : { &rz, &ry, &rx })
        {
            std::array<double, 3> out {};
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    out[(size_t) i] += (*m)[i][k] * v[(size_t) k];
            v = out;
        }
        return v;
    };

    const float angles[][3] = { { 0, 0, 0 }, { 90, 0, 0 }, { 0, 90, 0 }, { 0, 0, 90 }, { 30, -45, 60 },
                                { -120, 10, 170 }, { 179, -89, -179 }, { -60, 135, 20 } };
    // Pairs of azimuth and elevation in degrees, including one near the pole and one below the
    // horizon.
    const float directions[][2] = { { 0, 0 }, { 90, 0 }, { 45, 30 }, { -150, -60 }, { 10, 85 } };

    for (int order = 1; order <= 3; ++order)
    {
        const int n = (order + 1) * (order + 1);
        Trivel<float> t;
        t.prepareToPlay (order, 16);

        for (const auto& a : angles)
        {
            t.updateRotMat (a[0], a[1], a[2], order);

            for (const auto& d : directions)
            {
                std::vector<float> gains, expected;
                AmbisonicsBase::ambiChannelsN3D (d[0], d[1], order, gains);

                const double az = juce::degreesToRadians ((double) d[0]), el = juce::degreesToRadians ((double) d[1]);
                // A unit vector from azimuth and elevation: azimuth 90 and elevation 0 give
                // (0,1,0).
                const auto v = rotate (a[0], a[1], a[2], { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) });
                AmbisonicsBase::ambiChannelsN3D ((float) juce::radiansToDegrees (std::atan2 (v[1], v[0])),
                                                 (float) juce::radiansToDegrees (std::asin (juce::jlimit (-1.0, 1.0, v[2]))),
                                                 order, expected);

                // Row k of the matrix times a direction's gains must equal the gains of the
                // rotated direction. This is checked at near-gimbal angles too, such as pitch -89.
                for (int k = 0; k < n; ++k)
                {
                    float rotated = 0.0f;
                    for (int j = 0; j < n; ++j)
                        rotated += t.rotationMatrix[(size_t) k][(size_t) j] * gains[(size_t) j];
                    ASSERT_NEAR (rotated, expected[(size_t) k], 1e-4f)
                        << "order " << order << " channel " << k << " angles " << a[0] << " " << a[1] << " " << a[2]
                        << " direction " << d[0] << " " << d[1];
                }
            }
        }
    }
}

TEST (Trivel, Yaw90ExchangesXAndYWithOneSignChange)
{
    Trivel<float> t;
    t.prepareToPlay (1, 64);
    setAngles (t, 90.0f, 0.0f, 0.0f);
    // After settling, the 90 degree matrix is already current, so the noise block below is rotated
    // at full strength instead of ramping from the identity.
    settle (t);

    auto buffer = noise (4, 64, 7);
    const auto in = buffer;
    t.process (buffer, 0, 64);

    for (int s = 0; s < 64; ++s)
    {
        // Channels 0 and 2 pass unchanged, while 1 and 3 swap, with the sign flipped on channel 3.
        EXPECT_NEAR (buffer.getSample (0, s), in.getSample (0, s), 1e-6f);
        EXPECT_NEAR (buffer.getSample (2, s), in.getSample (2, s), 1e-6f);
        EXPECT_NEAR (buffer.getSample (1, s), in.getSample (3, s), 1e-6f);
        EXPECT_NEAR (buffer.getSample (3, s), -in.getSample (1, s), 1e-6f);
    }
}

TEST (Trivel, AChangeRampsEveryCoefficientAcrossTheStretch)
{
    Trivel<float> t;
    t.prepareToPlay (1, 16);
    settle (t);
    const Matrix before = t.rotationMatrix;

    setAngles (t, 40.0f, -20.0f, 10.0f);
    // Only channel 3 is fed ones, so output channel k reads coefficient [k][3] sample by sample.
    auto ramp = unitInput (4, 4, 3);
    t.process (ramp, 0, 4);
    const Matrix after = t.rotationMatrix;

    for (int k = 1; k < 4; ++k)
    {
        const float prev = before[(size_t) k][3];
        // The step is a quarter of the change, so sample s plays prev + s·inc and the new value is
        // never quite reached inside the stretch. For example, going from 1.0 to 0.5 gives 1,
        // 0.875, 0.75, 0.625.
        const float inc = (after[(size_t) k][3] - prev) / 4.0f;
        for (int s = 0; s < 4; ++s)
            EXPECT_NEAR (ramp.getSample (k, s), prev + (float) s * inc, 1e-6f) << k << " " << s;
    }

    // The next stretch with unchanged angles plays the new coefficient flat.
    auto steady = unitInput (4, 4, 3);
    t.process (steady, 0, 4);
    for (int k = 1; k < 4; ++k)
        for (int s = 0; s < 4; ++s)
            EXPECT_FLOAT_EQ (steady.getSample (k, s), after[(size_t) k][3]);

    // A one-sample stretch with new angles still plays the previous coefficient.
    setAngles (t, -70.0f, 5.0f, 0.0f);
    auto single = unitInput (4, 1, 3);
    t.process (single, 0, 1);
    for (int k = 1; k < 4; ++k)
        EXPECT_FLOAT_EQ (single.getSample (k, 0), after[(size_t) k][3]);
}

TEST (Trivel, RampAfterPrepareStartsFromThePreparedMatrixNotFromZero)
{
    Trivel<float> t;
    settle (t);
    setAngles (t, 30.0f, 0.0f, 0.0f);
    // `prepareToPlay` takes up the current angles, so it needs no settling stretch first.
    t.prepareToPlay (1, 8); // builds the 30 degree matrix, previous all zero
    const Matrix prepared = t.rotationMatrix;
    for (const auto& row : t.previousMatrix)
        for (float v : row)
            EXPECT_EQ (v, 0.0f);

    setAngles (t, 60.0f, 0.0f, 0.0f);
    auto buffer = unitInput (4, 8, 3);
    t.process (buffer, 0, 8);
    // A ramp starting from `previousMatrix` would make sample 0 read zero; instead it begins at
    // the prepared coefficient.
    EXPECT_FLOAT_EQ (buffer.getSample (1, 0), prepared[1][3]);
    EXPECT_FLOAT_EQ (buffer.getSample (3, 0), prepared[3][3]);
}

TEST (Trivel, OrderMinusOneSilencesTheStretchOnly)
{
    Trivel<float> t;
    t.prepareToPlay (1, 32);
    t.order = -1;
    auto buffer = noise (4, 32);
    const auto original = buffer;
    // The arguments are start and length, so only samples 8 to 23 are silenced and the rest stay
    // as they were.
    t.process (buffer, 8, 16);
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 32; ++s)
            EXPECT_EQ (buffer.getSample (c, s), (s >= 8 && s < 24) ? 0.0f : original.getSample (c, s));
}

TEST (Trivel, HigherDegreeBlocksAreOrthogonalAndIdentityAtZero)
{
    Trivel<float> t;
    t.prepareToPlay (3, 16);
    t.updateRotMat (0.0f, 0.0f, 0.0f, 3);
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < 16; ++j)
            EXPECT_NEAR (t.rotationMatrix[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << " " << j;

    juce::Random random (3);
    for (int trial = 0; trial < 20; ++trial)
    {
        const float y = random.nextFloat() * 360.0f - 180.0f;
        const float p = random.nextFloat() * 180.0f - 90.0f;
        const float r = random.nextFloat() * 360.0f - 180.0f;
        t.updateRotMat (y, p, r, 3);

        for (int l = 1; l <= 3; ++l)
        {
            // Degree l uses channels l² to l²+2l; degree 2, for example, covers channels 4 to 8.
            const int first = l * l, size = 2 * l + 1;
            for (int a = 0; a < size; ++a)
                for (int b = 0; b < size; ++b)
                {
                    float dot = 0.0f;
                    for (int k = 0; k < size; ++k)
                        dot += t.rotationMatrix[(size_t) (first + a)][(size_t) (first + k)]
                               * t.rotationMatrix[(size_t) (first + b)][(size_t) (first + k)];
                    // Each degree's block has orthonormal rows, so the block times its transpose
                    // is the identity.
                    ASSERT_NEAR (dot, a == b ? 1.0f : 0.0f, 2e-5f) << "degree " << l << " angles " << y << " " << p << " " << r;
                }
        }

        // Nothing outside the blocks.
        for (size_t i = 0; i < 16; ++i)
            for (size_t j = 0; j < 16; ++j)
            {
                // The floor of the square root gives a channel's degree: channel 8 is degree 2 and
                // channel 9 is degree 3. Entries linking different degrees must be exactly zero.
                if ((int) std::sqrt ((double) i) != (int) std::sqrt ((double) j))
                {
                    ASSERT_EQ (t.rotationMatrix[i][j], 0.0f);
                }
            }
    }
}

TEST (Trivel, ResetAnglesFollowTheReference)
{
    Trivel<float> t;

    // An all-zero reference gives 0, -0, 0 whatever the input.
    const auto zero = t.getResetYawPitchRoll (25.0f, 10.0f, -5.0f);
    EXPECT_EQ (zero[0], 0.0f);
    EXPECT_EQ (zero[1], 0.0f);
    EXPECT_TRUE (std::signbit (zero[1]));
    EXPECT_EQ (zero[2], 0.0f);

    // With an identity reference, a reading is the head angle negated: yaw 10 reads -10.
    for (int i = 0; i < 3; ++i)
        t.referenceMatrix[(size_t) i][(size_t) i] = 1.0f;
    const auto negated = t.getResetYawPitchRoll (10.0f, 0.0f, 0.0f);
    EXPECT_NEAR (negated[0], -10.0f, 1e-5f);
    EXPECT_EQ (negated[1], 0.0f);
    EXPECT_NEAR (negated[2], 0.0f, 1e-6f);

    // After a rezero the head position it was taken at reads as zero.
    const float heads[][3] = { { 0, 0, 0 }, { 30, 0, 0 }, { -120, 20, 0 }, { 45, -30, 60 }, { 170, 80, -170 }, { -90, 45, 90 } };
    // Includes pitch 80 and full-circle yaws, where the angle extraction is least well
    // conditioned, hence the 2e-3 tolerance.
    for (const auto& h : heads)
    {
        t.rezero (h[0], h[1], h[2]);
        const auto ypr = t.getResetYawPitchRoll (h[0], h[1], h[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (ypr[(size_t) i], 0.0f, 2e-3f) << h[0] << " " << h[1] << " " << h[2];
    }

    // Turning the head by yaw alone after a yaw-only rezero reads as the
    // difference, negated like every reading.
    t.rezero (30.0f, 0.0f, 0.0f);
    // Head 50 after rezeroing at 30 reads -(50 - 30) = -20.
    EXPECT_NEAR (t.getResetYawPitchRoll (50.0f, 0.0f, 0.0f)[0], -20.0f, 1e-4f);
}

TEST (Trivel, RezeroFromAnotherThreadIsNeverSeenHalfWritten)
{
    Trivel<float> t;
    const float a[3] = { 40.0f, 10.0f, -20.0f };
    const float b[3] = { -100.0f, -30.0f, 50.0f };

    // What head position a reads as under either reference.
    t.rezero (b[0], b[1], b[2]);
    // Computed before the writer starts, so the reader has a fixed second value to compare
    // against.
    const auto underB = t.getResetYawPitchRoll (a[0], a[1], a[2]);

    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        for (int i = 0; ! stop; ++i)
        {
            const float* h = (i % 2) == 0 ? a : b;
            t.rezero (h[0], h[1], h[2]);
        }
    });

    for (int i = 0; i < 20000; ++i)
    {
        const auto ypr = t.getResetYawPitchRoll (a[0], a[1], a[2]);
        // Under reference a, head a reads zero. Any reading that is neither zero nor `underB`
        // would mean a reference mixed from two writes.
        const bool isA = std::abs (ypr[0]) < 2e-3f && std::abs (ypr[1]) < 2e-3f && std::abs (ypr[2]) < 2e-3f;
        const bool isB = std::abs (ypr[0] - underB[0]) < 2e-3f && std::abs (ypr[1] - underB[1]) < 2e-3f
                         && std::abs (ypr[2] - underB[2]) < 2e-3f;
        ASSERT_TRUE (isA || isB) << ypr[0] << " " << ypr[1] << " " << ypr[2];
    }

    stop = true;
    writer.join();
}

TEST (Trivel, LongStretchesAndExtraChannelsNeverOverrunTheWorkBuffer)
{
    // Prepared for 64 samples and four channels, given 300 samples and nine channels.
    Trivel<float> small, large;
    small.prepareToPlay (1, 64);
    large.prepareToPlay (1, 300);

    auto input = noise (9, 300);
    // The angles repeat, so the second pass ramps from zero to the new angles and the third runs
    // steady at them.
    for (auto angles : { std::array<float, 3> { 0, 0, 0 }, { 70, 20, -10 }, { 70, 20, -10 } })
    {
        setAngles (small, angles[0], angles[1], angles[2]);
        setAngles (large, angles[0], angles[1], angles[2]);

        auto a = input;
        auto b = input;
        small.process (a, 0, 300);
        large.process (b, 0, 300);
        // The instance prepared for 64 samples must give the same 300 samples as the one prepared
        // for 300.
        expectBuffersNear (a, b, 1e-5f);

        for (int c = 4; c < 9; ++c)
            EXPECT_EQ (a.getMagnitude (c, 0, 300), 0.0f);
    }
}

TEST (Trivel, DoublePrecisionMatchesFloat)
{
    Trivel<float> f;
    Trivel<double> d;
    f.prepareToPlay (2, 32);
    d.prepareToPlay (2, 32);
    f.order = d.order = 2;
    // Roll keeps its default in both instances.
    f.yaw = d.yaw = 33.0f;
    f.pitch = d.pitch = -12.0f;

    auto bf = noise (9, 32);
    juce::AudioBuffer<double> bd (9, 32);
    // `makeCopyOf` converts the float noise to double, so both instances see the same input.
    bd.makeCopyOf (bf);
    f.process (bf, 0, 32);
    d.process (bd, 0, 32);
    for (int c = 0; c < 9; ++c)
        for (int s = 0; s < 32; ++s)
            EXPECT_NEAR ((double) bf.getSample (c, s), bd.getSample (c, s), 1e-5);
}

TEST (Trivel, EveryOutputIsTheRampedMatrixTimesTheInputFrame)
{
    // Each output sample is row k of the matrix, ramped from the previous one
    // when the angles changed, times the input frame: every order, steady and
    // changing, and a stretch that does not start at sample 0.
    struct Case
    {
        int order;
        bool change;
    };
    const Case cases[] = { { 1, false }, { 1, true }, { 2, false }, { 2, true }, { 3, false }, { 3, true } };

    for (const auto& c : cases)
    {
        const int n = (c.order + 1) * (c.order + 1);
        Trivel<float> t;
        t.prepareToPlay (c.order, 64);
        t.order = c.order;
        setAngles (t, 20.0f, -35.0f, 50.0f);
        // Settling with the case's own channel count makes `before` the 20/-35/50 matrix, not the
        // identity.
        juce::AudioBuffer<float> scratch (n, 1);
        scratch.clear();
        t.process (scratch, 0, 1);
        const Matrix before = t.rotationMatrix;

        if (c.change)
            setAngles (t, -110.0f, 15.0f, 170.0f);
        auto buffer = noise (n, 64, 5);
        const auto in = buffer;
        // The stretch covers samples 8 to 55; the samples on either side must come back unchanged.
        t.process (buffer, 8, 48);
        const Matrix after = t.rotationMatrix;

        for (int k = 0; k < n; ++k)
            for (int s = 0; s < 64; ++s)
            {
                double expected = in.getSample (k, s);
                if (s >= 8 && s < 56)
                {
                    expected = 0.0;
                    for (int j = 0; j < n; ++j)
                    {
                        const double from = before[(size_t) k][(size_t) j], to = after[(size_t) k][(size_t) j];
                        // At s = 8 the coefficient is `from`, and at s = 55 it is 47/48 of the way
                        // to `to`. With no change, `from` equals `to` and this is a plain matrix
                        // product.
                        expected += (from + (to - from) * (s - 8) / 48.0) * in.getSample (j, s);
                    }
                }
                ASSERT_NEAR (buffer.getSample (k, s), expected, 2e-6) << "order " << c.order << " change " << c.change << " channel " << k << " sample " << s;
            }
    }
}
