/*
 * Draws and wires a shared editor frame around a host component. The constructor installs its look
 * and feel either as the process-wide default or on the editor alone, and may add an order badge.
 * paint, resized and keyPressed are forwarded from the editor's own overrides. The destructor
 * undoes the installation, clearing the global default only while it is still this object's.
 */
#include "EditorChrome.h"

#include "Palette.h"
#include "SnapshotKey.h"

EditorChrome::EditorChrome (juce::Component& e, const PluginIdentity& id, Installation how, OrderBadge badge)
    : editor (e), identity (id), installation (how), showsOrderBadge (badge == OrderBadge::shown)
{
    lookAndFeel.setVersionText (identity.version);

    if (installation == Installation::asDefault)
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    else
        editor.setLookAndFeel (&lookAndFeel);

    if (showsOrderBadge)
    {
        // The badge only gets its image and font when shown; resized positions it only in that
        // case too.
        orderDisplay.image = PexaLookAndFeel::orderBadgeImage();
        orderDisplay.font = lookAndFeel.orderBadgeFont();
        editor.addAndMakeVisible (orderDisplay);
    }
}

EditorChrome::~EditorChrome()
{
    // The badge and look and feel are members destroyed with this object, so the editor must let
    // go of both first.
    editor.removeChildComponent (&orderDisplay);
    editor.setLookAndFeel (nullptr);

    // Another editor may have installed its own default since.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void EditorChrome::paint (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels)
{
    g.fillAll (customGrey.darker (0.3f));
    lookAndFeel.drawLogoArea (g, editor.getLocalBounds(), identity.productName, false);
    paintPanels (g, panels);
}

void EditorChrome::paintPanels (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels)
{
    // Every shadow is drawn before any fill, so no shadow lands on a panel that was already
    // filled.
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
    if (showsOrderBadge)
        orderDisplay.setBounds (orderBadgeBounds (editor.getHeight()));
}

juce::Rectangle<int> EditorChrome::contentBounds() const
{
    // The bottom logoAreaHeight pixels are kept for the logo area.
    return editor.getLocalBounds().withTrimmedBottom (lookAndFeel.logoAreaHeight);
}

bool EditorChrome::keyPressed (const juce::KeyPress& key)
{
    return handleSnapshotKey (editor, key, identity.productName);
}
