/*
 * Tests a stereo encoder that turns two input channels into four first-order ambisonic channels,
 * each input a source at half weight, and overwrites every output channel it is given. Each test
 * prepares an encoder, sets or passes angles, and processes blocks through the helper below,
 * comparing samples with gains computed here. A change of angles is not applied at once: the gains
 * move linearly from the previous block's end across the next block, and a new or reset encoder
 * starts that ramp from the front. Later blocks therefore read settled values, so most tests
 * process a priming block first.
 */
#include "Vst3TestHost.h"
#include "panner/StereoEncoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using Gains = std::array<float, 4>;
using Angles = StereoEncoderAngles;

// First-order SN3D gains of a direction in degrees, ACN order.
Gains sn3d (double azimuth, double elevation)
{
    // Gains are in ACN order W, Y, Z, X with W fixed at 1, so azimuth 90 and elevation 0 give {1,
    // 1, 0, 0} and azimuth 0 gives {1, 0, 0, 1}.
    const auto a = juce::degreesToRadians (azimuth);
    const auto e = juce::degreesToRadians (elevation);
    return { 1.0f, (float) (std::cos (e) * std::sin (a)), (float) std::sin (e), (float) (std::cos (e) * std::cos (a)) };
}

// Prepared at 48 kHz with four channels; the default-constructed angles stand for the front, which
// the ramp tests take as their starting gains.
StereoEncoder makeEncoder (int blockSize = 512)
{
    StereoEncoder encoder;
    encoder.prepare ({ 48000.0, (juce::uint32) blockSize, 4 });
    encoder.setAngles ({});
    return encoder;
}

juce::AudioBuffer<float> process (StereoEncoder& encoder, const Angles& angles, int numSamples, float l, float r,
                                  int numInputs = 2, int numOutputs = 4)
{
    // Channels 2 and 3 are filled with 7 so that any output channel the encoder fails to overwrite
    // shows up as a wrong value.
    auto buffer = lumo::test::makeBuffer (4, numSamples, [l, r] (int c, int) { return c == 0 ? l : (c == 1 ? r : 7.0f); });
    encoder.process (buffer, numInputs, numOutputs, angles);
    return buffer;
}

constexpr float tolerance = 1.0e-6f;
} // namespace

// The left source sits at azimuth plus half the width and the right at azimuth minus it: azimuth
// 30 and width 60 give 60 and 0; azimuth 180 and width 180 give 270 and 90.
TEST (StereoEncoder, PlacesTheTwoSourcesAtAzimuthPlusAndMinusHalfTheWidth)
{
    struct Case
    {
        float azimuth, elevation, width;
        double leftAzimuth, rightAzimuth;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0, 0.0 },
        { 90.0f, 0.0f, 0.0f, 90.0, 90.0 },
        { 180.0f, 0.0f, 180.0f, 270.0, 90.0 }, // the left source wraps to -90
        { 30.0f, 45.0f, 60.0f, 60.0, 0.0 },
        { -90.0f, -30.0f, 180.0f, 0.0, -180.0 },
        { 12.5f, 90.0f, 20.0f, 22.5, 2.5 },
    };

    for (const auto& c : cases)
    {
        auto encoder = makeEncoder();
        const Angles angles { c.azimuth, c.elevation, c.width };
        // Only the third block is read for the right source; after the priming block both later
        // blocks run at the settled angles.
        process (encoder, angles, 64, 1.0f, 1.0f); // the first block ramps from the front

        const auto left = process (encoder, angles, 64, 1.0f, 0.0f);
        const auto right = process (encoder, angles, 64, 0.0f, 1.0f);
        const auto expectedLeft = sn3d (c.leftAzimuth, c.elevation);
        const auto expectedRight = sn3d (c.rightAzimuth, c.elevation);

        for (int k = 0; k < 4; ++k)
        {
            // Each input is encoded at half weight, so a lone left input of 1 gives 0.5 times the
            // left source's gains.
            EXPECT_NEAR (left.getSample (k, 63), 0.5f * expectedLeft[(size_t) k], tolerance) << c.azimuth << " " << k;
            EXPECT_NEAR (right.getSample (k, 63), 0.5f * expectedRight[(size_t) k], tolerance) << c.azimuth << " " << k;
        }
    }
}

