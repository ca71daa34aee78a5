// Writes one PNG per group of shared widgets into the build folder's
// snapshots/ so that a reviewer can see the suite's look at a glance.
#include "RenderHelpers.h"

#include <LevelMeter.h>
#include <LookKeys.h>
#include <OrderDisplay.h>
#include <PexaLookAndFeel.h>
#include <Slider_reverse.h>
#include <SnapshotKey.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// The same darkened grey that the editors paint behind their widgets, so each sheet looks like an
// editor page.
const juce::Colour editorBackground = customGrey.darker (0.3f);

// An editor-like page: the suite's background, a caption above every widget.
class Sheet : public juce::Component
{
public:
    // The look is set on the sheet before any widget is added, so each child reaches it through
    // the parent chain.
    Sheet (int w, int h)
    {
        setLookAndFeel (&lookAndFeel);
        lookAndFeel.setVersionText ("1.5.3");
        setSize (w, h);
    }

    // Clears the sheet's pointer before the lookAndFeel member is destroyed.
    ~Sheet() override
    {
        setLookAndFeel (nullptr);
    }

    // Takes ownership of the widget, places and shows it, and records its caption with its bounds.
    // It returns the widget as C so callers can configure it further.
    template <typename C>
    C& add (std::unique_ptr<C> c, juce::Rectangle<int> bounds, const juce::String& caption)
    {
        // The reference is taken before the move, because c is empty afterwards.
        auto& ref = *c;
        c->setBounds (bounds);
        addAndMakeVisible (*c);
        owned.push_back (std::move (c));
        captions.push_back ({ caption, bounds });
        return ref;
    }

    // Each caption is drawn 16 pixels above its widget's top, in a 14-pixel box at least 120 wide,
    // so a label over a narrow widget is not cut to that widget's width. Long text ends in an
    // ellipsis.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (editorBackground);
        g.setColour (customLightGrey);
        g.setFont (juce::Font (lookAndFeel.regularTypeface).withHeight (12.0f));
        for (const auto& [text, bounds] : captions)
            g.drawText (text, bounds.getX(), bounds.getY() - 16, juce::jmax (bounds.getWidth(), 120), 14,
                        juce::Justification::bottomLeft, true);
    }

    // Declared before owned, so it is destroyed after the widgets that use it.
    PexaLookAndFeel lookAndFeel;

private:
    // Holds the widgets for the sheet's lifetime, and each is deleted with the sheet.
    std::vector<std::unique_ptr<juce::Component>> owned;
    // Caption text paired with the bounds of the widget it labels, in the order the widgets were
    // added.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
};

