/*
 * Shows a map of source directions and turns mouse gestures on it into direction changes, in a
 * top-down view (viewMode 0, with azimuth around a circle) or a rectangular view (viewMode 1, with
 * azimuth across and elevation up). SourcePanner paints the background, guide lines and labels,
 * and it offers a right-click menu that sets the mode on itself and on its PannerHandle, which
 * covers its whole area. Outside the overlay, the handle edits this instance's azimuth, elevation
 * and width through three ControlAttachments: it opens a gesture on press, sets values while
 * dragging and closes the gesture on release. attachToParameters must run before the handle takes
 * presses, because the press handlers call the attachments. In the overlay, a press picks a drawn
 * record near the pointer and a drag moves it: this instance's own record moves through its
 * parameters, and any other record is written in the shared records and sent to the network.
 */
#include "SourcePanner.h"

#include "Palette.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// A press picks a marker when the whole-pixel distance from the marker's drawn point is at most
// this many pixels.
constexpr int pickRadius = 13;

// A record's marker colour; no colour (empty or "0") draws in the palette's blue.
juce::Colour recordColour (const juce::String& text)
{
    return text.isEmpty() || text == "0" ? customBlue : juce::Colour::fromString (text);
}

// Brings a value into [0, range). The range is added first because fmod keeps the sign, so a width
// of 400 turns -10 into 390 and 410 into 10. Only one range is added, so the result is
// non-negative only for values down to -range.
float wrapInto (float value, float range)
{
    if (value < 0.0f)
        value += range;
    return std::fmod (value, range);
}
} // namespace

//==============================================================================
PannerHandle::PannerHandle (SelkarAudioProcessorEditor& e, SourcePanner* view, bool overlay)
    : editor (e), ownerView (view), isOverlay (overlay)
{
}

// The attachments go first, in the body, so their callbacks, which write the angle members and
// repaint, cannot run while the handle is partly destroyed.
PannerHandle::~PannerHandle()
{
    widthParamAttachment.reset();
    elevationParamAttachment.reset();
    azimuthParamAttachment.reset();
}

void PannerHandle::attachToParameters (juce::RangedAudioParameter& azimuthParameter,
                                       juce::RangedAudioParameter& elevationParameter,
                                       juce::RangedAudioParameter& widthParameter)
{
    // Makes one callback per member. The callback stores a new parameter value and repaints only
    // when the value differs, so an unchanged value causes no repaint.
    const auto follow = [this] (float& member)
    {
        return [this, &member] (float value)
        {
            if (value != member)
            {
                member = value;
                repaint();
            }
        };
    };

    azimuthParamAttachment = std::make_unique<ControlAttachment> (azimuthParameter, follow (azimuth));
    elevationParamAttachment = std::make_unique<ControlAttachment> (elevationParameter, follow (elevation));
    widthParamAttachment = std::make_unique<ControlAttachment> (widthParameter, follow (width));

    azimuthParamAttachment->sendInitialUpdate();
    elevationParamAttachment->sendInitialUpdate();
    widthParamAttachment->sendInitialUpdate();
}

// Positions are measured in the parent view's size. The handle's own size is used only while it
// has no parent.
juce::Point<float> PannerHandle::viewSize() const
{
    const auto* view = getParentComponent();
    return view != nullptr ? juce::Point<float> ((float) view->getWidth(), (float) view->getHeight())
                           : juce::Point<float> ((float) getWidth(), (float) getHeight());
}

// Azimuth 0 sits at the horizontal centre, +180 at the left edge and -180 at the right edge;
// elevation +90 is at the top and -90 at the bottom. For example, with a 400 x 200 view, azimuth
// 90 and elevation 45 give (200 - 100, 100 - 50) = (100, 50).
juce::Point<float> PannerHandle::rectangularPosition (float az, float el, float w, float h)
{
    const auto cx = w / 2.0f, cy = h / 2.0f;
    return { cx - (az / 180.0f) * cx, cy - (el / 90.0f) * cy };
}

// Draws on a circle 10 pixels inside the shorter side, with azimuth 0 straight up and positive
// azimuth turning left; elevation pulls the point inward by cos. For a 220 x 220 view, r is 100,
// so azimuth 90 and elevation 0 give (10, 110), and elevation 60 halves the distance from the
// centre.
juce::Point<float> PannerHandle::topDownPosition (float az, float el, float w, float h)
{
    const auto cx = w / 2.0f, cy = h / 2.0f;
    const auto r = juce::jmin (w, h) / 2.0f - 10.0f;
    const auto a = juce::degreesToRadians (az), e = juce::degreesToRadians (el);
    return { cx - r * std::sin (a) * std::cos (e), cy - r * std::cos (a) * std::cos (e) };
}

