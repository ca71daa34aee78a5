#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lumo::test
{
// A hosted instance's editor shown as a host shows it: in a top-level window
// on the desktop, with the bundle's own X window embedded in it. Its pixels
// are read back from the X server, from outside the bundle, even where
// another window covers them. Needs an X display (xvfb-run).
//
// The first window installs an X error handler for the process that records
// every error with the connection it came on, instead of ending the process
// as Xlib's default handler does. Each copy of JUCE (the test host's, every
// bundle's) has a connection of its own: errors on the test host's own
// connections are set aside (its JUCE, a host we write, meets a display
// with no window manager in its own way), and an error on a bundle's
// connection fails the running test when a window closes, as it would end
// a host that keeps the default handler.
class EditorWindow
{
public:
    // Opens the editor with its window's top left corner at the given place
    // on the screen and waits until the bundle's window is on screen.
    EditorWindow (juce::AudioProcessor& instance, juce::Point<int> topLeft, int timeoutMilliseconds = 5000);

    // Closes it as a host closes the window (the editor first).
    ~EditorWindow();

    // True while the bundle's window is on screen.
    bool isOpen() const;

    // The bundle's window as the X server holds it, or a null image.
    juce::Image capture() const;

    // Paints over the bundle's window from outside and tells it to draw it
    // again, as when a window above it goes away; true when every pixel has
    // been drawn again in time. Only a bundle whose message loop and timers
    // run redraws.
    bool redrawsWithin (int timeoutMilliseconds);

    // The X errors on a bundle's connection not taken before, one line each
    // (what, from which request, on which resource).
    static juce::StringArray takeBundleXErrors();

private:
    struct Native;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<Native> native;

    JUCE_DECLARE_NON_COPYABLE (EditorWindow)
};

} // namespace lumo::test
