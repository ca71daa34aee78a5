#pragma once

#include <juce_core/juce_core.h>

// The panner's extra properties: attributes of the root of its saved state,
// beside the parameters. Their names are the saved format; the processor sets
// them all at construction, in this order.
namespace PannerStateKeys
{
inline const juce::Identifier topDownView { "topDownView" };         // the editor's view shows the scene from above
inline const juce::Identifier isFirstLoad { "isFirstLoad" };         // false once a state was restored
inline const juce::Identifier overlayScreenPosX { "overlayScreenPosX" };
inline const juce::Identifier overlayScreenPosY { "overlayScreenPosY" };
inline const juce::Identifier overlayWidth { "overlayWidth" };
inline const juce::Identifier overlayHeight { "overlayHeight" };
inline const juce::Identifier overlayOpen { "overlayOpen" };
inline const juce::Identifier hasCustomColour { "hasCustomColour" }; // the marker colour is the user's, not the track's
inline const juce::Identifier customOverlayColour { "customOverlayColour" };
} // namespace PannerStateKeys
