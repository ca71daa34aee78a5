#include <gtest/gtest.h>

// The toolkit's DSP needs neither JUCE's message manager nor its GUI: these
// tests run without either, as the DSP library links without them.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
