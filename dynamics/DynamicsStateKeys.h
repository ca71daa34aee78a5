#pragma once

#include <juce_core/juce_core.h>

// The compressor's and the gate's extra property: an attribute of the root of
// their saved state, beside the parameters. Its name is the saved format.
namespace DynamicsStateKeys
{
inline const juce::Identifier visualiserRange { "visualiserRange" }; // the gain-reduction view's range in dB
} // namespace DynamicsStateKeys
