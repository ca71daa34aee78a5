/*
 * Frames the gain-reduction visualiser with dB labels in 25 px columns on either side, a dimmed
 * plot area and a right-click range menu; setRange keeps the tick step, the tick count and the
 * visualiser's range in step, and paint places its labels from ticks.
 */
#include "DisplayGR.h"

#include <cmath>

DisplayGR::DisplayGR (GainReductionHistory& history) : visualiser (history)
{
    addAndMakeVisible (visualiser);
    visualiser.setRangeDb (rangeDb);

    // A right click anywhere on the history reaches this view's menu.
    visualiser.setInterceptsMouseClicks (false, false);
    setInterceptsMouseClicks (true, true);
}

// The processor keeps the history, and the audio thread keeps filling it.
DisplayGR::~DisplayGR() = default;

float DisplayGR::usableRange (double range) noexcept
{
    // NaN, infinity or a value outside 1 to 90 dB, such as 0.5, becomes the 12 dB default.
    return std::isfinite (range) && range >= minimumRangeDb && range <= maximumRangeDb ? (float) range : defaultRangeDb;
}

void DisplayGR::setRange (float newRange)
{
    newRange = usableRange (newRange);
    // An unchanged range skips the recomputation and the repaint.
    if (newRange == rangeDb)
        return;

    rangeDb = newRange;
    // 12 dB gives four ticks 3 dB apart, 6 dB three ticks 2 dB apart, and 30 dB five ticks 6 dB
    // apart; another range such as 10 dB rounds to two 6 dB ticks.
    tickStepDb = newRange == 12.0f ? 3.0f : newRange == 6.0f ? 2.0f : 6.0f;
    numTicks = juce::roundToInt (rangeDb / tickStepDb);
    visualiser.setRangeDb (rangeDb);
    repaint();
}

void DisplayGR::menuItemChosen (int itemID)
{
    // A result of 0 (menu dismissed) matches no item, so the range stays as it was.
    for (const auto& item : menuItems)
        if (item.id == itemID)
            setRange (item.rangeDb);
    repaint();
}

void DisplayGR::mouseDown (const juce::MouseEvent& event)
{
    if (! event.mods.isRightButtonDown())
        return;

    juce::PopupMenu menu;
    for (const auto& item : menuItems)
        menu.addItem (item.id, item.text);

    // The view may be gone (the editor closed) by the time a choice arrives.
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<DisplayGR> (this)] (int result) {
        if (safe != nullptr)
            safe->menuItemChosen (result);
    });
}

std::vector<DisplayGR::Tick> DisplayGR::ticks (int height) const
{
    std::vector<Tick> result;
    if (numTicks <= 0)
        return result;

    // Spreads the ticks over the plot height: at 200 px with 4 ticks the step is 45, so labels sit
    // at 40, 85, 130 and 175.
    const auto step = juce::roundToInt ((float) (height - juce::jmin (height, 10) - 10) / (float) numTicks);
    for (int i = 1; i <= numTicks; ++i)
        result.push_back ({ "-" + juce::String ((int) (tickStepDb * (float) i)), i * step - 5 });
    return result;
}

void DisplayGR::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    g.setColour (juce::Colours::white);
    g.drawText ("0", juce::Rectangle<int> (w - 25, -5, 25, 30), juce::Justification::centred);
    g.drawText ("0", juce::Rectangle<int> (0, -5, 25, 30), juce::Justification::centred);

    for (const auto& tick : ticks (getHeight()))
    {
        g.drawText (tick.text, juce::Rectangle<int> (w - 25, tick.y, 25, 30), juce::Justification::centred);
        g.drawText (tick.text, juce::Rectangle<int> (0, tick.y, 25, 30), juce::Justification::centred);
    }

    g.setColour (juce::Colour (0x40000000));
    // The visualiser is a child component, so it paints over this dimmed fill.
    g.fillRect (visualiser.getBounds());
}

void DisplayGR::resized()
{
    auto area = getLocalBounds();
    // These margins match paint's 25 px label columns and the 0 dB label at the top.
    area.removeFromBottom (10);
    area.removeFromTop (10);
    area.removeFromLeft (25);
    area.removeFromRight (25);
    visualiser.setBounds (area);
}