void PannerHandle::resized()
{
    repaint();
}

void PannerHandle::mouseDown (const juce::MouseEvent& e)
{
    const auto& mods = e.mods;
    // Only a left press with neither shift nor ctrl counts as plain. Other combinations fall
    // through to the width, elevation or menu branches below.
    const auto plain = mods.isLeftButtonDown() && ! mods.isShiftDown() && ! mods.isCtrlDown();
    const auto position = e.getEventRelativeTo (ownerView).getPosition();

    if (plain)
    {
        azimuthParamAttachment->beginGesture();
        elevationParamAttachment->beginGesture();
        // Both gestures open even in the top-down view, where only azimuth moves; mouseUp closes
        // whichever ones are flagged.
        draggingAzimuth = draggingElevation = true;

        if (! isOverlay)
        {
            setSourcePosition (position);
            return;
        }

        auto& processor = editor.audioProcessor;
        const auto size = viewSize();
        const auto ownId = processor.getCommunication().uuid;
        // Cleared before the scan, so a press on empty space leaves nothing picked and the
        // following drag moves nothing.
        selectedSource = -1;
        selectedUuid.clear();

        processor.withRecords ([&] (const SelkarAudioProcessor::Records& records)
        {
            for (int i = 0; i < records.sources.size(); ++i)
            {
                const auto* record = records.sources.getUnchecked (i);
                // This instance's record is tested at the live member angles, because those angles
                // are what paint draws for it.
                const auto isOwn = record->uuid.toString() == ownId;
                const auto drawn = rectangularPosition (isOwn ? azimuth : (float) (double) record->azimuth.getValue(),
                                                        isOwn ? elevation : (float) (double) record->elevation.getValue(),
                                                        size.x, size.y);

                if ((int) drawn.toInt().getDistanceFrom (position) <= pickRadius)
                {
                    // The loop does not stop at a hit, so when markers overlap, the last record in
                    // the list within the radius wins.
                    selectedSource = i;
                    selectedUuid = record->uuid.toString();
                    // The drag adds the mouse offset to this drawn point, so the marker keeps its
                    // distance from the pointer instead of jumping to it.
                    pickedPosition = drawn;
                }
            }
        });
        return;
    }

    if (isOverlay)
        return;

    // Ctrl is tested before shift, so a press holding both drags the width.
    if (mods.isCtrlDown())
    {
        widthParamAttachment->beginGesture();
        draggingWidth = true;
        widthAtDragStart = width;
    }
    else if (mods.isShiftDown())
    {
        elevationParamAttachment->beginGesture();
        draggingElevation = true;
        elevationAtDragStart = elevation;
    }
    else if (mods.isRightButtonDown())
    {
        // The event is passed in the owner's coordinates; SourcePanner::mouseDown opens the view
        // menu only for a right press outside the overlay.
        ownerView->mouseDown (e.getEventRelativeTo (ownerView));
    }
}

void PannerHandle::mouseDrag (const juce::MouseEvent& e)
{
    // Modifiers are read again on every drag event, so letting go of ctrl or shift in mid-drag
    // switches to moving the source.
    const auto dy = (float) juce::roundToInt (e.getDistanceFromDragStartY());
    const auto h = viewSize().y;

    if (isOverlay)
    {
        // Only a drag that began with a plain press moves the source it picked.
        if (draggingAzimuth && selectedSource != -1)
            setSourcePosition (pickedPosition.toInt() + e.getOffsetFromDragStart(), selectedSource);
        return;
    }

    if (e.mods.isCtrlDown())
    {
        // If ctrl is pressed only after the press, no width gesture was opened, so this drag is
        // ignored.
        if (! draggingWidth)
            return;

        // Dragging up widens the source by 180 degrees per view height. For a height of 200 and a
        // start width of 60, a drag of 50 pixels up (dy -50) gives 60 + 45 = 105, clamped to
        // 0..180.
        width = juce::jlimit (0.0f, 180.0f, widthAtDragStart - dy / h * 180.0f);
        widthParamAttachment->setValueAsPartOfGesture (width);
    }
    else if (e.mods.isShiftDown() && viewMode == 0)
    {
        if (! draggingElevation)
            return;

        elevation = juce::jlimit (-90.0f, 90.0f, elevationAtDragStart - dy / h * 90.0f);
        elevationParamAttachment->setValueAsPartOfGesture (elevation);
    }
    else
    {
        setSourcePosition (e.getEventRelativeTo (ownerView).getPosition());
    }
}

