#pragma once

#include "BufferSizing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

// Rotation of a spherical-harmonic scene (ACN order) by yaw, pitch and roll in
// degrees, up to any order. The matrix it replaces is kept so that a change of
// angles is heard as a per-sample ramp of every coefficient across one stretch.
// It also holds the reference rotation that turns absolute head-tracker angles
// into angles relative to the rezero position.
//
// T types the work buffer only; matrices and angles are float. One thread uses
// an object at a time, except for rezero(), which another thread may call while
// the thread that reads the tracker calls getResetYawPitchRoll().
template <typename T>
class Trivel
{
public:
    using Matrix = std::vector<std::vector<float>>;

    Trivel()
    {
        for (auto* m : { &Rx, &Ry, &Rz, &RxRy, &R, &R1, &referenceMatrix, &C, &pendingReference })
            resizeSquare (*m, 3);

        for (size_t i = 0; i < 3; ++i)
            Rx[i][i] = Ry[i][i] = Rz[i][i] = 1.0f;

        prepareToPlay (1, 512);
        updateRotMat (0.0f, 0.0f, 0.0f, order);
    }

    // Not while processing: sizes everything for the order and block size, then
    // rebuilds the matrix of the stored angles and stored order; the previous
    // matrix is left at zero.
    void prepareToPlay (int maxOrder, int blockSize)
    {
        preparedOrder = juce::jmax (1, maxOrder);
        const int n = (preparedOrder + 1) * (preparedOrder + 1);

        resizeSquare (rotationMatrix, n);
        resizeSquare (previousMatrix, n);
        resizeSquare (Rl, 2 * preparedOrder + 1);
        resizeSquare (Rprev, 2 * preparedOrder + 1);

        // At least one sample, so that process() always moves forward.
        blockSize = juce::jmax (1, blockSize);
        if (workBuffer.getNumSamples() != blockSize || workBuffer.getNumChannels() != n)
            setSizeAndWriteZeros (workBuffer, n, blockSize);

        for (auto* m : { &rotationMatrix, &previousMatrix })
            for (auto& row : *m)
                std::fill (row.begin(), row.end(), 0.0f);

        updateRotMat (yaw, pitch, roll, order);
    }

    // Audio thread: keeps the current matrix as the previous one and builds the
    // matrix of the given angles (degrees) up to the order, between stretches.
    // Stores neither angles nor order.
    void updateRotMat (float newYaw, float newPitch, float newRoll, int newOrder)
    {
        const auto n = (size_t) juce::jlimit (0, (int) rotationMatrix.size(), (newOrder + 1) * (newOrder + 1));

        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                previousMatrix[i][j] = rotationMatrix[i][j];

        buildRotation (newYaw / 180.0f * 3.1415927f, newPitch / 180.0f * 3.1415927f, newRoll / 180.0f * 3.1415927f,
                       Rx, Ry, Rz, RxRy, R);

        // The first-order block in ACN order (Y, Z, X).
        const float first[3][3] = { { R[1][1], R[1][2], R[1][0] },
                                    { R[2][1], R[2][2], R[2][0] },
                                    { R[0][1], R[0][2], R[0][0] } };

        rotationMatrix[0][0] = 1.0f;
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                R1[i][j] = rotationMatrix[1 + i][1 + j] = Rprev[i][j] = first[i][j];

        const int highestDegree = juce::jmin (newOrder, preparedOrder);

        for (int l = 2; l <= highestDegree; ++l)
        {
            for (int m = -l; m <= l; ++m)
            {
                for (int n2 = -l; n2 <= l; ++n2)
                {
                    const float d = m == 0 ? 1.0f : 0.0f;
                    const auto absM = (float) std::abs (m);
                    const auto lf = (float) l;
                    const float den = std::abs (n2) < l ? (float) ((l + n2) * (l - n2)) : 2.0f * lf * (2.0f * lf - 1.0f);

                    const float u = std::sqrt ((float) ((l + m) * (l - m)) / den);
                    const float v = 0.5f * std::sqrt ((1.0f + d) * (lf + absM - 1.0f) * (lf + absM) / den) * (1.0f - 2.0f * d);
                    const float w = -0.5f * std::sqrt ((lf - absM - 1.0f) * (lf - absM) / den) * (1.0f - d);

                    // Terms with a zero coefficient would index Rprev out of range.
                    float value = 0.0f;
                    if (u != 0.0f)
                        value += u * P (0, m, n2, l, R1, Rprev);
                    if (v != 0.0f)
                        value += v * V (l, m, n2, R1, Rprev);
                    if (w != 0.0f)
                        value += w * W (l, m, n2, R1, Rprev);

                    Rl[(size_t) (m + l)][(size_t) (n2 + l)] = value;
                }
            }

            const auto offset = (size_t) (l * l);
            for (size_t i = 0; i <= (size_t) (2 * l); ++i)
                for (size_t j = 0; j <= (size_t) (2 * l); ++j)
                    rotationMatrix[offset + i][offset + j] = Rprev[i][j] = Rl[i][j];
        }
    }

