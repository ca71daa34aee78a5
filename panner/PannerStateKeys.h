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

// The IDs of the panner's parameters: the host's automation and the saved
// state name them.
namespace PannerParameterIDs
{
inline constexpr const char* azimuth = "azimuth";     // degrees, -180 to 180
inline constexpr const char* elevation = "elevation"; // degrees, -90 to 90
inline constexpr const char* width = "width";         // degrees, 0 to 180
} // namespace PannerParameterIDs