void PannerHandle::mouseUp (const juce::MouseEvent&)
{
    // Each flag is cleared as it is read, so every gesture opened by a press is ended exactly
    // once.
    if (std::exchange (draggingAzimuth, false))
        azimuthParamAttachment->endGesture();
    if (std::exchange (draggingElevation, false))
        elevationParamAttachment->endGesture();
    if (std::exchange (draggingWidth, false))
        widthParamAttachment->endGesture();
}

void PannerHandle::mouseDoubleClick (const juce::MouseEvent&)
{
    if (isOverlay)
        return;

    azimuth = 0.0f;
    // Azimuth returns to 0 in both views, elevation only in the rectangular one; both values are
    // still sent, each as a complete gesture.
    if (viewMode == 1)
        elevation = 0.0f;

    azimuthParamAttachment->setValueAsCompleteGesture (azimuth);
    elevationParamAttachment->setValueAsCompleteGesture (elevation);
    repaint();
}

// The inverse of rectangularPosition. x wraps, so a drag past one side comes back in on the other,
// while y is clamped. With a 400 x 200 view, (100, 50) gives azimuth 100 / 400 * 360 = 90 and
// elevation 50 / 200 * 180 = 45.
void PannerHandle::angleFromRectangularPosition (juce::Point<int> position, float& newAzimuth, float& newElevation) const
{
    const auto size = viewSize();
    const auto x = wrapInto ((float) position.x, size.x);
    const auto y = juce::jlimit (0.0f, size.y, (float) position.y);
    newAzimuth = (size.x / 2.0f - x) / size.x * 360.0f;
    newElevation = (size.y / 2.0f - y) / size.y * 180.0f;
}

void PannerHandle::setSourcePosition (juce::Point<int> position)
{
    if (viewMode == 0)
    {
        const auto size = viewSize();
        // Both offsets are negated so that straight up gives 0 and left gives +90, which matches
        // topDownPosition. A point 100 pixels left of centre gives atan2(100, 0) = 90. Elevation
        // is left as it was.
        azimuth = juce::radiansToDegrees (std::atan2 (-((float) position.x - size.x / 2.0f), -((float) position.y - size.y / 2.0f)));
        azimuthParamAttachment->setValueAsPartOfGesture (azimuth);
        return;
    }

    angleFromRectangularPosition (position, azimuth, elevation);
    elevationParamAttachment->setValueAsPartOfGesture (elevation);
    azimuthParamAttachment->setValueAsPartOfGesture (azimuth);
}

void PannerHandle::setSourcePosition (juce::Point<int> position, int index)
{
    auto& processor = editor.audioProcessor;
    auto& communication = processor.getCommunication();
    enum class Picked { none, own, other };
    juce::String message;

    // The lambda only picks the record and edits it. The own source and the network send are
    // handled after the call returns, and the message is built inside so it carries the values
    // just written.
    const auto picked = processor.changeRecords ([&] (SelkarAudioProcessor::Records& records)
    {
        // The list may have changed since the press: the picked record is found again by its identifier.
        if (selectedUuid.isNotEmpty())
            index = processor.findSource (selectedUuid);

        // If the identifier is no longer found, or the index is out of range, nothing moves.
        if (! juce::isPositiveAndBelow (index, records.sources.size()))
            return Picked::none;

        auto* record = records.sources.getUnchecked (index);

        if (record->uuid.toString() == communication.uuid)
            return Picked::own;

        float newAzimuth, newElevation;
        angleFromRectangularPosition (position, newAzimuth, newElevation);
        record->azimuth = (double) newAzimuth;
        record->elevation = (double) newElevation;
        message = communication.sourcePropertiesMessage (*record);
        return Picked::other;
    });

    // The own source moves through its parameters, outside the records' lock.
    if (picked == Picked::own)
        setSourcePosition (position);
    else if (picked == Picked::other && ! processor.isEditorBeingCreated())
        communication.sendToNetwork (message);
}

