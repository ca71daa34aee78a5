#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GandryAudioProcessorEditor;

// A band's disc on the response graph: across is the band's frequency, up and
// down its gain. Dragging moves both, Ctrl-dragging up and down changes Q, a
// double click sets the gain to 0 dB, and a click brings the band's page to
// the front. It edits the parameters through Values shared with the
// processor's parameterValues, which stand for the parameters themselves.
class DragHandle : public juce::Component,
                   private juce::Value::Listener
{
public:
    DragHandle (GandryAudioProcessorEditor& editor, int bandIndex);
    ~DragHandle() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Moves the handle to its band's point of the graph, kept within the
    // graph: its centre sits on the band's frequency and gain.
    void updatePosition();

    bool isSelected() const;

    juce::Point<float> position;
    juce::Value freqValue, gainValue, qValue;
    float qAtMouseDown = 1.0f;
    juce::ComponentBoundsConstrainer constrainer;
    const int bandIndex;
    const float logMinFrequency = 2.9957323f;   // ln 20
    const float logFrequencyRange = 6.907755f;  // ln 20000 - ln 20
    const float rangeDb;
    float size = 10.0f, radius = 5.0f;
    const float minFrequency = 20.0f, maxFrequency = 20000.0f;

private:
    void valueChanged (juce::Value&) override { updatePosition(); }

    GandryAudioProcessorEditor& editor;
    juce::Rectangle<int> boundsAtMouseDown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragHandle)
};
