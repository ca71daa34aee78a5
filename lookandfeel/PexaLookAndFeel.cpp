/*
 * Draws the suite's widgets on top of LookAndFeel_V4. The constructor fills the colour table from
 * the palette and loads the embedded typefaces. Each override reads its colours back through
 * findColour, so a colour set on a single widget wins over this table. The sizes and positions
 * come from the lumo::laf geometry helpers, and this file only picks colours, strokes and the
 * order of the layers. Per-widget variants switch on the presence of LookKeys properties on the
 * component, and the logo strip and order badge use the same embedded typefaces and images.
 */
#include "PexaLookAndFeel.h"

#include "LookAndFeelGeometry.h"
#include "LookKeys.h"

#include <LumoLookAndFeelData.h>

namespace
{
// Only presence counts: a key set to false still switches its look on, because the stored value is
// never read.
bool hasProperty (const juce::Component& c, const juce::Identifier& key)
{
    return c.getProperties().contains (key);
}

juce::Path arcPath (juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return p;
}

juce::Path linePath (const juce::Line<float>& line)
{
    juce::Path p;
    p.startNewSubPath (line.getStart());
    p.lineTo (line.getEnd());
    return p;
}

// A disabled widget gets the colour darkened by 0.4 rather than faded, so rings and tracks stay
// opaque.
juce::Colour dimmedUnlessEnabled (juce::Colour c, const juce::Component& component)
{
    return component.isEnabled() ? c : c.darker (0.4f);
}

// Decodes the embedded bytes on every call, so each caller gets its own image; bytes that cannot
// be decoded give an invalid (null) juce::Image, which is returned as it is.
juce::Image loadImage (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}
} // namespace

PexaLookAndFeel::PexaLookAndFeel()
{
    // This goes into the V4 colour scheme read by the inherited V4 drawing, not into the colour-ID
    // table that the setColour calls below fill.
    getCurrentColourScheme().setUIColour (ColourScheme::UIColour::widgetBackground, juce::Colour (0x99ffffff));

    setColour (juce::Slider::thumbColourId, customBlue);
    setColour (juce::Slider::trackColourId, customBlue);
    setColour (juce::Slider::backgroundColourId, customLightGrey);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff8ed6f3));
    setColour (juce::Slider::rotarySliderOutlineColourId, customLightGrey);
    // Zero alpha leaves the slider text box with no fill, highlight or outline, so only its text
    // shows.
    setColour (juce::Slider::textBoxBackgroundColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxHighlightColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxOutlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::Slider::textBoxTextColourId, customBrightGrey);
    setColour (juce::ComboBox::outlineColourId, customLightGrey);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff000000));
    setColour (juce::ComboBox::textColourId, customBrightGrey);
    setColour (juce::TextButton::buttonOnColourId, customGrey.darker (0.2f));
    setColour (juce::TextButton::buttonColourId, customGrey);
    setColour (juce::TextButton::textColourOnId, customBrightGrey);
    setColour (juce::TextButton::textColourOffId, customBrightGrey);
    // Tab outlines are invisible except on the front tab, which fillTabButtonShape strokes in the
    // front outline colour.
    setColour (juce::TabbedComponent::outlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::TabbedButtonBar::tabOutlineColourId, customGrey.withAlpha ((juce::uint8) 0));
    setColour (juce::TabbedButtonBar::frontOutlineColourId, customBlue);
    setColour (juce::ResizableWindow::backgroundColourId, customGrey);
    setColour (juce::TextEditor::backgroundColourId, customGrey);
    setColour (juce::TextEditor::focusedOutlineColourId, customLightGrey.brighter (0.4f));
    setColour (juce::TextEditor::outlineColourId, customLightGrey);
    setColour (juce::TextEditor::highlightColourId, customBlue);
    setColour (juce::ToggleButton::tickColourId, customBlue);
    setColour (juce::PopupMenu::backgroundColourId, customGrey);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, customGrey.brighter (0.4f));
    setColour (juce::PopupMenu::textColourId, customBrightGrey);
    setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff000000));
    setColour (juce::ToggleButton::textColourId, customBrightGrey);
    setColour (juce::Label::textColourId, customBrightGrey);
    setColour (juce::ListBox::backgroundColourId, customGrey.darker (0.4f));

    // Both faces are built from embedded font data before logoFont, which is made from
    // textTypeface; textTypeface holds the same pointer as the regular face, so reassigning
    // regularTypeface later does not move it.
    regularTypeface = juce::Typeface::createSystemTypefaceFor (LumoLookAndFeelData::ManropeRegular_ttf,
                                                               (size_t) LumoLookAndFeelData::ManropeRegular_ttfSize);
    boldTypeface = juce::Typeface::createSystemTypefaceFor (LumoLookAndFeelData::ManropeBold_ttf,
                                                            (size_t) LumoLookAndFeelData::ManropeBold_ttfSize);
    textTypeface = regularTypeface;

    // The second withHeight replaces the first, so the logo font ends at height 36.
    logoFont = juce::Font (textTypeface).withHeight (14.0f).withHeight (36.0f);
    // A translucent black shadow with radius 15, offset 5 px downward; this file stores it and
    // never draws it.
    panelShadow = juce::DropShadow (juce::Colour (0x4c000000), 15, { 0, 5 });
}

