#pragma once

#include <vector>

// Real spherical harmonics in ACN channel order, and the in-phase weights
// that shape a virtual microphone's beam. Stateless: every helper writes
// into the caller's vector, which is resized to exactly the result's length
// (a caller on the audio thread keeps enough capacity to avoid allocation).
//
// A negative order has no channels: the helpers then leave the vector empty.
class AmbisonicsBase
{
public:
    // In-phase weight of every degree 0..order (orders 0 to 9).
    static void getInPhaseWeights3D (int order, std::vector<float>& weights);

    // Harmonics of a direction in degrees, N3D normalised (orders 0 to 10).
    static void ambiChannelsN3D (float azimuth, float elevation, int order, std::vector<float>& channels);

    // The same with SN3D normalisation, the form the suite's scenes carry.
    static void ambiChannelsSN3D (float azimuth, float elevation, int order, std::vector<float>& channels);
};
