#include "EditorChrome.h"

#include "Palette.h"
#include "SnapshotKey.h"
#include "ThreadRules.h"

#include <algorithm>
#include <vector>

namespace
{
// Message thread: the chromes that installed the default look-and-feel and
// are still alive, oldest first. Each bundle has its own copy of this code and
// of the default, so the list holds one bundle's editors.
std::vector<EditorChrome*>& defaultInstallers()
{
    static std::vector<EditorChrome*> chromes;
    return chromes;
}
} // namespace

EditorChrome::EditorChrome (juce::Component& e, const PluginIdentity& id, Installation how, OrderBadge badge)
    : editor (e), identity (id), installation (how), showsOrderBadge (badge == OrderBadge::shown)
{
    LUMO_MESSAGE_THREAD_ONLY;

    lookAndFeel.setVersionText (identity.version);

    // Nothing behind the editor needs painting when one of its parts repaints.
    editor.setOpaque (true);

    // The editor draws with its own instance either way: the default may
    // belong to another editor of the bundle, which can close first.
    editor.setLookAndFeel (&lookAndFeel);
    if (installation == Installation::asDefault)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        defaultInstallers().push_back (this);
    }

    if (showsOrderBadge)
    {
        orderDisplay.image = PexaLookAndFeel::orderBadgeImage();
        orderDisplay.font = lookAndFeel.orderBadgeFont();
        editor.addAndMakeVisible (orderDisplay);
    }
}

EditorChrome::~EditorChrome()
{
    LUMO_MESSAGE_THREAD_ONLY;

    editor.removeChildComponent (&orderDisplay);
    editor.setLookAndFeel (nullptr);

    if (installation != Installation::asDefault)
        return;

    // The default goes to the newest editor still open, or back to the
    // framework's own when none is.
    auto& installers = defaultInstallers();
    installers.erase (std::remove (installers.begin(), installers.end(), this), installers.end());
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (installers.empty() ? nullptr : &installers.back()->lookAndFeel);
}

void EditorChrome::paint (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels)
{
    if (! std::equal (panels.begin(), panels.end(), picturedPanels.begin(), picturedPanels.end()))
    {
        picture.forget();
        picturedPanels.assign (panels.begin(), panels.end());
    }

    picture.draw (g, editor.getLocalBounds(), [this, panels] (juce::Graphics& image)
    {
        image.fillAll (customGrey.darker (0.3f));
        lookAndFeel.drawLogoArea (image, editor.getLocalBounds(), identity.productName, false);
        paintPanels (image, panels);
    });
}

void EditorChrome::paintPanels (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels)
{
    for (const auto& panel : panels)
    {
        juce::Path shape;
        shape.addRoundedRectangle (panel.toFloat(), panelCornerSize);
        lookAndFeel.panelShadow.drawForPath (g, shape);
    }

    g.setColour (customGrey);
    for (const auto& panel : panels)
        g.fillRoundedRectangle (panel.toFloat(), panelCornerSize);
}

void EditorChrome::resized()
{
    LUMO_MESSAGE_THREAD_ONLY;

    if (showsOrderBadge)
        orderDisplay.setBounds (orderBadgeBounds (editor.getHeight()));
}

juce::Rectangle<int> EditorChrome::contentBounds() const
{
    return editor.getLocalBounds().withTrimmedBottom (lookAndFeel.logoAreaHeight);
}

bool EditorChrome::keyPressed (const juce::KeyPress& key)
{
    LUMO_MESSAGE_THREAD_ONLY;
    return handleSnapshotKey (editor, key, identity.productName);
}
