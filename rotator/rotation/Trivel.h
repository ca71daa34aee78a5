#pragma once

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
// an object at a time, except for rezero(), which the message thread may call
// while the audio thread calls getResetYawPitchRoll().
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

    // Sizes everything for the order and block size, then rebuilds the matrix of
    // the stored angles and stored order; the previous matrix is left at zero.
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
            workBuffer.setSize (n, blockSize);

        for (auto* m : { &rotationMatrix, &previousMatrix })
            for (auto& row : *m)
                std::fill (row.begin(), row.end(), 0.0f);

        updateRotMat (yaw, pitch, roll, order);
    }

    // Keeps the current matrix as the previous one and builds the matrix of the
    // given angles (degrees) up to the order. Stores neither angles nor order.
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

    // Yaw, pitch and roll (degrees) of referenceMatrix · R(yaw, pitch, roll).
    std::array<float, 3> getResetYawPitchRoll (float newYaw, float newPitch, float newRoll)
    {
        takePendingReference();

        buildRotation (newYaw * 0.017453292f, newPitch * 0.017453292f, newRoll * 0.017453292f, Rx, Ry, Rz, RxRy, R);
        matrixMultiply (referenceMatrix, R, C);

        return { std::atan2 (C[0][1], C[0][0]) / 3.1415927f * 180.0f,
                 std::atan2 (-C[0][2], std::sqrt (C[1][2] * C[1][2] + C[2][2] * C[2][2])) / 3.1415927f * 180.0f,
                 std::atan2 (C[1][2], C[2][2]) / 3.1415927f * 180.0f };
    }

    // Makes the given head position (degrees) read as zero in later
    // getResetYawPitchRoll() results. Builds the matrices on the caller's stack
    // and hands the reference to the audio thread, which picks it up without
    // waiting at its next getResetYawPitchRoll().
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

    // Rotates [startSample, startSample + numSamples) of every channel in place,
    // ramping every coefficient from the previous matrix when the angles changed.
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
        const int capacity = workBuffer.getNumSamples();

        // A stretch longer than the work buffer is rotated in pieces that
        // continue one ramp, so the buffer is never overrun.
        for (int done = 0; done < numSamples; done += capacity)
        {
            const int start = startSample + done;
            const int length = juce::jmin (capacity, numSamples - done);

            for (int j = 0; j < usedChannels; ++j)
                juce::FloatVectorOperations::copy (workBuffer.getWritePointer (j), buffer.getReadPointer (j, start), length);

            for (int c = 0; c < numChannels; ++c)
                buffer.clear (c, start, length);

            for (int j = 0; j < usedChannels; ++j)
            {
                const int degree = (int) std::sqrt ((double) j);
                const int lastInDegree = juce::jmin ((degree + 1) * (degree + 1), usedChannels);
                const T* in = workBuffer.getReadPointer (j);

                for (int k = degree * degree; k < lastInDegree; ++k)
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

    // Audio thread: adopts a reference handed over by rezero(), unless the
    // message thread is writing it right now (then it is taken next time).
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
