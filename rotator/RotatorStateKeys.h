#pragma once

#include <juce_core/juce_core.h>

// The rotator's extra property: an attribute of the root of its saved state,
// beside the parameters. Its name is the saved format.
namespace RotatorStateKeys
{
inline const juce::Identifier oscPortNumber { "oscPortNumber" }; // the UDP port for OSC input
} // namespace RotatorStateKeys
