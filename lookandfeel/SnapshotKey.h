#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Alt+S in any editor saves it at two, four and eight times its size as
// "<productName>_2.png", "_4.png" and "_8.png" in the desktop folder
// "PluginScreenshots", reporting each file (or the failure) on stderr.
// Returns true for Alt+S whatever the outcome, false for every other key.
// Editors reach it through EditorChrome::keyPressed, which passes their
// product name.
//
// Each file is written beside its target first and only then moved over it,
// so a failed save never leaves an empty or partial file in place of an
// earlier good one.
bool handleSnapshotKey (juce::Component& editor, const juce::KeyPress& key, const juce::String& productName);

// The same function under its other name.
inline bool handleScreenshotKey (juce::Component& editor, const juce::KeyPress& key, const juce::String& productName)
{
    return handleSnapshotKey (editor, key, productName);
}

namespace lumo::snapshot
{
// Alt alone, with 's' or 'S'.
bool isSnapshotKey (const juce::KeyPress& key);

// Writes 'image' as PNG into 'file' (which should not exist yet); false when
// the file cannot be opened, the encoder fails or the stream reports an error.
bool writePng (const juce::Image& image, const juce::File& file);

} // namespace lumo::snapshot
