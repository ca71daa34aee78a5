#pragma once

#include "FakeHid.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "rotator/PluginProcessor.h"
#include "rotator/RotatorStateKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace ID = RotatorParameterIDs;

// A rotator processor with a scripted head tracker, driven directly.
struct RotatorRig
{
    // firstReport, when given, is waiting when the processor opens the tracker.
    explicit RotatorRig (bool trackerPlugged = false, std::vector<unsigned char> firstReport = {})
    {
        if (trackerPlugged)
            hid->addDevice (0x2341, 0x8037, L"EDTracker EDTracker2");
        if (! firstReport.empty())
            hid->queueReport (firstReport);

        testing::internal::CaptureStdout();
        processor = std::make_unique<TrivelAudioProcessor> (fakeHid (hid));
        constructionOutput = testing::internal::GetCapturedStdout();
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->getValueTreeState().getParameter (id); }

    void set (const char* id, float plainValue) { lumo::test::setParameter (*processor, id, plainValue); }

    float get (const char* id) { return processor->getValueTreeState().getRawParameterValue (id)->load(); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    // Tracker readings are relative to the rezero reference, which starts all
    // zero (every reading 0); with the identity, the rezero at a head position
    // of 0, they read as the head angles. Needs the tracker connected.
    void useIdentityReference()
    {
        queueAndWait (0, 0, 0);
        processor->rezeroTracker();
    }

    // A tracker report, taken and published by the reader thread on return.
    void queueAndWait (std::uint16_t yaw, std::uint16_t pitch, std::uint16_t roll)
    {
        hid->queueAngles (yaw, pitch, roll);
        ASSERT_TRUE (hid->waitUntilReportsTaken());
    }

    // The reader thread has found the device gone, within 5 s.
    bool waitUntilDisconnected()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (processor->readings().trackerConnected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return ! processor->readings().trackerConnected;
    }

    // The raw tracker value whose yaw reads as the given whole degrees.
    static std::uint16_t trackerYaw (float degrees)
    {
        const double turn = degrees < 0 ? degrees + 360.0 : degrees;
        return (std::uint16_t) std::lround (turn / 360.0 * 65535.0);
    }

    std::shared_ptr<FakeHidState> hid = std::make_shared<FakeHidState>();
    std::unique_ptr<TrivelAudioProcessor> processor;
    std::string constructionOutput;
};

// A scene whose only signal is a constant 1 in the X channel: after a yaw-only
// rotation the Y channel carries sin(yaw), sample by sample.
inline juce::AudioBuffer<float> xOnly (int samples, int channels = 4)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    juce::FloatVectorOperations::fill (b.getWritePointer (3), 1.0f, samples);
    return b;
}

inline juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::Random random (seed);
    return lumo::test::makeBuffer (channels, samples, [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });
}

// Yaw 30, pitch 20 and roll -10 with no flip, each flip alone and all three.
inline std::vector<RotatorSettings> flipCases()
{
    std::vector<RotatorSettings> cases;
    for (int flips : { 0, 1, 2, 4, 7 })
    {
        RotatorSettings s;
        s.yaw = 30.0f;
        s.pitch = 20.0f;
        s.roll = -10.0f;
        s.yawFlip = (flips & 1) != 0;
        s.pitchFlip = (flips & 2) != 0;
        s.rollFlip = (flips & 4) != 0;
        cases.push_back (s);
    }
    return cases;
}

inline float sinDegrees (float degrees)
{
    return std::sin (degrees / 180.0f * 3.1415927f);
}
