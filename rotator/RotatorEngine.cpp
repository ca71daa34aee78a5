#include "RotatorEngine.h"

#include "FiniteAngle.h"

#include <cmath>

void RotatorEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    const int order = juce::jmax (1, (int) std::sqrt ((double) spec.numChannels) - 1);
    rotator.prepareToPlay (order, (int) spec.maximumBlockSize);
    microMovements.prepare (spec);
    reset();
}

void RotatorEngine::reset() noexcept
{
    startWithoutRamp = true;
}

void RotatorEngine::startMicroMovements (float maxDegrees) noexcept
{
    microMovements.start (maxDegrees);
}

int RotatorEngine::subBlocksPerBlock (const RotatorSettings& settings) noexcept
{
    if (! (settings.trackerActive || settings.microMovements > 0.0f))
        return 1;
    return 1 << juce::jlimit (0, maxUpdateRate, settings.updateRate);
}

void RotatorEngine::processSubBlock (juce::AudioBuffer<float>& buffer, int start, int length,
                                     const RotatorSettings& settings, const std::array<float, 3>* tracked) noexcept
{
    // The walk moves on by the sub-block's real length, empty or the longer last one.
    const float microOffset = settings.microMovementsRun() ? microMovements.process (length, settings.microMovements) : 0.0f;

    const float y = (tracked != nullptr ? (*tracked)[0] : settings.yaw) + microOffset;
    const float p = tracked != nullptr ? (*tracked)[1] : settings.pitch;
    const float r = tracked != nullptr ? (*tracked)[2] : settings.roll;
    rotator.yaw = finiteAngle (settings.yawFlip ? -y : y, rotator.yaw);
    rotator.pitch = finiteAngle (settings.pitchFlip ? -p : p, rotator.pitch);
    rotator.roll = finiteAngle (settings.rollFlip ? -r : r, rotator.roll);

    // The rotation rebuilds its matrix itself when the order changes.
    rotator.order = settings.order;

    // After a prepare or reset the rotation starts at these angles at once;
    // a ramp from whatever came before would sweep the scene.
    if (startWithoutRamp)
    {
        rotator.updateRotMat (rotator.yaw, rotator.pitch, rotator.roll, rotator.order);
        rotator.lastYaw = rotator.yaw;
        rotator.lastPitch = rotator.pitch;
        rotator.lastRoll = rotator.roll;
        rotator.lastOrder = rotator.order;
        startWithoutRamp = false;
    }

    rotator.process (buffer, start, length);
}