// At width zero both sources share a direction, so equal inputs of 0.7 add to 0.5 * 0.7 + 0.5 *
// 0.7 = 0.7 times that direction's gains.
TEST (StereoEncoder, EqualInputsAtWidthZeroGiveOneSource)
{
    auto encoder = makeEncoder();
    const Angles angles { 60.0f, 20.0f, 0.0f };
    // The silent first block carries the ramp, so sample 10 of the next block is already settled.
    process (encoder, angles, 32, 0.0f, 0.0f);

    const auto out = process (encoder, angles, 32, 0.7f, 0.7f);
    const auto g = sn3d (60.0, 20.0);

    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (out.getSample (k, 10), 0.7f * g[(size_t) k], tolerance);
}

TEST (StereoEncoder, AChangeRampsAcrossTheBlock)
{
    auto encoder = makeEncoder();
    process (encoder, {}, 512, 1.0f, 1.0f);

    const Angles left { 90.0f, 0.0f, 0.0f };
    const auto out = process (encoder, left, 512, 1.0f, 1.0f);
    const auto from = sn3d (0.0, 0.0);
    const auto to = sn3d (90.0, 0.0);

    // Sample i of the block carries gain from + i / 512 * (to - from), so sample 511 stops one
    // step short of the target and the next block starts there.
    for (int i : { 0, 256, 511 })
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (out.getSample (k, i), from[(size_t) k] + (float) i / 512.0f * (to[(size_t) k] - from[(size_t) k]), 1.0e-5f)
                << "sample " << i << " channel " << k;

    // The following block holds the target: with width zero and both inputs at 1, Y is 1 and X is
    // 0 at azimuth 90.
    const auto settled = process (encoder, left, 512, 1.0f, 1.0f);
    EXPECT_NEAR (settled.getSample (1, 0), 1.0f, tolerance);
    EXPECT_NEAR (settled.getSample (3, 0), 0.0f, tolerance);
}

// An encoder never prepared nor given angles, and one reset after use, both ramp from the front: X
// starts at 1 and Y reaches 511 / 512 by the last sample.
TEST (StereoEncoder, ABuiltOrResetEncoderRampsInFromTheFront)
{
    StereoEncoder built;
    auto reset = makeEncoder();
    process (reset, { -45.0f, 20.0f, 10.0f }, 64, 1.0f, 1.0f);
    reset.reset();

    for (auto* encoder : { &built, &reset })
    {
        const auto out = process (*encoder, { 90.0f, 0.0f, 0.0f }, 512, 1.0f, 1.0f);
        EXPECT_NEAR (out.getSample (3, 0), 1.0f, tolerance);
        EXPECT_NEAR (out.getSample (1, 0), 0.0f, tolerance);
        EXPECT_NEAR (out.getSample (1, 511), 511.0f / 512.0f, 1.0e-5f);
    }
}

TEST (StereoEncoder, AnEmptyBlockDoesNotSwallowAChange)
{
    auto encoder = makeEncoder();
    process (encoder, {}, 512, 1.0f, 1.0f);

    const Angles left { 90.0f, 0.0f, 0.0f };
    // A zero-sample block with the new angles must leave the ramp pending rather than treat it as
    // done.
    process (encoder, left, 0, 1.0f, 1.0f);

    const auto out = process (encoder, left, 512, 1.0f, 1.0f);
    EXPECT_NEAR (out.getSample (3, 0), 1.0f, tolerance); // still starts at the front
    EXPECT_NEAR (out.getSample (1, 511), 511.0f / 512.0f, 1.0e-5f);
}

