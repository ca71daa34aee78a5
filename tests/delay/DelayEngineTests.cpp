#include "DelayTestSupport.h"
#include "delay/DelayEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace
{
const float g6 = gainOf (-6.0f);

// An engine at 48 kHz for blocks of 512 with the settings a test gives it,
// every tap bypassed until the test activates one.
struct EngineRig
{
    EngineRig() { engine.prepare ({ 48000.0, 512, 4 }); }

    DelayEngine::Tap& activate (int tap, float timeMs)
    {
        auto& t = settings.taps[(size_t) tap];
        t.active = true;
        t.timeMs = timeMs;
        return t;
    }

    void process (juce::AudioBuffer<float>& buffer) { engine.process (buffer, settings); }

    void processSilence (int blocks = 2)
    {
        juce::AudioBuffer<float> block (4, 512);
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            process (block);
        }
    }

    DelayEngine engine;
    DelayEngine::Settings settings;
};
} // namespace

TEST (DelayEngine, TapRotatedByYaw90TurnsTheWetPathOnly)
{
    EngineRig rig;
    rig.activate (0, 10.0f).yaw = 90.0f; // 480 samples
    rig.processSilence(); // the turn ramps in over these blocks

    // Input channel, then the output at the echo: X becomes Y, Y becomes -X.
    const std::pair<int, std::array<float, 4>> cases[] = { { 0, { g6, 0, 0, 0 } },
                                                           { 1, { 0, 0, 0, -g6 } },
                                                           { 2, { 0, 0, g6, 0 } },
                                                           { 3, { 0, g6, 0, 0 } } };
    for (const auto& [input, echo] : cases)
    {
        SCOPED_TRACE (input);
        rig.engine.reset();
        juce::AudioBuffer<float> block (4, 512);
        block.clear();
        block.setSample (input, 0, 1.0f);
        rig.process (block);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_NEAR (block.getSample (c, 0), c == input ? 1.0f : 0.0f, 1.0e-6f); // the dry scene is not turned
            EXPECT_NEAR (block.getSample (c, 480), echo[(size_t) c], 1.0e-6f);
        }
    }
}

TEST (DelayEngine, BypassedTapsKeepTheirLinesAndLeaveTheDryScene)
{
    EngineRig rig;
    rig.activate (0, 100.0f); // 4800 samples
    rig.processSilence();
    rig.engine.reset();

    juce::AudioBuffer<float> block (4, 512);
    for (int i = 0; i < 5; ++i)
    {
        block.clear();
        if (i == 0)
            block.setSample (0, 0, 1.0f);
        rig.process (block);
    }

    // All taps bypassed: the output is the dry factor times the input.
    rig.settings.taps[0].active = false;
    rig.settings.dryGain = gainOf (-60.0f);
    for (int i = 0; i < 12; ++i)
    {
        auto input = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return std::sin (0.01f * (float) (s + c)); });
        block.makeCopyOf (input);
        rig.process (block);
        for (int c = 0; c < 4; ++c)
            for (int s = 0; s < 512; ++s)
                ASSERT_EQ (block.getSample (c, s), input.getSample (c, s) * gainOf (-60.0f));
    }

    // Active again, the line plays on from where it stopped: the echo is due
    // 4800 - 5 x 512 samples later.
    rig.settings.taps[0].active = true;
    rig.settings.dryGain = 1.0f;
    int echo = -1;
    for (int i = 0; i < 6 && echo < 0; ++i)
    {
        block.clear();
        rig.process (block);
        for (int s = 0; s < 512 && echo < 0; ++s)
            if (block.getSample (0, s) > 0.1f)
                echo = i * 512 + s;
    }
    EXPECT_EQ (echo, 4800 - 5 * 512);
}

TEST (DelayEngine, NonFiniteInputLeavesNoTrace)
{
    EngineRig rig;
    for (int i = 0; i < 5; ++i)
    {
        auto& tap = rig.activate (i, 1.0f + 4.0f * (float) i);
        tap.feedbackDb = 0.0f; // repeats forever
        tap.pitch = 45.0f;
    }

    auto bad = lumo::test::makeBuffer (4, 512, [] (int c, int s) {
        if (s % 97 == c)
            return std::nanf ("");
        if (s == 300)
            return std::numeric_limits<float>::infinity();
        return 0.5f;
    });
    rig.process (bad);

    for (int i = 0; i < 100; ++i)
    {
        auto block = lumo::test::makeBuffer (4, 512, [] (int c, int s) { return 0.1f * std::sin (0.02f * (float) (s + 7 * c)); });
        rig.process (block);
        ASSERT_TRUE (allFinite (block)) << "block " << i;
    }
}
