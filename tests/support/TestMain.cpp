#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test binary runs with JUCE's message manager and GUI subsystems up, as
// inside a host, so that processors, editors and hosted bundles work headless.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
