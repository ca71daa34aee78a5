#pragma once

#include "ControlAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

class SelkarAudioProcessorEditor;
class SourcePanner;

// Draws the sources of a SourcePanner and turns mouse gestures over it into
// parameter changes (this instance's source) or "SourceProperties" messages
// (another instance's source, in the overlay).
class PannerHandle : public juce::Component
{
public:
    PannerHandle (SelkarAudioProcessorEditor& editor, SourcePanner* ownerView, bool isOverlay);
    ~PannerHandle() override;

    void attachToParameters (juce::RangedAudioParameter& azimuthParameter,
                             juce::RangedAudioParameter& elevationParameter,
                             juce::RangedAudioParameter& widthParameter);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // Moves this instance's source to a position in the view.
    void setSourcePosition (juce::Point<int> position);
    // Moves the source of record 'index' of the processor's sources.
    void setSourcePosition (juce::Point<int> position, int index);

    // The rectangular marker of one source: width line, centre dot, end circles and, in the overlay, its label.
    void drawTopDownSourceHandle (juce::Graphics&, float sourceAzimuth, float sourceElevation, float sourceWidth,
                                  const juce::Colour& colour, const juce::String& label);

    // Where a direction is drawn in the view, by view mode.
    static juce::Point<float> rectangularPosition (float azimuth, float elevation, float viewWidth, float viewHeight);
    static juce::Point<float> topDownPosition (float azimuth, float elevation, float viewWidth, float viewHeight);

    SelkarAudioProcessorEditor& editor;
    SourcePanner* ownerView;

    std::unique_ptr<ControlAttachment> azimuthParamAttachment, elevationParamAttachment, widthParamAttachment;
    bool draggingAzimuth = false, draggingElevation = false, draggingWidth = false;
    float azimuth = 0.0f, elevation = 0.0f, width = 0.0f;
    int viewMode = 1;
    bool isOverlay;
    float widthAtDragStart = 0.0f, elevationAtDragStart = 0.0f;
    juce::Point<float> pickedPosition;
    int selectedSource = -1;

private:
    juce::Point<float> viewSize() const;
    void angleFromRectangularPosition (juce::Point<int> position, float& newAzimuth, float& newElevation) const;

    juce::String selectedUuid; // the picked record, found again by identifier while dragging

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PannerHandle)
};

// A map of directions: the background, guide lines and labels of a top-down
// (viewMode 0) or rectangular (viewMode 1) view, with a PannerHandle on top.
class SourcePanner : public juce::Component
{
public:
    SourcePanner (SelkarAudioProcessorEditor& editor, bool isOverlay);
    ~SourcePanner() override;

    void attachToParameters (juce::RangedAudioParameter& azimuthParameter,
                             juce::RangedAudioParameter& elevationParameter,
                             juce::RangedAudioParameter& widthParameter);

    // Sets the mode of the view and its handle together.
    void setViewMode (int newMode);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    SelkarAudioProcessorEditor& editor;
    PannerHandle handle;
    bool isOverlay;
    juce::Colour backgroundColour;
    int viewMode = 1;

private:
    bool viewMenuShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourcePanner)
};
