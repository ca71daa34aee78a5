#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace panner_test
{
// What the restore tests put into a panner's state block, and look for
// afterwards in what the instance saves and sends.
struct PannerSetting
{
    float azimuth = 0.0f, elevation = 0.0f, width = 0.0f;
    int x = 100, y = 100, overlayWidth = 500, overlayHeight = 250;
    bool open = false;
    juce::String customColour; // empty: the track's colour

    // The panner's own state block, with every extra property in the order a panner saves them.
    juce::MemoryBlock block() const;

    // A block the panner saved holds this setting, as restored (isFirstLoad
    // false), with its extra properties in the saved order.
    ::testing::AssertionResult isSavedIn (const juce::MemoryBlock& saved) const;

    // The last record of its own source and the last overlay that the
    // instance with this identifier sent, among these payloads, carry this setting.
    ::testing::AssertionResult wasLastSentBy (const juce::String& id, const std::vector<std::string>& payloads) const;
};

// A host's thread that restores and saves, turn after turn, until stopped,
// with a millisecond between turns for what the message thread does.
class HostRestoreLoop
{
public:
    // turn is called with 0, 1, 2, ... on the host's thread.
    explicit HostRestoreLoop (std::function<void (int turn)> turn);
    ~HostRestoreLoop();

    // Asks it to stop and runs the message loop until it has; false when it
    // hangs (it is then left to itself, and so must be what it uses).
    bool stop (int timeoutMilliseconds = 20000);

    int turns() const noexcept { return count.load(); }

private:
    std::atomic<bool> stopping { false }, done { false };
    std::atomic<int> count { 0 };
    std::thread thread;
};

} // namespace panner_test
