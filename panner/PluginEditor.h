#pragma once

#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "OverlayButton.h"
#include "OverlayPanner.h"
#include "Slider_reverse.h"
#include "SourcePanner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

class SelkarAudioProcessor;

// The panner's editor: a source view and three sliders for this instance's
// source, the logo strip with the overlay button, and the overlay window that
// shows every instance's source while this instance may show it.
class SelkarAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::Button::Listener,
                                   public juce::Value::Listener,
                                   public juce::ChangeListener
{
public:
    SelkarAudioProcessorEditor (SelkarAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState);
    ~SelkarAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    int getControlParameterIndex (juce::Component& component) override;
    void timerCallback() override;
    void valueChanged (juce::Value& value) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Shows the overlay window while it is open and owned by this instance or by nobody.
    void tryMakeOverlayVisible();
    // Mirrors the values of every record in the processor's sources, to repaint the overlay on changes.
    void updateSourcePropertiesListeners();

    // The marker colour menu of the overlay button and what its items do.
    void showMarkerColourMenu();
    void handleMarkerColourMenuResult (int itemId);
    juce::ColourSelector* getMarkerColourSelector() const noexcept { return markerColourSelector.getComponent(); }

    // First, so that its look-and-feel outlives every component of the editor.
    EditorChrome chrome;
    SelkarAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    Slider_reverse azimuthSlider;
    juce::Label azimuthLabel;
    juce::Slider elevationSlider;
    juce::Label elevationLabel;
    juce::Slider widthSlider;
    juce::Label widthLabel;
    std::unique_ptr<ControlAttachment> azimuthAttachment, elevationAttachment, widthAttachment;

    juce::Rectangle<int> bottomPanel, topPanel;

    SourcePanner pannerView;
    SourcePanner overlayView;
    RightClickMenuTextButton overlayButton;
    OverlayLogo overlayLogo;
    OverlayPanner overlayWindow;

    juce::Value overlayXValue, overlayYValue, overlayWidthValue, overlayHeightValue, overlayOpenValue, overlayOwnerValue;
    juce::Value numSourcesValue;
    std::vector<juce::Value> sourceValues;

private:
    void closeMarkerColourBox();

    juce::Component::SafePointer<juce::ColourSelector> markerColourSelector;
    juce::Component::SafePointer<juce::CallOutBox> markerColourBox;
    bool markerColourMenuShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelkarAudioProcessorEditor)
};
