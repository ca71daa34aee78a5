/*
 * Turns each received message into text lines held in logLines, which the list box shows as rows.
 * appendMessage and clearLog only change the lines and trigger an asynchronous update. That update
 * refreshes the rows, scrolls to the last one and repaints, so several changes between redraws
 * cost one refresh.
 */
#include "OSCLogListBox.h"

namespace
{
juce::String argumentLine (const juce::OSCArgument& argument)
{
    // Any other argument type, such as a colour, keeps "(unknown)" and shows no value.
    juce::String type = "(unknown)", value;

    if (argument.isFloat32())
    {
        type = "float32";
        value = juce::String (argument.getFloat32());
    }
    else if (argument.isInt32())
    {
        type = "int32";
        value = juce::String (argument.getInt32());
    }
    else if (argument.isString())
    {
        type = "string";
        value = argument.getString();
    }
    else if (argument.isBlob())
    {
        type = "blob";
        // The bytes come from the network and need not be valid UTF-8: zeros
        // after a copy of them stop the reader at their end even when the last
        // bytes announce a longer sequence.
        const auto& blob = argument.getBlob();
        // The true argument zero-fills the block, so the four bytes after the copy stay zero.
        juce::MemoryBlock padded (blob.getSize() + 4, true);
        padded.copyFrom (blob.getData(), 0, blob.getSize());
        const auto* text = static_cast<const char*> (padded.getData());
        value = juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + blob.getSize()));
    }

    // The type name is padded to 12 characters so the values line up; an int32 of 5 shows "int32",
    // seven spaces, then "5".
    return "    - " + type.paddedRight (' ', 12) + value;
}
} // namespace

OSCLogListBox::OSCLogListBox() : juce::ListBox ({}, nullptr)
{
    setModel (this);
}

OSCLogListBox::~OSCLogListBox()
{
    // A destroyed box must not receive an update that is still queued.
    cancelPendingUpdate();
}

juce::StringArray OSCLogListBox::linesFor (const juce::OSCMessage& message)
{
    juce::StringArray lines;
    lines.add ("- osc message, address = '" + message.getAddressPattern().toString() + "', "
               + juce::String (message.size()) + " argument(s)");

    for (const auto& argument : message)
        lines.add (argumentLine (argument));

    return lines;
}

void OSCLogListBox::appendMessage (const juce::OSCMessage& message)
{
    logLines.addArray (linesFor (message));
    triggerAsyncUpdate();
}

void OSCLogListBox::clearLog()
{
    logLines.clear();
    triggerAsyncUpdate();
}

int OSCLogListBox::getNumRows()
{
    return logLines.size();
}

void OSCLogListBox::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A row outside the current lines draws nothing, as can happen after clearLog before the
    // pending update has refreshed the rows.
    if (! juce::isPositiveAndBelow (row, logLines.size()))
        return;

    g.setColour (juce::Colour (0xffffffff));
    g.drawText (logLines[row], 4, 0, juce::jmax (0, width - 8), juce::jmax (0, height), juce::Justification::centredLeft, true);
}

void OSCLogListBox::handleAsyncUpdate()
{
    updateContent();
    scrollToEnsureRowIsOnscreen (logLines.size() - 1);
    repaint();
}