// Fewer outputs keep the first channels of the scene, ramps included (the
// block is longer than the pieces the encoder works in then); a missing input
// encodes as silence.
TEST (StereoEncoder, FewerChannelsGiveTheSameSceneChannels)
{
    struct Case
    {
        int numInputs, numOutputs;
    };

    // Output counts of 1 to 3 and input counts of 1 and 0 are checked against a full two-in,
    // four-out encoder.
    const Case cases[] = { { 2, 1 }, { 2, 2 }, { 2, 3 }, { 1, 4 }, { 1, 2 }, { 0, 4 } };
    const Angles start { 10.0f, -20.0f, 40.0f }, end { -100.0f, 30.0f, 120.0f };
    const auto input = [] (int c, int s) { return c < 2 ? std::sin (0.01f * (float) s * (float) (c + 1)) : 7.0f; };

    for (const auto& c : cases)
    {
        auto full = makeEncoder (300);
        auto partial = makeEncoder (300);
        full.setAngles (start);
        partial.setAngles (start);

        // The same end angles twice: the first block carries the ramp, the second runs settled.
        for (const auto& angles : { end, end })
        {
            // The reference encoder gets zeros wherever the partial encoder has no input, so both
            // encode the same signal.
            auto expected = lumo::test::makeBuffer (4, 300, [&] (int ch, int s) { return ch < 2 && ch >= c.numInputs ? 0.0f : input (ch, s); });
            auto actual = lumo::test::makeBuffer (4, 300, input);
            full.process (expected, 2, 4, angles);
            partial.process (actual, c.numInputs, c.numOutputs, angles);

            for (int k = 0; k < 4; ++k)
                for (int s = 0; s < 300; ++s)
                    ASSERT_EQ (actual.getSample (k, s), k < c.numOutputs ? expected.getSample (k, s) : 0.0f)
                        << c.numInputs << " in, " << c.numOutputs << " out, channel " << k << " sample " << s;
        }
    }
}

// Samples of the encoder's output as the processor gave them before the
// encoder was a class of its own: at fixed angles and across a change.
TEST (StereoEncoder, KeepsItsEarlierOutput)
{
    auto encoder = makeEncoder (64);
    encoder.setAngles ({ 30.0f, 10.0f, 60.0f });

    const int positions[] = { 0, 1, 37, 63 };
    const Gains expected[2][4] = {
        { { 0.274989575f, 0.021312831f, 0.0477514416f, 0.258506894f },
          { 0.299804211f, 0.042572394f, 0.0520604588f, 0.270670325f },
          { 0.584315419f, 0.4035348f, 0.101465307f, 0.342457414f },
          { -0.107639737f, -0.0248927567f, -0.0186914429f, -0.0916326046f } },
        { { -0.139634967f, -0.0461381152f, -0.0242473576f, -0.110875741f },
          { -0.171418011f, -0.0647108182f, -0.0308375955f, -0.126960069f },
          { -0.711352348f, 0.101553842f, -0.287995964f, -0.111854918f },
          { -0.137927771f, 0.020827245f, -0.0782503113f, 0.144910157f } },
    };
    const Angles angles[2] = { { 30.0f, 10.0f, 60.0f }, { -120.0f, 35.0f, 70.0f } };

    for (int block = 0; block < 2; ++block)
    {
        auto buffer = lumo::test::makeBuffer (4, 64, [block] (int c, int s)
        {
            // The input continues across blocks through t, so the second block carries on the same
            // signal.
            const auto t = (float) (block * 64 + s);
            return c == 0 ? std::sin (0.05f * (t + 1.0f)) : (c == 1 ? 0.5f * std::cos (0.03f * t) : 9.0f);
        });
        // The second block changes the angles, so its expected samples cover a ramp; the first
        // block keeps the angles it was given.
        encoder.process (buffer, 2, 4, angles[block]);

        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ (buffer.getSample (k, positions[p]), expected[block][p][(size_t) k])
                    << "block " << block << " sample " << positions[p] << " channel " << k;
    }
}