    static void matrixMultiply (const Matrix& A, const Matrix& B, Matrix& Cout)
    {
        for (auto& row : Cout)
            std::fill (row.begin(), row.begin() + (std::ptrdiff_t) Cout[0].size(), 0.0f);

        for (size_t j = 0; j < B[0].size(); ++j)
            for (size_t k = 0; k < A[0].size(); ++k)
                for (size_t i = 0; i < A.size(); ++i)
                    Cout[i][j] += A[i][k] * B[k][j];
    }

    static float V (int l, int m, int n, Matrix& r1, Matrix& rPrev)
    {
        if (m == 0)
            return P (1, 1, n, l, r1, rPrev) + P (-1, -1, n, l, r1, rPrev);

        if (m > 0)
        {
            const float delta = m == 1 ? 1.0f : 0.0f;
            return P (1, m - 1, n, l, r1, rPrev) * std::sqrt (1.0f + delta) - P (-1, -m + 1, n, l, r1, rPrev) * (1.0f - delta);
        }

        const float delta = m == -1 ? 1.0f : 0.0f;
        return P (1, m + 1, n, l, r1, rPrev) * (1.0f - delta) + P (-1, -m - 1, n, l, r1, rPrev) * std::sqrt (1.0f + delta);
    }

    static float W (int l, int m, int n, Matrix& r1, Matrix& rPrev)
    {
        if (m == 0)
            return 0.0f;

        if (m > 0)
            return P (1, m + 1, n, l, r1, rPrev) + P (-1, -m - 1, n, l, r1, rPrev);

        return P (1, m - 1, n, l, r1, rPrev) - P (-1, -m + 1, n, l, r1, rPrev);
    }

    // The tracker's reading thread: yaw, pitch and roll (degrees) of
    // referenceMatrix · R(yaw, pitch, roll). It allocates nothing.
    std::array<float, 3> getResetYawPitchRoll (float newYaw, float newPitch, float newRoll)
    {
        takePendingReference();

        buildRotation (newYaw * 0.017453292f, newPitch * 0.017453292f, newRoll * 0.017453292f, Rx, Ry, Rz, RxRy, R);
        matrixMultiply (referenceMatrix, R, C);

        return { std::atan2 (C[0][1], C[0][0]) / 3.1415927f * 180.0f,
                 std::atan2 (-C[0][2], std::sqrt (C[1][2] * C[1][2] + C[2][2] * C[2][2])) / 3.1415927f * 180.0f,
                 std::atan2 (C[1][2], C[2][2]) / 3.1415927f * 180.0f };
    }

    // Any thread but the one calling getResetYawPitchRoll(): makes the given head
    // position (degrees) read as zero in later getResetYawPitchRoll() results.
    // Builds the matrices in vectors of its own (it allocates) and hands the
    // reference over, to be picked up without waiting at the next
    // getResetYawPitchRoll().
    void rezero (float headYaw, float headPitch, float headRoll)
    {
        Matrix rx, ry, rz, rxry, r;
        for (auto* m : { &rx, &ry, &rz, &rxry, &r })
            resizeSquare (*m, 3);
        rx[0][0] = ry[1][1] = rz[2][2] = 1.0f;

        buildRotation (headYaw * 0.017453292f, headPitch * 0.017453292f, headRoll * 0.017453292f, rx, ry, rz, rxry, r);

        const juce::SpinLock::ScopedLockType lock (referenceLock);
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                pendingReference[i][j] = r[j][i];
        referencePending = true;
    }