//==============================================================================
void PannerHandle::paint (juce::Graphics& g)
{
    auto& processor = editor.audioProcessor;
    const auto size = viewSize();

    if (viewMode == 0)
    {
        const auto cx = size.x / 2.0f, cy = size.y / 2.0f;
        const auto r = juce::jmin (size.x, size.y) / 2.0f - 10.0f;
        // The arc shrinks toward the centre as elevation rises, and it spans the width centred on
        // azimuth. The angles are negated so that positive azimuth runs counterclockwise, like
        // topDownPosition.
        const auto arcRadius = r * std::cos (juce::degreesToRadians (elevation));

        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, juce::degreesToRadians (-(azimuth - width / 2.0f)),
                           juce::degreesToRadians (-(azimuth + width / 2.0f)), true);
        g.setColour (customGrey);
        g.strokePath (arc, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const auto centre = topDownPosition (azimuth, elevation, size.x, size.y);
        g.setColour (juce::Colours::white);
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (centre));

        // The end circles show elevation by size: 22.5 pixels at +90, 15 at 0 and 7.5 at -90, so
        // an elevation of 30 gives 18.75.
        const auto diameter = 15.0f + 7.5f * std::sin (juce::degreesToRadians (elevation));
        g.setColour (customBlue);
        for (auto end : { azimuth + width / 2.0f, azimuth - width / 2.0f })
            g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (topDownPosition (end, elevation, size.x, size.y)));
        return;
    }

    if (! isOverlay)
    {
        // Outside the overlay only this instance's source is drawn; the empty label is never drawn
        // there anyway.
        drawTopDownSourceHandle (g, azimuth, elevation, width, customBlue, {});
        return;
    }

    const auto& ownId = processor.getCommunication().uuid;

    processor.withRecords ([&] (const SelkarAudioProcessor::Records& records)
    {
        const auto marker = processor.getMarkerColour();
        // An unset marker colour equals the default Colour, and in that case blue is used.
        drawTopDownSourceHandle (g, azimuth, elevation, width, marker == juce::Colour() ? customBlue : marker,
                                 records.ownSource.trackName.toString());

        for (const auto* record : records.sources)
        {
            // This instance's record is skipped so it is not drawn a second time from the record's
            // values instead of the live ones.
            if (record->uuid.toString() == ownId)
                continue;

            drawTopDownSourceHandle (g, (float) (double) record->azimuth.getValue(), (float) (double) record->elevation.getValue(),
                                     (float) (double) record->width.getValue(), recordColour (record->trackColour.toString()),
                                     record->trackName.toString());
        }
    });
}

void PannerHandle::drawTopDownSourceHandle (juce::Graphics& g, float sourceAzimuth, float sourceElevation, float sourceWidth,
                                            const juce::Colour& colour, const juce::String& label)
{
    const auto w = (float) getWidth();
    const auto size = viewSize();
    const auto p = rectangularPosition (sourceAzimuth, sourceElevation, size.x, size.y);
    // The full width of the view spans 360 degrees, so d is half the source's width in pixels: a
    // width of 90 in a 400-pixel view gives d = 50.
    const auto d = sourceWidth / 720.0f * w;
    const auto left = wrapInto (p.x - d, w);
    const auto right = wrapInto (p.x + d, w);

    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto strokeLine = [&] (float from, float to)
    {
        juce::Path line;
        line.addLineSegment ({ from, p.y, to, p.y }, 1.0f);
        g.strokePath (line, stroke);
    };

    g.setColour (customGrey);
    // When the wrapped ends swap, the span crosses the side edge, and two segments are drawn, each
    // running past one edge. Equal ends, such as widths 0 or 360, draw no line.
    if (left < right)
    {
        strokeLine (left, right);
    }
    else if (left > right)
    {
        strokeLine (left, right + w);
        strokeLine (left - w, right);
    }

    const auto circle = [&g, &p] (float x, float diameter) { g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre ({ x, p.y })); };

    g.setColour (juce::Colours::white);
    circle (p.x, 7.0f);
    // A dot or end circle near a side edge is drawn again one view width away, so a marker cut by
    // the edge shows on both sides.
    if (p.x < 7.0f)
        circle (p.x + w, 7.0f);
    if (p.x > w - 7.0f)
        circle (p.x - w, 7.0f);

    g.setColour (colour);
    for (auto end : { left, right })
    {
        circle (end, 15.0f);
        if (end > w - 15.0f)
            circle (end - w, 15.0f);
        if (end < 15.0f)
            circle (end + w, 15.0f);
    }

    if (isOverlay)
        g.drawText (label, juce::Rectangle<int> ((int) (p.x - 75.0f), (int) (p.y - 25.0f), 150, 20), juce::Justification::centred, false);
}

