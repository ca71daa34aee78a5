#include "StereoEncoder.h"

#include "FiniteAngle.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

namespace
{
// The framework's test for a ramp that is not worth one: the constant start gain serves.
bool approximatelyEqualGains (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}
} // namespace

StereoEncoder::StereoEncoder()
{
    // Every gain vector holds its entries from the start, so that no block allocates.
    const auto numGains = (size_t) ((order + 1) * (order + 1));
    for (auto* gains : { &leftGains, &rightGains, &targetGains, &leftStartGains, &rightStartGains })
        gains->assign (numGains, 0.0f);
    reset();
}

void StereoEncoder::prepare (const juce::dsp::ProcessSpec&) noexcept
{
    reset();
}

void StereoEncoder::reset() noexcept
{
    setAngles ({});
}

void StereoEncoder::setAngles (const StereoEncoderAngles& requested) noexcept
{
    const auto angles = finiteAngles (requested);
    ambiChannelsSN3D (angles.azimuth + angles.width * 0.5f, angles.elevation, order, leftGains);
    ambiChannelsSN3D (angles.azimuth - angles.width * 0.5f, angles.elevation, order, rightGains);

    previousAzimuth = angles.azimuth;
    previousElevation = angles.elevation;
    previousWidth = angles.width;
}

StereoEncoderAngles StereoEncoder::finiteAngles (const StereoEncoderAngles& angles) const noexcept
{
    return { finiteAngle (angles.azimuth, previousAzimuth), finiteAngle (angles.elevation, previousElevation),
             finiteAngle (angles.width, previousWidth) };
}

void StereoEncoder::process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs,
                             const StereoEncoderAngles& angles) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return;

    const auto [azimuth, elevation, width] = finiteAngles (angles);

    // Compared exactly: any change of the angles ramps.
    const auto changed = ! (azimuth == previousAzimuth) || ! (elevation == previousElevation) || ! (width == previousWidth);

    if (changed)
    {
        leftStartGains = leftGains;
        ambiChannelsSN3D (azimuth + width * 0.5f, elevation, order, targetGains);
        leftGains = targetGains;

        rightStartGains = rightGains;
        ambiChannelsSN3D (azimuth - width * 0.5f, elevation, order, targetGains);
        rightGains = targetGains;
    }

    const auto numBufferChannels = buffer.getNumChannels();
    const auto numEncoded = juce::jmax (0, juce::jmin (numOutputs, numChannels, numBufferChannels));
    const auto hasLeft = numInputs > 0 && numBufferChannels > 0;
    const auto hasRight = numInputs > 1 && numBufferChannels > 1;

    if (numEncoded > 0 && (hasLeft || hasRight))
    {
        auto gains = blockGains (changed, numSamples, hasLeft, hasRight);

        // A missing input reads the other one with zero gains.
        const auto* left = buffer.getReadPointer (hasLeft ? 0 : 1);
        const auto* right = buffer.getReadPointer (hasRight ? 1 : 0);

        if (numEncoded == numChannels)
        {
            encode (buffer.getArrayOfWritePointers(), left, right, numSamples, gains);
        }
        else
        {
            // Fewer outputs than the scene has channels (no accepted layout gives
            // that): the missing ones are written to scratch and dropped.
            constexpr int tile = 64;
            float scratch[numChannels][tile];

            for (int start = 0; start < numSamples; start += tile)
            {
                float* outputs[numChannels];
                for (int k = 0; k < numChannels; ++k)
                    outputs[k] = k < numEncoded ? buffer.getWritePointer (k, start) : scratch[k];

                encode (outputs, left + start, right + start, juce::jmin (tile, numSamples - start), gains);
            }
        }
    }

    // After the encoding, which may still read an input from one of them.
    for (int c = hasLeft || hasRight ? numEncoded : 0; c < numBufferChannels; ++c)
        buffer.clear (c, 0, numSamples);

    previousAzimuth = azimuth;
    previousElevation = elevation;
    previousWidth = width;
}

StereoEncoder::BlockGains StereoEncoder::blockGains (bool changed, int numSamples, bool hasLeft, bool hasRight) const noexcept
{
    BlockGains gains;

    const auto fill = [changed, numSamples] (const std::vector<float>& start, const std::vector<float>& end,
                                             std::array<float, numChannels>& gain, std::array<float, numChannels>& step)
    {
        for (size_t k = 0; k < (size_t) numChannels; ++k)
        {
            if (! changed)
            {
                gain[k] = 0.5f * end[k];
                continue;
            }

            // Halving is exact, so the halved ramp gives the same samples as
            // ramping first and halving the sum afterwards.
            gain[k] = 0.5f * start[k];
            if (! approximatelyEqualGains (start[k], end[k]))
                step[k] = 0.5f * ((end[k] - start[k]) / (float) numSamples);
        }
    };

    if (hasLeft)
        fill (leftStartGains, leftGains, gains.left, gains.leftStep);
    if (hasRight)
        fill (rightStartGains, rightGains, gains.right, gains.rightStep);

    return gains;
}