    // Audio thread: rotates [startSample, startSample + numSamples) of every
    // channel in place, ramping every coefficient from the previous matrix when
    // the angles changed.
    void process (juce::AudioBuffer<T>& buffer, int startSample, int numSamples)
    {
        if (lastOrder != order)
            updateRotMat (yaw, pitch, roll, order);

        // Written as a negation so that a NaN counts as a change.
        const bool changed = ! (yaw == lastYaw && pitch == lastPitch && roll == lastRoll);

        if (changed)
            updateRotMat (yaw, pitch, roll, order);

        const int numChannels = buffer.getNumChannels();
        const int usedChannels = order < 0 ? 0
                                           : juce::jmin ((order + 1) * (order + 1),
                                                         numChannels,
                                                         workBuffer.getNumChannels(),
                                                         (int) rotationMatrix.size());

        for (int c = usedChannels; c < numChannels && numSamples > 0; ++c)
            buffer.clear (c, startSample, numSamples);

        // The matrix is block-diagonal by degree: each degree is mixed within
        // itself. Degrees 0 and 1, all a first-order scene has, are rotated in
        // place in one pass over the stretch; higher degrees go through the
        // work buffer.
        for (int degree = 0; degree * degree < usedChannels && numSamples > 0; ++degree)
        {
            const int first = degree * degree;
            const int end = juce::jmin ((degree + 1) * (degree + 1), usedChannels);

            if (degree == 0)
                scaleChannelZero (buffer.getWritePointer (0, startSample), numSamples, changed);
            else if (degree == 1 && end == 4)
                rotateFirstDegree (buffer, startSample, numSamples, changed);
            else
                rotateThroughWorkBuffer (buffer, first, end, startSample, numSamples, changed);
        }

        lastYaw = yaw;
        lastPitch = pitch;
        lastRoll = roll;
        lastOrder = order;
    }

    Matrix Rx, Ry, Rz, RxRy, R, Rl, R1, Rprev;
    Matrix referenceMatrix;
    Matrix C;
    juce::AudioBuffer<T> workBuffer;

    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    float lastYaw = 0.0f, lastPitch = 0.0f, lastRoll = 0.0f;
    int order = 1;
    int lastOrder = 0;

    Matrix rotationMatrix;
    Matrix previousMatrix;

private:
    static void resizeSquare (Matrix& m, int n)
    {
        m.resize ((size_t) n);
        for (auto& row : m)
            row.resize ((size_t) n, 0.0f);
    }

    // Rx(roll), Ry(pitch), Rz(yaw) and R = (Rx · Ry) · Rz, angles in radians.
    // Only the angle-dependent entries are written; the rest keep their zeros
    // and ones.
    static void buildRotation (float yawRad, float pitchRad, float rollRad,
                               Matrix& rx, Matrix& ry, Matrix& rz, Matrix& rxry, Matrix& r)
    {
        const float cr = std::cos (rollRad), sr = std::sin (rollRad);
        rx[0][0] = 1.0f;
        rx[1][1] = cr;
        rx[1][2] = -sr;
        rx[2][1] = sr;
        rx[2][2] = cr;

        const float cp = std::cos (pitchRad), sp = std::sin (pitchRad);
        ry[0][0] = cp;
        ry[0][2] = sp;
        ry[1][1] = 1.0f;
        ry[2][0] = -sp;
        ry[2][2] = cp;

        const float cy = std::cos (yawRad), sy = std::sin (yawRad);
        rz[0][0] = cy;
        rz[0][1] = -sy;
        rz[1][0] = sy;
        rz[1][1] = cy;
        rz[2][2] = 1.0f;

        matrixMultiply (rx, ry, rxry);
        matrixMultiply (rxry, rz, r);
    }

    // P(i, a, b) of the recursion, rows of rPrev indexed a + l - 1.
    static float P (int i, int a, int b, int l, const Matrix& r1, const Matrix& rPrev)
    {
        const auto r = [&] (int j) { return r1[(size_t) (i + 1)][(size_t) (j + 1)]; };
        const auto& row = rPrev[(size_t) (a + l - 1)];

        if (b == -l)
            return r (1) * row[0] + r (-1) * row[(size_t) (2 * l - 2)];
        if (b == l)
            return r (1) * row[(size_t) (2 * l - 2)] - r (-1) * row[0];
        return r (0) * row[(size_t) (b + l - 1)];
    }

    // Channel 0 is only ever scaled, in practice by 1 throughout.
    void scaleChannelZero (T* samples, int numSamples, bool changed) const
    {
        const float target = rotationMatrix[0][0];
        const float previous = changed ? previousMatrix[0][0] : target;
        if (previous == target)
        {
            if (target != 1.0f)
                juce::FloatVectorOperations::multiply (samples, (T) target, numSamples);
            return;
        }

        const float inc = (target - previous) / (float) numSamples;
        float a = previous;
        for (int s = 0; s < numSamples; ++s)
        {
            samples[s] = (T) a * samples[s];
            a += inc;
        }
    }

