#pragma once

#include <juce_data_structures/juce_data_structures.h>

// One panner instance's source as the instance network shares it. A value that
// was never set is void: it reads as 0 and as empty text.
struct SourceProperties
{
    juce::Value uuid;
    juce::Value azimuth;
    juce::Value elevation;
    juce::Value width;
    juce::Value trackName;
    juce::Value trackColour; // juce::Colour::toString text
};

// The one overlay window that the instance network shares.
struct OverlayProperties
{
    juce::Value open;
    juce::Value x, y;
    juce::Value width, height; // size of the overlay view the window shows
    juce::Value owner;         // identifier of the instance that shows it, or "none"
};
