#pragma once

#include <juce_graphics/juce_graphics.h>

// The suite's five colours. Internal linkage on purpose: every unit that
// includes this header holds its own copy, so nothing depends on the order of
// static initialisation across units.
static const juce::Colour customBaseGrey   { 0xff424242 };
static const juce::Colour customGrey       { 0xff424242 };
static const juce::Colour customBlue       { 0xffcbcbcb }; // a light grey, despite its name
static const juce::Colour customLightGrey  { 0xff787878 };
static const juce::Colour customBrightGrey { 0xffe4e4e4 };