PexaLookAndFeel::~PexaLookAndFeel() = default;

//==============================================================================
void PexaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                            const juce::Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float cornerSize = 8.0f;
    // The half-pixel inset keeps the outline stroke, which is centred on the edge, inside the
    // button.
    const auto bounds = button.getLocalBounds().toFloat().reduced (0.5f, 0.5f);

    // Keyboard focus raises saturation by 30 %, and no focus lowers it by 10 %; a disabled button
    // is drawn at half alpha.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                                      .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // Pressing pushes the colour further toward its contrast (0.2) than hovering does (0.05); when
    // both flags are set, down wins.
    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting (shouldDrawButtonAsDown ? 0.2f : 0.05f);

    g.setColour (baseColour);

    const bool flatOnLeft = button.isConnectedOnLeft();
    const bool flatOnRight = button.isConnectedOnRight();

    // The joined side of a connected button gets square corners so the group reads as one bar; for
    // example, flat on left only rounds just the top-right and bottom-right corners.
    if (flatOnLeft || flatOnRight)
    {
        juce::Path path;
        path.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                  cornerSize, cornerSize,
                                  ! flatOnLeft, ! flatOnRight, ! flatOnLeft, ! flatOnRight);
        g.fillPath (path);
        // The edge takes the combo-box outline colour, so buttons and combo boxes share it; joined
        // buttons get a 1 px edge and lone ones 0.5 px.
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
    else
    {
        g.fillRoundedRectangle (bounds, cornerSize);
        g.setColour (button.findColour (juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle (bounds, cornerSize, 0.5f);
    }
}

void PexaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // The shared geometry works out the insets from the size, the font height, the fullTextWidth
    // key and which sides are joined.
    const auto insets = lumo::laf::buttonTextInsets (button.getWidth(), button.getHeight(), font.getHeight(),
                                                     hasProperty (button, LookKeys::fullTextWidth),
                                                     button.isConnectedOnLeft(), button.isConnectedOnRight());
    const int textWidth = button.getWidth() - insets.left - insets.right;

    // When the side insets use up the whole width, nothing is drawn. Otherwise the text is centred
    // between equal top and bottom insets and may wrap onto at most two lines.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), insets.left, insets.top, textWidth,
                          button.getHeight() - 2 * insets.top, juce::Justification::centred, 2);
}

void PexaLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component,
                                   float x, float y, float w, float h, bool ticked, bool, bool, bool)
{
    constexpr float cornerSize = 4.0f;
    const juce::Rectangle<float> box (x, y, w, h);

    // The white outline is always drawn, so an unticked box is just an empty rounded square.
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (box, cornerSize, 1.0f);

    if (! ticked)
        return;

    // A ticked box gets an outline and a solid fill in the tick colour, then a radial gradient
    // from a much brighter centre to the tick colour. The gradient's second point is (x + w, 0),
    // so its radius is the distance from the box centre to that point.
    const auto tick = component.findColour (juce::ToggleButton::tickColourId);
    g.setColour (tick);
    g.drawRoundedRectangle (box, cornerSize, 1.0f);
    g.fillRoundedRectangle (box, cornerSize);
    g.setGradientFill (juce::ColourGradient (tick.brighter (0.9f), x + w / 2.0f, y + h / 2.0f,
                                             tick, x + w, 0.0f, true));
    g.fillRoundedRectangle (box, cornerSize);
}

void PexaLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& textEditor)
{
    // No outline is drawn inside an AlertWindow or for a disabled editor.
    if (dynamic_cast<juce::AlertWindow*> (textEditor.getParentComponent()) != nullptr)
        return;

    if (! textEditor.isEnabled())
        return;

    // A read-only editor keeps the plain outline even while it has focus.
    const bool focused = textEditor.hasKeyboardFocus (true) && ! textEditor.isReadOnly();
    g.setColour (textEditor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                                : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.0f, 0.0f, (float) width, (float) height,
                            lumo::laf::textEditorCornerSize (width, height), 0.5f);
}

//==============================================================================
void PexaLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float minSliderPos, float maxSliderPos,
                                        juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const bool horizontal = slider.isHorizontal();

    // Bar styles fill the track colour from the left edge to sliderPos when horizontal, and from
    // sliderPos down to the bottom when vertical. The fill is inset 0.5 px on both edges across
    // the track.
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (horizontal ? juce::Rectangle<float> (fx, fy + 0.5f, sliderPos - fx, fh - 1.0f)
                               : juce::Rectangle<float> (fx + 0.5f, sliderPos, fw - 1.0f, fy + fh - sliderPos));
        return;
    }

    const auto background = slider.findColour (juce::Slider::backgroundColourId);
    const auto track = slider.findColour (juce::Slider::trackColourId);
    const auto thumb = slider.findColour (juce::Slider::thumbColourId);

    if (hasProperty (slider, LookKeys::standardLinear))
    {
        using Style = juce::Slider::SliderStyle;
        const bool isTwoVal = style == Style::TwoValueVertical || style == Style::TwoValueHorizontal;
        const bool isThreeVal = style == Style::ThreeValueVertical || style == Style::ThreeValueHorizontal;
        // The track width derives from the size across the track (the height when horizontal), and
        // the thumb diameter derives from the track width.
        const float tw = lumo::laf::linearTrackWidth (horizontal ? fh : fw);
        const float d = lumo::laf::linearThumbDiameter (tw);

        // Vertical tracks start at the bottom so that larger values sit higher; start and end
        // include the x and y offset.
        const juce::Point<float> start (horizontal ? fx : fx + fw * 0.5f, horizontal ? fy + fh * 0.5f : fy + fh);
        const juce::Point<float> end (horizontal ? fx + fw : start.x, horizontal ? start.y : fy);

        g.setColour (background);
        g.strokePath (linePath ({ start, end }),
                      { tw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

        juce::Point<float> minPoint, maxPoint, thumbPoint;
        // Gives points on the middle line for the pointer and thumb positions; the cross
        // coordinate is half the width or height with no x or y added.
        const auto alongMiddle = [&] (float pos) {
            return horizontal ? juce::Point<float> (pos, fh * 0.5f) : juce::Point<float> (fw * 0.5f, pos);
        };

        // A two-value track spans min to max, and a three-value track spans min to the thumb; a
        // single-value track runs from the start to sliderPos.
        if (isTwoVal || isThreeVal)
        {
            minPoint = alongMiddle (minSliderPos);
            maxPoint = alongMiddle (maxSliderPos);
            thumbPoint = alongMiddle (sliderPos);
        }
        else
        {
            minPoint = start;
            maxPoint = horizontal ? juce::Point<float> (sliderPos, fy + fh * 0.5f)
                                  : juce::Point<float> (fx + fw * 0.5f, sliderPos);
        }

        g.setColour (track);
        g.strokePath (linePath ({ minPoint, isThreeVal ? thumbPoint : maxPoint }),
                      { tw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

        // Single- and three-value styles get a round thumb with a shadow that is 1.2 times its
        // diameter, offset 2 px right and down; two-value styles show only the pointers.
        if (! isTwoVal)
        {
            const auto centre = isThreeVal ? thumbPoint : maxPoint;
            juce::Path shadowShape;
            shadowShape.addEllipse (juce::Rectangle<float> (1.2f * d, 1.2f * d).withCentre (centre));
            juce::DropShadow (juce::Colour (0x80000000), 2, { 2, 2 }).drawForPath (g, shadowShape);

            g.setColour (thumb);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (centre));
        }

        if (isTwoVal || isThreeVal)
        {
            // sr is the track width capped at 40 % of the cross size; for example, tw 6 on a 10
            // px-high slider gives sr 4. It offsets the min pointer on horizontal sliders and the
            // max pointer on vertical ones.
            const float sr = juce::jmin (tw, (horizontal ? fh : fw) * 0.4f);

            // The pointers are 2 × tw in size and sit on opposite sides of the track; jmax and
            // jmin keep them inside the slider's bounds across the track.
            if (horizontal)
            {
                drawPointer (g, minSliderPos - sr, juce::jmax (0.0f, fy + fh * 0.5f - tw * 2.0f), tw * 2.0f, thumb, 2);
                drawPointer (g, maxSliderPos - tw, juce::jmin (fy + fh - tw * 2.0f, fy + fh * 0.5f), tw * 2.0f, thumb, 4);
            }
            else
            {
                drawPointer (g, juce::jmax (0.0f, fx + fw * 0.5f - tw * 2.0f), minSliderPos - tw, tw * 2.0f, thumb, 1);
                drawPointer (g, juce::jmin (fx + fw - tw * 2.0f, fx + fw * 0.5f), maxSliderPos - sr, tw * 2.0f, thumb, 3);
            }
        }
        return;
    }

    // The suite's own look: end marks, a ring thumb and tracks that stop short
    // of the ring.
    const bool fromCentre = hasProperty (slider, LookKeys::fromCentre) || hasProperty (slider, LookKeys::fromCentreRotary);
    // The origin is where value 0 falls; for example, a range of -12 to 12 gives 0.5. A result
    // that is not finite falls back to 0, the start of the track.
    float zeroProportion = fromCentre ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    if (! std::isfinite (zeroProportion))
        zeroProportion = 0.0f;

    // The layout supplies the end marks, the origin, the background segments, the optional value
    // track and the thumb ring's size and centre.
    const auto l = lumo::laf::layoutLinearSlider (fx, fy, fw, fh, sliderPos, horizontal, fromCentre, zeroProportion);
    const float tw = l.trackWidth;

    // A mark is a 1 px line across the track, tw long and centred on the given point.
    const auto mark = [&] (juce::Point<float> at) {
        return horizontal ? juce::Rectangle<float> (at.x - 0.5f, at.y - tw / 2.0f, 1.0f, tw)
                          : juce::Rectangle<float> (at.x - tw / 2.0f, at.y - 0.5f, tw, 1.0f);
    };

    // The layers are drawn in this order: background marks and segments, then the thumb ring, then
    // the value track on top.
    g.setColour (background);
    g.fillRect (mark (l.start));
    g.fillRect (mark (l.end));
    if (fromCentre)
        g.fillRect (mark (l.origin));

    // Butt caps make the background segments stop exactly where the layout ends them, leaving the
    // gaps around the ring.
    const juce::PathStrokeType backgroundStroke (tw, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    g.strokePath (linePath (l.backgroundAfterThumb), backgroundStroke);
    // The segment before the thumb and the value track are optional; an absent one is simply not
    // drawn.
    if (l.backgroundBeforeThumb)
        g.strokePath (linePath (*l.backgroundBeforeThumb), backgroundStroke);

    g.setColour (dimmedUnlessEnabled (thumb, slider));
    // The thumb is a 2 px ring, not a filled disc, so the track shows through it.
    g.drawEllipse (juce::Rectangle<float> (l.thumbDiameter, l.thumbDiameter).withCentre (l.thumbCentre), 2.0f);

    if (l.valueTrack)
    {
        g.setColour (dimmedUnlessEnabled (track, slider));
        g.strokePath (linePath (*l.valueTrack),
                      { tw, juce::PathStrokeType::mitered, juce::PathStrokeType::butt });
    }
}

void PexaLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Both rotary looks share the frame: the centre, the radius, the middle angle and the angle
    // for sliderPos.
    const auto frame = lumo::laf::rotaryFrame ((float) x, (float) y, (float) width, (float) height,
                                               sliderPos, rotaryStartAngle, rotaryEndAngle);
    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto thumb = slider.findColour (juce::Slider::thumbColourId);
    // The suite's own ring look knows only the lower-case key, while the standard look also
    // accepts FromCentre.
    const bool lowerFromCentre = hasProperty (slider, LookKeys::fromCentreRotary);

    if (hasProperty (slider, LookKeys::standardRotary))
    {
        // a0 is where the value arc begins: the middle of the sweep when drawn from the centre,
        // otherwise the start angle.
        const float a0 = (lowerFromCentre || hasProperty (slider, LookKeys::fromCentre)) ? frame.midAngle : rotaryStartAngle;
        const float lw = lumo::laf::standardRotaryLineWidth (frame.radius);
        const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        g.setColour (outline);
        g.strokePath (arcPath (frame.centre, frame.radius, rotaryStartAngle, rotaryEndAngle), stroke);

        // A disabled slider shows only the outline arc and the thumb, with no value arc.
        if (slider.isEnabled())
        {
            g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
            g.strokePath (arcPath (frame.centre, frame.radius, a0, frame.toAngle), stroke);
        }

        // The thumb is a disc twice the line width across, at the value's angle. Its radial
        // gradient runs from a brighter centre to the thumb colour 8 px to the left.
        const auto pt = lumo::laf::pointOnCircle (frame.centre, frame.radius, frame.toAngle);
        g.setGradientFill (juce::ColourGradient (thumb.brighter (0.6f), pt, thumb, { pt.x - 8.0f, pt.y }, true));
        g.fillEllipse (juce::Rectangle<float> (2.0f * lw, 2.0f * lw).withCentre (pt));
        return;
    }

    // The ring layout gives the ring width, the background arc, optional start and end ticks, an
    // optional value arc and the thumb diameter.
    const auto l = lumo::laf::layoutRingRotary (frame, (float) width, sliderPos, rotaryStartAngle, rotaryEndAngle,
                                                lowerFromCentre, hasProperty (slider, LookKeys::forWidth));
    // Butt caps make each arc end exactly at its angles.
    const juce::PathStrokeType stroke (l.ringWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    g.setColour (outline);
    g.strokePath (arcPath (frame.centre, frame.radius, l.background.from, l.background.to), stroke);
    // The ticks are drawn in the outline colour with the background, and any absent tick is
    // skipped.
    for (const auto& tick : { l.startTick, l.endTick })
        if (tick)
            g.strokePath (arcPath (frame.centre, frame.radius, tick->from, tick->to), stroke);

    if (l.value)
    {
        // This look fills the value with trackColourId; only the standard look uses
        // rotarySliderFillColourId.
        g.setColour (dimmedUnlessEnabled (slider.findColour (juce::Slider::trackColourId), slider));
        g.strokePath (arcPath (frame.centre, frame.radius, l.value->from, l.value->to), stroke);
    }

    g.setColour (dimmedUnlessEnabled (thumb, slider));
    g.drawEllipse (juce::Rectangle<float> (l.thumbDiameter, l.thumbDiameter)
                       .withCentre (lumo::laf::pointOnCircle (frame.centre, frame.radius, frame.toAngle)),
                   2.0f);
}

//==============================================================================
void PexaLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool)
{
    // The resizer is drawn only while the mouse is over it and is invisible otherwise.
    if (! isMouseOver)
        return;

    const float fw = (float) w, fh = (float) h;
    // The thickness is 7.5 % of the smaller side; for example, a 16 × 16 resizer gives 1.2 px.
    const float thickness = juce::jmin (fw, fh) * 0.075f;

    // i takes about 0, 0.3, 0.6 and 0.9, giving four pairs of diagonals from the bottom edge to
    // the right edge. Each dark line is shifted by the thickness so the pair reads as a groove.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawLine (fw * i, fh + 1.0f, fw + 1.0f, fh * i, thickness);
        g.setColour (juce::Colours::darkgrey);
        g.drawLine (fw * i + thickness, fh + 1.0f, fw + 1.0f, fh * i + thickness, thickness);
    }
}

int PexaLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int)
{
    auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>();
    // Returns 50 px when the button is not inside a TabbedButtonBar; otherwise the width comes
    // from the bar's width and tab count.
    return bar == nullptr ? 50 : lumo::laf::tabBestWidth (bar->getWidth(), bar->getNumTabs());
}

void PexaLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    juce::Path shape;
    // The shape is built relative to the active area's origin, so it is moved to the area's
    // position before it is filled.
    createTabButtonShape (button, shape, isMouseOver, isMouseDown);

    const auto area = button.getActiveArea();
    shape.applyTransform (juce::AffineTransform::translation ((float) area.getX(), (float) area.getY()));

    // Tells JUCE not to set a clip region for this button's painting.
    button.setPaintingIsUnclipped (true);
    fillTabButtonShape (button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText (button, g, isMouseOver, isMouseDown);
}

// Deliberately draws nothing, so no line or area appears behind the front tab.
void PexaLookAndFeel::drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int, int)
{
}

void PexaLookAndFeel::createTabButtonShape (juce::TabBarButton& button, juce::Path& path, bool, bool)
{
    const auto area = button.getActiveArea();
    const float w = (float) area.getWidth(), h = (float) area.getHeight();
    // r is 0.49 × the smaller side; for example, a 30 × 20 area gives 9.8, a circle centred just
    // inside the area.
    const float r = juce::jmin (w, h) * 0.49f;
    // A sweep of 6.4 radians is more than 2π, so the arc covers the whole circle before the path
    // is closed.
    path.addCentredArc (w * 0.5f, h * 0.5f, r, r, 0.0f, 0.0f, 6.4f, true);
    path.closeSubPath();
}