void StereoEncoder::encode (float* const* outputs, const float* left, const float* right, int numSamples,
                            BlockGains& gains) noexcept
{
    for (int k = 0; k < numChannels; ++k)
    {
        if (gains.leftStep[(size_t) k] != 0.0f || gains.rightStep[(size_t) k] != 0.0f)
        {
            encodeRamp (outputs, left, right, numSamples, gains);
            return;
        }
    }

    encodeFixed (outputs, left, right, numSamples, gains);
}

// The input and output share channels 0 and 1: each stretch of the input is
// read before the output is written over it.
void StereoEncoder::encodeFixed (float* const* outputs, const float* left, const float* right, int numSamples,
                                 const BlockGains& gains) noexcept
{
    const auto l0 = gains.left[0], l1 = gains.left[1], l2 = gains.left[2], l3 = gains.left[3];
    const auto r0 = gains.right[0], r1 = gains.right[1], r2 = gains.right[2], r3 = gains.right[3];
    auto* w = outputs[0];
    auto* y = outputs[1];
    auto* z = outputs[2];
    auto* x = outputs[3];

    constexpr int tile = 8;
    int i = 0;

    for (; i + tile <= numSamples; i += tile)
    {
        float l[tile], r[tile];
        for (int j = 0; j < tile; ++j)
        {
            l[j] = left[i + j];
            r[j] = right[i + j];
        }

        for (int j = 0; j < tile; ++j) w[i + j] = l[j] * l0 + r[j] * r0;
        for (int j = 0; j < tile; ++j) y[i + j] = l[j] * l1 + r[j] * r1;
        for (int j = 0; j < tile; ++j) z[i + j] = l[j] * l2 + r[j] * r2;
        for (int j = 0; j < tile; ++j) x[i + j] = l[j] * l3 + r[j] * r3;
    }

    for (; i < numSamples; ++i)
    {
        const auto l = left[i], r = right[i];
        w[i] = l * l0 + r * r0;
        y[i] = l * l1 + r * r1;
        z[i] = l * l2 + r * r2;
        x[i] = l * l3 + r * r3;
    }
}

// Each gain steps by adding its increment once per sample, as the framework's
// ramp does, so that a ramp gives the same samples as one made channel by channel.
void StereoEncoder::encodeRamp (float* const* outputs, const float* left, const float* right, int numSamples,
                                BlockGains& gains) noexcept
{
    int i = 0;

   #if defined(__SSE2__)
    {
        // The four gains of a source in one register: each frame is one vector
        // of the four output channels, and four frames turn into four channel
        // stretches by a transpose.
        auto leftGain = _mm_loadu_ps (gains.left.data()), rightGain = _mm_loadu_ps (gains.right.data());
        const auto leftStep = _mm_loadu_ps (gains.leftStep.data()), rightStep = _mm_loadu_ps (gains.rightStep.data());

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);

            const auto frame = [&] (__m128 leftSample, __m128 rightSample)
            {
                const auto result = _mm_add_ps (_mm_mul_ps (leftSample, leftGain), _mm_mul_ps (rightSample, rightGain));
                leftGain = _mm_add_ps (leftGain, leftStep);
                rightGain = _mm_add_ps (rightGain, rightStep);
                return result;
            };

            auto f0 = frame (_mm_shuffle_ps (l, l, _MM_SHUFFLE (0, 0, 0, 0)), _mm_shuffle_ps (r, r, _MM_SHUFFLE (0, 0, 0, 0)));
            auto f1 = frame (_mm_shuffle_ps (l, l, _MM_SHUFFLE (1, 1, 1, 1)), _mm_shuffle_ps (r, r, _MM_SHUFFLE (1, 1, 1, 1)));
            auto f2 = frame (_mm_shuffle_ps (l, l, _MM_SHUFFLE (2, 2, 2, 2)), _mm_shuffle_ps (r, r, _MM_SHUFFLE (2, 2, 2, 2)));
            auto f3 = frame (_mm_shuffle_ps (l, l, _MM_SHUFFLE (3, 3, 3, 3)), _mm_shuffle_ps (r, r, _MM_SHUFFLE (3, 3, 3, 3)));
            _MM_TRANSPOSE4_PS (f0, f1, f2, f3);

            _mm_storeu_ps (outputs[0] + i, f0);
            _mm_storeu_ps (outputs[1] + i, f1);
            _mm_storeu_ps (outputs[2] + i, f2);
            _mm_storeu_ps (outputs[3] + i, f3);
        }

        _mm_storeu_ps (gains.left.data(), leftGain);
        _mm_storeu_ps (gains.right.data(), rightGain);
    }
   #endif

    auto leftGain = gains.left, rightGain = gains.right;
    const auto leftStep = gains.leftStep, rightStep = gains.rightStep;

    for (; i < numSamples; ++i)
    {
        const auto l = left[i], r = right[i];
        float frame[numChannels];

        for (size_t k = 0; k < (size_t) numChannels; ++k)
        {
            frame[k] = l * leftGain[k] + r * rightGain[k];
            leftGain[k] += leftStep[k];
            rightGain[k] += rightStep[k];
        }

        for (int k = 0; k < numChannels; ++k)
            outputs[k][i] = frame[k];
    }

    gains.left = leftGain;
    gains.right = rightGain;
}
