// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

// JUCE's declarations of its X window system, to tell the test host's own
// connection from the bundles'.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EditorWindow.h"

#include "Vst3TestHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <mutex>
#include <set>

namespace lumo::test
{
namespace
{
// Every X error of the process, kept by the handler below. Xlib calls it on
// whichever thread reads the failing connection: a bundle's JUCE reads its
// own on a thread of its own until the host drives it.
struct XErrorLog
{
    std::mutex lock;
    std::set<Display*> hostDisplays;
    juce::StringArray bundleErrors;
    int taken = 0;

    static XErrorLog& get()
    {
        static XErrorLog log;
        return log;
    }

    static int record (Display* display, XErrorEvent* event)
    {
        // Only local look-ups here: a handler must not send requests.
        char text[128] {}, request[128] {};
        XGetErrorText (display, event->error_code, text, (int) sizeof (text));
        XGetErrorDatabaseText (display, "XRequest", std::to_string ((int) event->request_code).c_str(),
                               std::to_string ((int) event->request_code).c_str(), request, (int) sizeof (request));

        auto& log = get();
        const std::lock_guard<std::mutex> hold (log.lock);
        if (log.hostDisplays.count (display) == 0)
            log.bundleErrors.add (juce::String (text) + " from " + juce::String (request)
                                  + (event->request_code >= 128 ? "." + juce::String ((int) event->minor_code) : juce::String())
                                  + " on 0x" + juce::String::toHexString ((juce::int64) event->resourceid));
        return 0;
    }

    // Once, before the first window: from then on no X error ends the process.
    static void install()
    {
        static const auto installed = [] {
            XSetErrorHandler (&XErrorLog::record);
            return true;
        }();
        juce::ignoreUnused (installed);
    }

    void setHostDisplay (Display* display, bool isHost)
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (isHost)
            hostDisplays.insert (display);
        else
            hostDisplays.erase (display);
    }
};

// What the window is painted over with: a colour no editor of the suite draws.
constexpr unsigned long paintedOver = 0xff00ff;

bool isViewable (Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The window the bundle made: the largest viewable one two levels below the
// host's top-level window (the host's embedding window between them).
::Window findBundleWindow (Display* display, ::Window window, int depth = 0)
{
    if (depth == 2)
        return isViewable (display, window) ? window : 0;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return 0;

    ::Window best = 0;
    long bestArea = 0;
    for (unsigned int i = 0; i < numChildren; ++i)
    {
        const auto found = findBundleWindow (display, children[i], depth + 1);
        XWindowAttributes attributes {};
        if (found != 0 && XGetWindowAttributes (display, found, &attributes) != 0
            && (long) attributes.width * attributes.height > bestArea)
        {
            best = found;
            bestArea = (long) attributes.width * attributes.height;
        }
    }

    if (children != nullptr)
        XFree (children);
    return best;
}
} // namespace

struct EditorWindow::Native
{
    Display* display = nullptr;
    ::Window bundleWindow = 0;
};

EditorWindow::EditorWindow (juce::AudioProcessor& instance, juce::Point<int> topLeft, int timeoutMilliseconds)
    : native (std::make_unique<Native>())
{
    auto& log = XErrorLog::get();
    XErrorLog::install();
    native->display = XOpenDisplay (nullptr);
    if (native->display == nullptr)
        return;
    log.setHostDisplay (native->display, true);
    log.setHostDisplay (juce::XWindowSystem::getInstance()->getDisplay(), true);

    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return;

    window = std::make_unique<juce::DocumentWindow> (instance.getName(), juce::Colours::black,
                                                     juce::DocumentWindow::closeButton, true);
    window->setUsingNativeTitleBar (true);
    window->setContentNonOwned (editor.get(), true);
    window->setTopLeftPosition (topLeft);
    window->setVisible (true);

    // Kept off screen and composited, as a compositing desktop does, so that
    // its pixels can be read even while another program's window covers it.
    const auto top = (::Window) (juce::pointer_sized_uint) window->getWindowHandle();
    int eventBase = 0, errorBase = 0;
    if (XCompositeQueryExtension (native->display, &eventBase, &errorBase))
        XCompositeRedirectWindow (native->display, top, CompositeRedirectAutomatic);

    Vst3TestHost::pumpUntil ([&] {
        native->bundleWindow = findBundleWindow (native->display, top);
        return native->bundleWindow != 0;
    }, timeoutMilliseconds);
}

EditorWindow::~EditorWindow()
{
    editor.reset();
    window.reset();
    Vst3TestHost::pump (50);
    if (native->display != nullptr)
    {
        // Its own errors come in while it is still known, and it is forgotten
        // before a bundle's new connection can take its address.
        XSync (native->display, False);
        XErrorLog::get().setHostDisplay (native->display, false);
        XCloseDisplay (native->display);
    }

    const auto errors = takeBundleXErrors();
    if (! errors.isEmpty())
        ADD_FAILURE() << "X errors on a bundle's connection:\n" << errors.joinIntoString ("\n");
}

juce::StringArray EditorWindow::takeBundleXErrors()
{
    auto& log = XErrorLog::get();
    const std::lock_guard<std::mutex> hold (log.lock);
    juce::StringArray errors;
    for (int i = log.taken; i < log.bundleErrors.size(); ++i)
        errors.add (log.bundleErrors[i]);
    log.taken = log.bundleErrors.size();
    return errors;
}

bool EditorWindow::isOpen() const
{
    return native->bundleWindow != 0 && isViewable (native->display, native->bundleWindow);
}

juce::Image EditorWindow::capture() const
{
    XWindowAttributes attributes {};
    if (! isOpen() || XGetWindowAttributes (native->display, native->bundleWindow, &attributes) == 0)
        return {};

    auto* x = XGetImage (native->display, native->bundleWindow, 0, 0, (unsigned int) attributes.width,
                         (unsigned int) attributes.height, AllPlanes, ZPixmap);
    if (x == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int py = 0; py < attributes.height; ++py)
        for (int px = 0; px < attributes.width; ++px)
            image.setPixelAt (px, py, juce::Colour ((juce::uint32) XGetPixel (x, px, py) | 0xff000000u));
    XDestroyImage (x);
    return image;
}

bool EditorWindow::redrawsWithin (int timeoutMilliseconds)
{
    if (! isOpen())
        return false;

    auto* display = native->display;
    auto gc = XCreateGC (display, native->bundleWindow, 0, nullptr);
    XSetForeground (display, gc, paintedOver);
    XFillRectangle (display, native->bundleWindow, gc, 0, 0, 10000, 10000);
    XFreeGC (display, gc);
    XClearArea (display, native->bundleWindow, 0, 0, 0, 0, True); // no background: only the Expose
    XSync (display, False);

    const auto paintedOverColour = juce::Colour ((juce::uint32) paintedOver | 0xff000000u);
    return Vst3TestHost::pumpUntil ([&] {
        const auto image = capture();
        if (image.isNull())
            return false;
        for (int py = 0; py < image.getHeight(); ++py)
            for (int px = 0; px < image.getWidth(); ++px)
                if (image.getPixelAt (px, py) == paintedOverColour)
                    return false;
        return true;
    }, timeoutMilliseconds);
}

} // namespace lumo::test
