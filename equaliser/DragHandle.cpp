/*
 * Ties one band's frequency and gain to a disc on the graph and back again. The constructor binds
 * three Values to the processor's parameterValues, and it listens to two of them: frequency and
 * gain. A change to either of these, from a drag, a slider or the host, reaches valueChanged,
 * which calls updatePosition to map the values to a place in graph coordinates. A drag goes the
 * other way. The constrainer moves the bounds, and the handle's new centre is turned back into
 * values, which then come back through the listener. resized sets the constrainer margins that
 * keep the centre inside the graph.
 */
#include "DragHandle.h"

#include "Palette.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
// Offsets into the processor's parameterValues: band k's frequency is at k, its Q at 8 + k and its
// gain at 16 + k, in the order the processor fills them.
constexpr int freqIndex = 0, qIndex = 8, gainIndex = 16;

// Guards the position against a NaN or an infinity, such as the one std::log gives for a frequency
// of 0.
float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }
} // namespace

DragHandle::DragHandle (GandryAudioProcessorEditor& e, int band)
    : bandIndex (band), rangeDb (e.processor.graphRangeDb), editor (e)
{
    // referTo shares the processor's value source, so a write to freqValue sets the parameter
    // itself.
    freqValue.referTo (e.processor.parameterValue (freqIndex + bandIndex));
    gainValue.referTo (e.processor.parameterValue (gainIndex + bandIndex));
    qValue.referTo (e.processor.parameterValue (qIndex + bandIndex));
    // Q is not listened to, because it never moves the disc.
    freqValue.addListener (this);
    gainValue.addListener (this);
}

DragHandle::~DragHandle()
{
    freqValue.removeListener (this);
    gainValue.removeListener (this);
}

bool DragHandle::isSelected() const
{
    // The tabs hold one page per band, added in band order, so tab index k is band k.
    return editor.tabs.getCurrentTabIndex() == bandIndex;
}

void DragHandle::updatePosition()
{
    // The size comes from the width, so the bounds must be set once before the first call;
    // EqGraph::resized does this.
    size = (float) getWidth();
    radius = size * 0.5f;

    const auto graphWidth = (float) editor.graphArea.getWidth();
    const auto graphHeight = (float) editor.graphArea.getHeight();
    const auto frequency = (float) (double) freqValue.getValue();
    const auto gain = (float) (double) gainValue.getValue();

    // The centre's x is the log frequency's share of ln 20 to ln 20000. For 632.5 Hz, (6.4497 −
    // 2.9957) / 6.9078 is 0.5, so with a width of 400 and a radius of 5, x = 195.
    const auto x = (std::log (frequency) - logMinFrequency) / logFrequencyRange * graphWidth - radius;
    // A gain of 0 puts the centre at half height, +rangeDb puts it on the top edge and −rangeDb on
    // the bottom edge.
    const auto y = graphHeight * 0.5f - gain * (graphHeight * 0.5f) / rangeDb - radius;

    // A value that is not a number leaves the handle at the graph's edge.
    position = { juce::jlimit (-radius, graphWidth - radius, finiteOr (x, -radius)),
                 juce::jlimit (-radius, graphHeight - radius, finiteOr (y, -radius)) };

    // The bounds are in the parent graph's coordinates, which mouseDrag reads back through getX
    // and getY.
    setBounds ((int) position.x, (int) position.y, (int) size, (int) size);
    repaint();
}

void DragHandle::mouseDown (const juce::MouseEvent&)
{
    // Snapshots taken at the press: a Ctrl-drag changes Q relative to its value at the press, and
    // a plain drag moves relative to the bounds at the press.
    qAtMouseDown = (float) (double) qValue.getValue();
    boundsAtMouseDown = getBounds();
    editor.tabs.setCurrentTabIndex (bandIndex);
}

void DragHandle::mouseDrag (const juce::MouseEvent& e)
{
    const auto graphWidth = (float) editor.graphArea.getWidth();
    const auto graphHeight = (float) editor.graphArea.getHeight();

    if (e.mods.isCtrlDown())
    {
        // Up raises Q; the whole graph height is a change of 24.
        const auto distance = (float) juce::roundToInt (e.getDistanceFromDragStartY());
        // With a graph height of 300, dragging up 150 px gives a distance of −150, so Q rises by
        // 12, clamped to 0.1–24.
        qValue = (double) juce::jlimit (0.1f, 24.0f, qAtMouseDown - distance / graphHeight * 24.0f);
        return;
    }

    // The offset from the press, not the pointer's place on screen, so that
    // the handle follows the pointer exactly as a dragger would.
    constrainer.setBoundsForComponent (this, boundsAtMouseDown + e.getOffsetFromDragStart(), false, false, false, false);

    const auto x = (float) getX(), y = (float) getY();
    // The inverse of updatePosition's x mapping. A centre at half the width gives exp(2.9957 +
    // 3.4539), which is about 632 Hz.
    auto frequency = std::exp ((x + radius) * logFrequencyRange / graphWidth + logMinFrequency);
    // Whatever the centre, the frequency stays within the parameter's 20 Hz to 20 kHz.
    frequency = juce::jmin (juce::jmax (frequency, minFrequency), maxFrequency);
    freqValue = (double) frequency;
    // A centre at three quarters of the height gives (1 − 1.5) × rangeDb, which is −rangeDb / 2. A
    // centre at the top gives +rangeDb.
    gainValue = (double) ((1.0f - 2.0f * (y + radius) / graphHeight) * rangeDb);
}

void DragHandle::mouseDoubleClick (const juce::MouseEvent&)
{
    // Through the listener, this also puts the disc back at half height.
    gainValue = 0.0;
}

void DragHandle::paint (juce::Graphics& g)
{
    // The graph's timer calls updatePosition, which repaints, so a change of tab recolours the
    // disc within one tick.
    g.setColour (isSelected() ? juce::Colours::white : customBlue);
    g.fillEllipse (0.0f, 0.0f, size, size);
}

void DragHandle::resized()
{
    size = (float) getWidth();
    radius = size * 0.5f;
    const auto margin = (int) radius;
    // With a margin equal to the radius, the centre can reach every edge of the graph but never
    // pass it.
    constrainer.setMinimumOnscreenAmounts (margin, margin, margin, margin);
}