// Writes a 2x snapshot of the component to name.png in LUMO_SNAPSHOT_DIR, creating the folder if
// needed. An ASSERT in this void helper stops only the helper, not the calling test.
void save (juce::Component& c, const juce::String& name)
{
    const auto folder = juce::File (LUMO_SNAPSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile (name + ".png");
    // The old file is removed first, so a failed write cannot leave an earlier image that still
    // passes the size check.
    file.deleteFile();
    // Children added after the look-and-feel was set still hold the colours
    // they were created with; an editor sets it after making its children.
    c.sendLookAndFeelChange();
    // Scale 2 doubles the pixel size, so the 560 x 330 linear sheet becomes 1120 x 660.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), false, 2.0f);
    ASSERT_TRUE (lumo::snapshot::writePng (image, file)) << file.getFullPathName();
    EXPECT_GT (file.getSize(), 0);
}

// Builds a slider with no text box, sets its value without notifying listeners, and stores each
// given property key as true for the look-and-feel to read.
std::unique_ptr<juce::Slider> slider (juce::Slider::SliderStyle style, double min, double max, double value,
                                      std::initializer_list<juce::Identifier> properties = {})
{
    auto s = std::make_unique<juce::Slider>();
    s->setSliderStyle (style);
    s->setRange (min, max);
    s->setValue (value, juce::dontSendNotification);
    s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    s->setNumDecimalPlacesToDisplay (2);
    for (const auto& p : properties)
        s->getProperties().set (p, true);
    return s;
}

// A knob adds a 70 x 18 text box below and the rotary range from 1.2 pi to 2.8 pi, where true
// makes dragging stop at the ends.
std::unique_ptr<juce::Slider> knob (double min, double max, double value, std::initializer_list<juce::Identifier> properties = {})
{
    auto s = slider (juce::Slider::RotaryHorizontalVerticalDrag, min, max, value, properties);
    s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
    s->setRotaryParameters (juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
    return s;
}

TEST (Gallery, LinearSliders)
{
    Sheet sheet (560, 330);
    using S = juce::Slider;
    sheet.add (slider (S::LinearHorizontal, 0, 1, 0.35), { 20, 30, 240, 30 }, "default");
    // The from-centre keys are paired with a range from -1 to 1, which puts zero in the middle of
    // the track.
    sheet.add (slider (S::LinearHorizontal, -1, 1, -0.4, { LookKeys::fromCentre }), { 20, 90, 240, 30 }, "FromCentre, below zero");
    sheet.add (slider (S::LinearHorizontal, -1, 1, 0.6, { LookKeys::fromCentreRotary }), { 20, 150, 240, 30 }, "fromCentre, above zero");
    sheet.add (slider (S::LinearHorizontal, 0, 1, 0.7, { LookKeys::standardLinear }), { 20, 210, 240, 30 }, "StandardLinear");
    auto& disabled = sheet.add (slider (S::LinearHorizontal, 0, 1, 0.6), { 20, 270, 240, 30 }, "disabled");
    disabled.setEnabled (false);

    auto& three = sheet.add (slider (S::ThreeValueHorizontal, 0, 1, 0.5, { LookKeys::standardLinear }), { 290, 30, 240, 30 },
                             "StandardLinear, three values");
    three.setMinAndMaxValues (0.2, 0.8, juce::dontSendNotification);
    // The value is set again after the outer thumbs, so the middle thumb sits at 0.5, between 0.2
    // and 0.8.
    three.setValue (0.5, juce::dontSendNotification);
    sheet.add (slider (S::LinearBar, 0, 1, 0.55), { 290, 90, 240, 24 }, "bar");
    sheet.add (slider (S::LinearVertical, 0, 1, 0.65), { 300, 150, 40, 150 }, "vertical");
    sheet.add (slider (S::LinearVertical, -12, 12, 6, { LookKeys::fromCentre }), { 370, 150, 40, 150 }, "centred");
    // Slider_reverse is built directly rather than through slider(), so its style, range, text box
    // and fromCentre key are set by hand.
    auto& reversed = sheet.add (std::make_unique<Slider_reverse>(), { 430, 150, 100, 150 }, "reversed angle");
    reversed.setSliderStyle (S::LinearVertical);
    reversed.setRange (-180, 180);
    reversed.setValue (60);
    reversed.setTextBoxStyle (S::TextBoxBelow, false, 60, 18);
    reversed.setNumDecimalPlacesToDisplay (0);
    reversed.setTextValueSuffix (juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")));
    reversed.getProperties().set (LookKeys::fromCentre, true);
    save (sheet, "sliders_linear");
}

TEST (Gallery, RotarySliders)
{
    Sheet sheet (640, 300);
    sheet.add (knob (0, 1, 0.65), { 20, 30, 110, 120 }, "default");
    sheet.add (knob (-180, 180, -60, { LookKeys::fromCentreRotary }), { 170, 30, 110, 120 }, "fromCentre");
    sheet.add (knob (0, 1, 0.5, { LookKeys::forWidth }), { 320, 30, 110, 120 }, "forWidth");
    auto& off = sheet.add (knob (0, 1, 0.4), { 470, 30, 110, 120 }, "disabled");
    off.setEnabled (false);
    sheet.add (knob (0, 1, 0.65, { LookKeys::standardRotary }), { 20, 170, 110, 120 }, "StandardRotary");
    sheet.add (knob (-1, 1, 0.5, { LookKeys::standardRotary, LookKeys::fromCentreRotary }), { 170, 170, 110, 120 }, "StandardRotary, centred");
    auto& angle = sheet.add (std::make_unique<Slider_reverse>(), { 320, 170, 110, 120 }, "reversed angle");
    angle.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // A full turn from pi to 3 pi. With false, dragging past an end wraps around instead of
    // stopping.
    angle.setRotaryParameters (juce::MathConstants<float>::pi, juce::MathConstants<float>::pi * 3.0f, false);
    angle.setRange (-180, 180);
    angle.setValue (45);
    angle.setNumDecimalPlacesToDisplay (0);
    angle.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
    angle.getProperties().set (LookKeys::fromCentreRotary, true);
    save (sheet, "sliders_rotary");
}

TEST (Gallery, ButtonsTickBoxesAndTextEditors)
{
    Sheet sheet (560, 260);
    auto textButton = [] (const char* text) { return std::make_unique<juce::TextButton> (text); };

    sheet.add (textButton ("Load SOFA"), { 20, 30, 120, 30 }, "text button");
    auto& on = sheet.add (textButton ("Overlay"), { 160, 30, 120, 30 }, "toggled on");
    on.setClickingTogglesState (true);
    on.setToggleState (true, juce::dontSendNotification);
    auto& off = sheet.add (textButton ("Disabled"), { 300, 30, 120, 30 }, "disabled");
    off.setEnabled (false);
    // fullTextWidth lets the short label on this 28-pixel button use the small fixed inset instead
    // of one derived from the corner size.
    auto& flip = sheet.add (textButton ("+/-"), { 440, 30, 28, 24 }, "fullTextWidth");
    flip.getProperties().set (LookKeys::fullTextWidth, true);

    // Three buttons touch at x 90 and x 160, and each one is marked as connected on the sides that
    // meet.
    auto& left = sheet.add (textButton ("IIR"), { 20, 90, 70, 28 }, "connected");
    left.setConnectedEdges (juce::Button::ConnectedOnRight);
    auto& middle = sheet.add (textButton ("FIR"), { 90, 90, 70, 28 }, "");
    middle.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    auto& right = sheet.add (textButton ("Off"), { 160, 90, 70, 28 }, "");
    right.setConnectedEdges (juce::Button::ConnectedOnLeft);

    auto& ticked = sheet.add (std::make_unique<juce::ToggleButton> ("Flip yaw"), { 300, 90, 120, 28 }, "tick boxes");
    ticked.setToggleState (true, juce::dontSendNotification);
    sheet.add (std::make_unique<juce::ToggleButton> ("Flip pitch"), { 420, 90, 120, 28 }, "");

    auto& editor = sheet.add (std::make_unique<juce::TextEditor>(), { 20, 160, 150, 26 }, "text editor");
    editor.setText ("9001");
    auto& inactive = sheet.add (std::make_unique<juce::TextEditor>(), { 200, 160, 150, 26 }, "disabled text editor");
    inactive.setText ("9001");
    inactive.setEnabled (false);

    auto& combo = sheet.add (std::make_unique<juce::ComboBox>(), { 380, 160, 150, 26 }, "combo box");
    combo.addItem ("Binaural", 1);
    combo.setSelectedId (1, juce::dontSendNotification);

    // Hover and press states, drawn directly.
    struct States : juce::Component
    {
        // Normal, hover and pressed looks are drawn by calling the look-and-feel directly on
        // throwaway buttons, because a snapshot has no mouse to produce them.
        void paint (juce::Graphics& g) override
        {
            auto& laf = getLookAndFeel();
            const char* names[] = { "normal", "hover", "down" };
            for (int i = 0; i < 3; ++i)
            {
                juce::TextButton b (names[i]);
                b.setBounds (0, 0, 100, 28);
                g.saveState();
                // Each state is shifted 115 pixels right of the previous one, leaving 15 pixels
                // between the 100-wide buttons. saveState and restoreState undo the origin each
                // time.
                g.setOrigin (i * 115, 0);
                laf.drawButtonBackground (g, b, b.findColour (juce::TextButton::buttonColourId), i == 1, i == 2);
                laf.drawButtonText (g, b, i == 1, i == 2);
                g.restoreState();
            }
            g.saveState();
            g.setOrigin (360, 0);
            // The resizer is drawn at x 360 as a 28 x 28 corner, with mouse-over true and dragging
            // false.
            laf.drawCornerResizer (g, 28, 28, true, false);
            g.restoreState();
        }
    };
    auto& states = sheet.add (std::make_unique<States>(), { 20, 220, 400, 28 }, "button states, resize corner hovered");
    // The look is set on States only while the sheet is saved and is cleared right after.
    states.setLookAndFeel (&sheet.lookAndFeel);
    save (sheet, "buttons_ticks_text");
    states.setLookAndFeel (nullptr);
}

TEST (Gallery, Tabs)
{
    Sheet sheet (420, 200);
    auto& tabs = sheet.add (std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtBottom),
                            { 20, 30, 380, 150 }, "tabs at the bottom, 8 bands");
    for (int i = 1; i <= 8; ++i)
    {
        // Each page is passed with true, so the tabbed component deletes it when it is no longer
        // needed.
        auto* page = new juce::Component();
        // Every tab gets customGrey with zero alpha as its colour.
        tabs.addTab (juce::String (i), customGrey.withAlpha ((juce::uint8) 0), page, true);
    }
    tabs.setTabBarDepth (30);
    // Index 2 brings the third tab, labelled 3, to the front.
    tabs.setCurrentTabIndex (2);
    save (sheet, "tabs");
}

struct LogoEditor : juce::Component
{
    LogoEditor()
    {
        lookAndFeel.setVersionText ("1.5.3");
        setLookAndFeel (&lookAndFeel);
        badge.image = PexaLookAndFeel::orderBadgeImage();
        badge.font = lookAndFeel.orderBadgeFont();
        addAndMakeVisible (badge);
        setSize (500, 160);
    }
    ~LogoEditor() override { setLookAndFeel (nullptr); }

    void resized() override { badge.setBounds (10, getHeight() - 35, 30, 30); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (editorBackground);
        // The panel is everything above the logo strip, inset by 10, with corners of 8.
        auto panel = getLocalBounds().withTrimmedBottom (lookAndFeel.logoAreaHeight).reduced (10).toFloat();
        juce::Path p;
        p.addRoundedRectangle (panel, 8.0f);
        // The shadow is drawn before the fill, so the panel covers the part of the shadow beneath
        // it.
        lookAndFeel.panelShadow.drawForPath (g, p);
        g.setColour (customGrey);
        g.fillPath (p);
        // The strip is drawn last, over the bottom logoAreaHeight pixels.
        lookAndFeel.drawLogoArea (g, getLocalBounds(), "LumoMonitor", false);
    }

    PexaLookAndFeel lookAndFeel;
    OrderDisplay badge;
};

TEST (Gallery, LogoStripAndOrderBadge)
{
    LogoEditor editor;
    save (editor, "logo_strip");

    Sheet sheet (300, 120);
    // Each badge uses the tinted badge image and the bold badge font from the sheet's own
    // look-and-feel.
    auto badge = [&] (int order) {
        auto b = std::make_unique<OrderDisplay>();
        b->image = PexaLookAndFeel::orderBadgeImage();
        b->font = sheet.lookAndFeel.orderBadgeFont();
        b->setOrder (order);
        return b;
    };
    sheet.add (badge (1), { 20, 40, 30, 30 }, "order 1");
    sheet.add (badge (3), { 90, 40, 30, 30 }, "order 3");
    sheet.add (badge (1), { 160, 30, 60, 60 }, "60 px");
    // A default OrderDisplay with no image and no order set shows the empty case.
    sheet.add (std::make_unique<OrderDisplay>(), { 240, 40, 30, 30 }, "no image");
    save (sheet, "order_badge");
}

TEST (Gallery, LevelMeters)
{
    Sheet sheet (520, 260);
    auto meter = [] (float level, float peak) {
        auto m = std::make_unique<LevelMeter>();
        // setLevel takes the level first and the peak second.
        m->setLevel (level, peak);
        return m;
    };

    auto& gradient = sheet.add (meter (-9.0f, -2.0f), { 20, 30, 24, 200 }, "gradient");
    gradient.useGradient = true;

    sheet.add (meter (-20.0f, -6.0f), { 90, 30, 24, 200 }, "peak line");

    auto& labelled = sheet.add (meter (-30.0f, -100.0f), { 160, 30, 40, 200 }, "labels");
    labelled.showLabels = true;
    labelled.setMode (2);
    labelled.setTickColour (customLightGrey);
    labelled.barColour = juce::Colours::green.darker (0.4f);

    auto& reduction = sheet.add (std::make_unique<LevelMeter>(), { 240, 30, 40, 200 }, "gain reduction");
    // This meter grows from the top and has its floor set to -20 by setMinLevel, before its level
    // is set.
    reduction.fromTop = true;
    reduction.showLabels = true;
    reduction.setMinLevel (-20.0f);
    reduction.setMode (2);
    reduction.setTickColour (customLightGrey);
    reduction.barColour = juce::Colours::red.darker (0.4f);
    reduction.setLevel (-8.0f, -100.0f);

    auto& framed = sheet.add (meter (-12.0f, -100.0f), { 330, 30, 24, 200 }, "outline");
    framed.outline = true;
    framed.setMode (2);

    auto& peak = sheet.add (meter (-40.0f, -15.0f), { 420, 30, 24, 200 }, "mode 1: peak bar");
    peak.setMode (1);
    save (sheet, "level_meters");
}
} // namespace
