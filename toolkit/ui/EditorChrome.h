#pragma once

#include "KeptPicture.h"
#include "OrderDisplay.h"
#include "PexaLookAndFeel.h"
#include "PluginIdentity.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <vector>

// What every editor repeats: the suite's look-and-feel, installed one of two
// ways, the dark background, the rounded panels with their shadow, the logo
// texts in the bottom strip and the order badge in that strip (an editor
// that shows no order, such as the panner's, leaves the badge out). The
// chrome fills the editor's whole bounds, so the editor is made opaque.
//
// Make it the editor's first member, so that it outlives every child that
// draws with its look-and-feel:
//
//     EditorChrome chrome { *this, identity::LumoGate, EditorChrome::Installation::asDefault };
//
//     void paint (juce::Graphics& g) override { chrome.paint (g, { panelA, panelB }); }
//     void resized() override { chrome.resized(); auto area = chrome.contentBounds(); ... }
//     bool keyPressed (const juce::KeyPress& key) override { return chrome.keyPressed (key); }
//     void timerCallback() override { chrome.setOrder (processor.currentOrder.load()); ... }
class EditorChrome
{
public:
    enum class Installation
    {
        onEditor,  // set on the editor, which hands it down to its children
        asDefault  // also the default look-and-feel, for the windows and menus the editor opens;
                   // while any such editor of the bundle is open, one of theirs is the default
    };

    enum class OrderBadge
    {
        shown,
        none
    };

    // Message thread: from the editor's constructor and destructor.
    EditorChrome (juce::Component& editor, const PluginIdentity& identity, Installation installation,
                  OrderBadge badge = OrderBadge::shown);
    ~EditorChrome();

    PexaLookAndFeel lookAndFeel;
    OrderDisplay orderDisplay;

    // Message thread: background, logo texts over the editor's whole bounds,
    // then each panel's shadow and fill (all shadows first, so none falls on a
    // neighbour). Drawn from an image of the last such picture, rendered again
    // only when the editor's size, the panels or the display scale change:
    // every repaint of a part that animates repaints what lies behind it, and
    // blurring the shadows each time kept a core busy.
    void paint (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels);
    void paintPanels (juce::Graphics& g, std::initializer_list<juce::Rectangle<int>> panels);

    // Message thread: places the order badge (when shown) in the bottom
    // strip; call from the editor's resized().
    void resized();

    // Message thread: the editor's bounds less the logo strip at the bottom.
    juce::Rectangle<int> contentBounds() const;

    // Message thread: the order the badge shows.
    void setOrder (int order) { orderDisplay.setOrder (order); }

    // Message thread: Alt+S saves snapshots of the editor, named after the product.
    bool keyPressed (const juce::KeyPress& key);

    const PluginIdentity& getIdentity() const noexcept { return identity; }

    static constexpr float panelCornerSize = 8.0f;
    static juce::Rectangle<int> orderBadgeBounds (int editorHeight) { return { 10, editorHeight - 35, 30, 30 }; }

private:
    juce::Component& editor;
    const PluginIdentity identity;
    const Installation installation;
    const bool showsOrderBadge;

    // The picture paint() draws, and the panels it shows.
    KeptPicture picture;
    std::vector<juce::Rectangle<int>> picturedPanels;

    JUCE_DECLARE_NON_COPYABLE (EditorChrome)
};
