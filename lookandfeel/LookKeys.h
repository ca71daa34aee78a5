#pragma once

#include <juce_core/juce_core.h>

// The component properties that PexaLookAndFeel reads to draw one widget
// otherwise than the rest: only the key's presence counts, so an editor sets
// it to true, e.g.
//
//     slider.getProperties().set (LookKeys::fromCentre, true);
//
// The keys are the stored spellings the look-and-feel was written against,
// two of them differing only in case; use these names, not the texts.
namespace LookKeys
{
// Sliders: the framework-like linear or rotary look instead of the suite's own.
inline const juce::Identifier standardLinear { "StandardLinear" };
inline const juce::Identifier standardRotary { "StandardRotary" };

// Linear sliders (either spelling) and the framework-like rotary look: the
// value is drawn from zero or the middle of the range instead of the start.
inline const juce::Identifier fromCentre { "FromCentre" };
// The same, and the only spelling the suite's own rotary look knows.
inline const juce::Identifier fromCentreRotary { "fromCentre" };

// The suite's own rotary look: the value as an arc symmetric about the middle.
inline const juce::Identifier forWidth { "forWidth" };

// Text buttons: the text may use the whole width (2 px side indents).
inline const juce::Identifier fullTextWidth { "fullTextWidth" };
} // namespace LookKeys