void PexaLookAndFeel::fillTabButtonShape (juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                          bool, bool)
{
    const bool isFront = button.isFrontTab();
    const auto background = button.getTabBackgroundColour();

    // The front tab is drawn at full colour, and the others at 90 % alpha.
    g.setColour (isFront ? background : background.withMultipliedAlpha (0.9f));
    g.fillPath (path);

    // The front tab gets a 1 px stroke in the front outline colour; the others get 0.5 px in the
    // tab outline colour, which the constructor makes transparent. Disabled tabs are drawn at half
    // alpha.
    g.setColour (button.findColour (isFront ? juce::TabbedButtonBar::frontOutlineColourId
                                            : juce::TabbedButtonBar::tabOutlineColourId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.strokePath (path, juce::PathStrokeType (isFront ? 1.0f : 0.5f));
}

//==============================================================================
void PexaLookAndFeel::drawLogoArea (juce::Graphics& g, juce::Rectangle<int> area, juce::String productName, bool isBeta)
{
    // The layout splits the area into the inner, maker and product rectangles.
    const auto l = lumo::laf::layoutLogoArea (area);

    // The version uses the embedded face: the system's "Arial" is not there on
    // every platform the suite runs on.
    g.setColour (customLightGrey);
    g.setFont (juce::Font (regularTypeface).withHeight (15.0f));
    // The version goes at the bottom right of the inner rectangle, formatted from the stored
    // version text and the beta flag.
    g.drawText (lumo::laf::logoVersionText (versionText, isBeta), l.inner.toFloat(),
                juce::Justification::bottomRight, false);

    g.setColour (customBlue);
    g.setFont (logoFont);
    g.drawText ("Tavrin", l.maker.toFloat(), juce::Justification::bottomRight, false);

    g.setColour (customLightGrey);
    // The product name uses the default font at height 24, not the embedded faces.
    g.setFont (24.0f);
    g.drawText (productName, l.product.toFloat(), juce::Justification::bottomLeft, false);
}

juce::Image PexaLookAndFeel::logoImage()
{
    // This is static and decodes the embedded PNG anew on each call.
    return loadImage (LumoLookAndFeelData::logo_40_png, LumoLookAndFeelData::logo_40_pngSize);
}

juce::Image PexaLookAndFeel::largeLogoImage()
{
    return loadImage (LumoLookAndFeelData::logo_512_png, LumoLookAndFeelData::logo_512_pngSize);
}

juce::Image PexaLookAndFeel::orderBadgeImage()
{
    // The fade is applied to a freshly decoded image, so no other image is affected.
    auto image = logoImage();
    image.multiplyAllAlphas (0.8f);
    return image;
}

juce::Font PexaLookAndFeel::orderBadgeFont() const
{
    // The second withHeight replaces the first, so the badge font is the bold face at height 25.
    return juce::Font (boldTypeface).withHeight (14.0f).withHeight (25.0f);
}
