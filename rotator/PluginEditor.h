#pragma once

#include "ControlAttachment.h"
#include "EditorChrome.h"
#include "OSCLogListBox.h"
#include "OnOffLight.h"
#include "PluginProcessor.h"
#include "Slider_reverse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// The rotator's editor: angle knobs with flip buttons, micro head movements
// and update rate, the head-tracker panel, the OSC panel and, on request, the
// log of received OSC messages to the right.
class TrivelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::Button::Listener
{
public:
    TrivelAudioProcessorEditor (TrivelAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~TrivelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override;
    void buttonClicked (juce::Button*) override;

    void updateConnectionStatusLabel();

    // Shows an alert without waiting for it; tests replace it to see alerts
    // without a window.
    std::function<void (const juce::String& title, const juce::String& message)> showAlert;

    // First, so that its look-and-feel outlives every widget drawn with it.
    EditorChrome chrome;

    TrivelAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    Slider_reverse yawSlider, pitchSlider, rollSlider;
    juce::TextButton yawFlipButton, pitchFlipButton, rollFlipButton;
    juce::TextButton trackerConnectButton, rezeroButton;
    juce::ComboBox updateRateBox;
    std::unique_ptr<ControlAttachment> updateRateBoxAttachment;
    juce::Label updateRateLabel;
    juce::ComboBox microMovementsBox;
    std::unique_ptr<ControlAttachment> microMovementsBoxAttachment;
    juce::Label microMovementsLabel;
    juce::Label portLabel, portEntry;
    juce::TextButton oscConnectButton, clearLogButton;
    juce::Label statusLabel, oscTitleLabel, oscFormatLabel;
    OSCLogListBox oscLog;
    juce::TextButton showLogButton;
    juce::Label yawLabel, pitchLabel, rollLabel;
    juce::Label trackerTitleLabel, movementsTitleLabel;
    std::unique_ptr<ControlAttachment> yawSliderAttachment, pitchSliderAttachment, rollSliderAttachment;
    juce::Rectangle<int> rotationPanel, movementPanel, trackerPanel, oscPanel, logPanel;
    OnOffLight trackerLight;
    juce::ToggleButton allowTrackerToggle;
    std::unique_ptr<ControlAttachment> allowTrackerToggleAttachment;

    const int editorWidth = 300, editorHeight = 440, logWidth = 400, sliderTextBoxHeight = 12;

private:
    void setUpAngleKnob (Slider_reverse& slider, const char* parameterID, std::unique_ptr<ControlAttachment>& attachment);
    void setUpFlipButton (juce::TextButton& button, const char* parameterID);
    void setUpLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Justification justification);
    void updateUpdateRateTexts (bool addItems);
    void setParameter (const char* parameterID, float plainValue);
    void oscConnectClicked();
    void showLogClicked();

    int shownOscPort = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrivelAudioProcessorEditor)
};