//==============================================================================
SourcePanner::SourcePanner (SelkarAudioProcessorEditor& e, bool overlay)
    : editor (e), handle (e, this, overlay), isOverlay (overlay)
{
    handle.setVisible (true);
    // The handle is added as a child so it receives the presses, drags and paint calls over the
    // view once resized has sized it.
    addAndMakeVisible (handle);
}

SourcePanner::~SourcePanner()
{
    // A menu still open would otherwise wait for the next mouse move to notice its view is gone.
    if (viewMenuShown)
        juce::PopupMenu::dismissAllActiveMenus();

    setLookAndFeel (nullptr);
}

void SourcePanner::attachToParameters (juce::RangedAudioParameter& azimuthParameter,
                                       juce::RangedAudioParameter& elevationParameter,
                                       juce::RangedAudioParameter& widthParameter)
{
    handle.attachToParameters (azimuthParameter, elevationParameter, widthParameter);
}

void SourcePanner::setViewMode (int newMode)
{
    // Both copies of the mode are set together so that the background labels and the drawn markers
    // always use the same view.
    viewMode = handle.viewMode = newMode;
}

void SourcePanner::resized()
{
    // The handle covers the whole view, so its own width and the parent size used in viewSize
    // agree.
    handle.setBounds (getLocalBounds());

    if (isOverlay)
        editor.audioProcessor.updateOverlayDimensions (getWidth(), getHeight(), true);
}

// Only a right press outside the overlay opens the menu. Item 1 selects the top-down view (mode 0)
// and item 2 the rectangular view (mode 1).
void SourcePanner::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown() || isOverlay)
        return;

    juce::PopupMenu menu;
    menu.addItem (1, "Top-down view");
    menu.addItem (2, "Rectangular view");

    // Tied to this view: the menu closes if the view goes, and its answer is dropped.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withTargetScreenArea (juce::Rectangle<int> (1, 1).withPosition (e.getScreenPosition()));

    // Set before the menu shows and cleared in its callback, so the destructor dismisses menus
    // only while this view has one open.
    viewMenuShown = true;
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<SourcePanner> (this)] (int result)
    {
        if (safeThis == nullptr)
            return;

        safeThis->viewMenuShown = false;

        // A dismissed menu returns neither item and leaves the mode unchanged.
        if (result != 1 && result != 2)
            return;

        safeThis->setViewMode (result == 1 ? 0 : 1);
        safeThis->handle.repaint();
        // Calling resized again sets the handle's bounds and, in the overlay, passes the view's
        // size to the processor once more.
        safeThis->resized();
    });
}

void SourcePanner::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto fw = (float) w, fh = (float) h;

    g.fillAll (backgroundColour);
    g.setColour (customBlue);
    g.drawRect (getLocalBounds(), 1);

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    const float dashes[] = { 3.0f, 2.0f };
    // A dashed line at half height and three at the quarter widths mark the directions that the
    // labels name.
    g.drawDashedLine ({ 0.0f, fh / 2.0f, fw, fh / 2.0f }, dashes, 2, 1.0f);
    for (auto x : { fw / 4.0f, fw / 2.0f, 3.0f * fw / 4.0f })
        g.drawDashedLine ({ x, 0.0f, x, fh }, dashes, 2, 1.0f);

    g.setFont (juce::Font (15.0f, juce::Font::bold));
    const auto label = [&g, w, h] (const char* text, int x, int y)
    {
        // Each label is centred in a view-sized box centred on the given point, so the text is
        // centred on that point.
        g.drawText (text, juce::Rectangle<int> (w, h).withCentre ({ x, y }), juce::Justification::centred, false);
    };

    if (viewMode == 0)
    {
        label ("top/bottom", w / 2, h / 2);
        label ("left", w / 4, h / 2);
        label ("right", 3 * w / 4, h / 2);
        label ("back", w / 2, h - 7);
        label ("front", w / 2, 7);
    }
    else
    {
        label ("front", w / 2, h / 2);
        label ("left", w / 4, h / 2);
        label ("right", 3 * w / 4, h / 2);
        label ("bottom", w / 2, h - 7);
        label ("top", w / 2, 7);
        // In the rectangular view, back lies at both side edges, where rectangularPosition puts
        // azimuth +180 and -180.
        label ("back", 0, h / 2);
        label ("back", w, h / 2);
    }
}