    // Channels 1 to 3, one frame at a time: each output sums the products of
    // its row in the order of the input channels.
    void rotateFirstDegree (juce::AudioBuffer<T>& buffer, int startSample, int numSamples, bool changed) const
    {
        T* const channels[3] = { buffer.getWritePointer (1, startSample), buffer.getWritePointer (2, startSample),
                                 buffer.getWritePointer (3, startSample) };
        float target[3][3], previous[3][3];
        for (size_t k = 0; k < 3; ++k)
            for (size_t j = 0; j < 3; ++j)
            {
                target[k][j] = rotationMatrix[k + 1][j + 1];
                previous[k][j] = previousMatrix[k + 1][j + 1];
            }

        if (changed)
            rampFirstDegree (channels[0], channels[1], channels[2], previous, target, numSamples);
        else
            mixFirstDegree (channels[0], channels[1], channels[2], target, numSamples);
    }

    static void mixFirstDegree (T* __restrict y, T* __restrict z, T* __restrict x, const float (&m)[3][3], int numSamples)
    {
        const T m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
        const T m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
        const T m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];

        for (int s = 0; s < numSamples; ++s)
        {
            const T inY = y[s], inZ = z[s], inX = x[s];
            y[s] = m00 * inY + m01 * inZ + m02 * inX;
            z[s] = m10 * inY + m11 * inZ + m12 * inX;
            x[s] = m20 * inY + m21 * inZ + m22 * inX;
        }
    }

    // Each coefficient steps by its own increment, sample by sample, as a
    // linear ramp that reaches the target at the first sample after the stretch.
    static void rampFirstDegree (T* __restrict y, T* __restrict z, T* __restrict x, const float (&previous)[3][3],
                                 const float (&target)[3][3], int numSamples)
    {
        float a[3][3], inc[3][3];
        for (size_t k = 0; k < 3; ++k)
            for (size_t j = 0; j < 3; ++j)
            {
                a[k][j] = previous[k][j];
                inc[k][j] = (target[k][j] - previous[k][j]) / (float) numSamples;
            }

        for (int s = 0; s < numSamples; ++s)
        {
            const T in[3] = { y[s], z[s], x[s] };
            T out[3];
            for (size_t k = 0; k < 3; ++k)
                out[k] = (T) a[k][0] * in[0] + (T) a[k][1] * in[1] + (T) a[k][2] * in[2];
            y[s] = out[0];
            z[s] = out[1];
            x[s] = out[2];

            for (size_t k = 0; k < 3; ++k)
                for (size_t j = 0; j < 3; ++j)
                    a[k][j] += inc[k][j];
        }
    }

    // Channels first to end - 1 (one degree, or the part of it the buffer
    // has): copied into the work buffer, then summed back. A stretch longer
    // than the work buffer goes in pieces that continue one ramp.
    void rotateThroughWorkBuffer (juce::AudioBuffer<T>& buffer, int first, int end, int startSample, int numSamples, bool changed)
    {
        const int capacity = workBuffer.getNumSamples();

        for (int done = 0; done < numSamples; done += capacity)
        {
            const int start = startSample + done;
            const int length = juce::jmin (capacity, numSamples - done);

            for (int j = first; j < end; ++j)
            {
                juce::FloatVectorOperations::copy (workBuffer.getWritePointer (j), buffer.getReadPointer (j, start), length);
                buffer.clear (j, start, length);
            }

            for (int j = first; j < end; ++j)
            {
                const T* in = workBuffer.getReadPointer (j);

                for (int k = first; k < end; ++k)
                {
                    T* out = buffer.getWritePointer (k, start);
                    const float target = rotationMatrix[(size_t) k][(size_t) j];

                    if (! changed)
                    {
                        juce::FloatVectorOperations::addWithMultiply (out, in, (T) target, length);
                        continue;
                    }

                    const float previous = previousMatrix[(size_t) k][(size_t) j];
                    const float inc = (target - previous) / (float) numSamples;
                    float a = done == 0 ? previous : previous + inc * (float) done;

                    for (int s = 0; s < length; ++s)
                    {
                        out[s] += (T) a * in[s];
                        a += inc;
                    }
                }
            }
        }
    }

    // The tracker's reading thread: adopts a reference handed over by rezero(),
    // unless it is being written right now (then it is taken next time).
    void takePendingReference()
    {
        if (! referencePending.load (std::memory_order_acquire))
            return;

        const juce::SpinLock::ScopedTryLockType lock (referenceLock);
        if (! lock.isLocked())
            return;

        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                referenceMatrix[i][j] = pendingReference[i][j];
        referencePending = false;
    }

    int preparedOrder = 1;
    Matrix pendingReference;
    juce::SpinLock referenceLock;
    std::atomic<bool> referencePending { false };
};
