/*
 * Mixes a fixed number of delay taps into an ambisonic signal. Each tap pairs a delay line with a
 * rotator that gives its echoes a direction. prepare sizes the lines, rotators and two scratch
 * buffers for one block size; before that, process only applies the dry gain. process first
 * applies the settings of every active tap, then works through the buffer in prepared-size chunks.
 * In each chunk, every active tap's output is rotated and summed into wetBuffer, then added onto
 * the dry-scaled input.
 */
#include "DelayEngine.h"

#include "BlockChunks.h"
#include "BufferSizing.h"
#include "FiniteAngle.h"

void DelayEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    // At least 1, so a prepared engine never has a size of 0; reset and process use 0 to mean
    // unprepared.
    preparedBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);
    const juce::dsp::ProcessSpec tapSpec { spec.sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) numChannels };

    for (size_t i = 0; i < numTaps; ++i)
    {
        auto& line = delayLines[i];
        line.setMaximumDelayMs (maxDelayMs);
        line.prepare (tapSpec);
        line.setDelayMs (500.0f);
        line.setWetGain (1.0f);
        // The dry signal is added once per chunk through settings.dryGain, not by each tap's line.
        line.setDryGain (0.0f);

        rotators[i].prepareToPlay (maxOrder, preparedBlockSize);
    }

    // Chunks are never longer than preparedBlockSize, so these scratch buffers never need resizing
    // during processing.
    setSizeAndWriteZeros (tapBuffer, numChannels, preparedBlockSize);
    setSizeAndWriteZeros (wetBuffer, numChannels, preparedBlockSize);
}

void DelayEngine::applyTap (int tap, const Tap& settings, int order)
{
    auto& line = delayLines[(size_t) tap];
    line.setOrder (order);
    line.setDelayMs (settings.timeMs);
    line.setFeedbackDb (settings.feedbackDb);
    line.setGainDb (settings.gainDb);

    auto& rotator = rotators[(size_t) tap];
    // finiteAngle receives the current angle as its fallback.
    rotator.yaw = finiteAngle (settings.yaw, rotator.yaw);
    rotator.pitch = finiteAngle (settings.pitch, rotator.pitch);
    rotator.roll = finiteAngle (settings.roll, rotator.roll);
    // This method rebuilds the matrix directly only when the order changes.
    if (rotator.order != order)
    {
        rotator.order = order;
        rotator.updateRotMat (rotator.yaw, rotator.pitch, rotator.roll, rotator.order);
    }
}

void DelayEngine::reset()
{
    if (preparedBlockSize == 0)
        return; // nothing held yet

    for (size_t i = 0; i < numTaps; ++i)
    {
        delayLines[i].reset();

        // Same sizes, so nothing is resized: both matrices are rebuilt from
        // the angles and no ramp is pending.
        rotators[i].prepareToPlay (maxOrder, preparedBlockSize);
    }

    tapBuffer.clear();
    wetBuffer.clear();
}

void DelayEngine::process (juce::AudioBuffer<float>& buffer, const Settings& settings)
{
    if (preparedBlockSize == 0)
    {
        buffer.applyGain (settings.dryGain);
        return;
    }

    if (buffer.getNumSamples() == 0)
        return;

    // Inactive taps keep whatever settings they last received.
    for (int i = 0; i < numTaps; ++i)
        if (settings.taps[(size_t) i].active)
            applyTap (i, settings.taps[(size_t) i], settings.order);

    forEachChunk (buffer, preparedBlockSize, [&] (juce::AudioBuffer<float>& chunk) { processChunk (chunk, settings); });
}

void DelayEngine::processChunk (juce::AudioBuffer<float>& chunk, const Settings& settings)
{
    const int n = chunk.getNumSamples();
    // A negative order mixes no wet signal at all. Order 1 on a 2-channel chunk uses min(4,
    // numChannels, 2) = 2 channels.
    const int usedChannels = settings.order < 0 ? 0
                                                : juce::jmin ((settings.order + 1) * (settings.order + 1), numChannels,
                                                              chunk.getNumChannels());

    // Only the first n samples are cleared, which is all this chunk reads.
    tapBuffer.clear (0, n);
    wetBuffer.clear (0, n);

    for (size_t i = 0; i < numTaps; ++i)
    {
        if (! settings.taps[i].active)
            continue;

        delayLines[i].process (chunk, tapBuffer);
        // Outside the feedback loop: every repeat of a tap comes from the same direction.
        rotators[i].process (tapBuffer, 0, n);

        for (int c = 0; c < usedChannels; ++c)
            wetBuffer.addFrom (c, 0, tapBuffer, c, 0, n);
    }

    // The dry gain scales every channel, including channels beyond usedChannels, which receive no
    // wet signal.
    for (int c = 0; c < chunk.getNumChannels(); ++c)
        chunk.applyGain (c, 0, n, settings.dryGain);

    for (int c = 0; c < usedChannels; ++c)
        chunk.addFrom (c, 0, wetBuffer, c, 0, n, settings.wetGain);
}
