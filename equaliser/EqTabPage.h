#pragma once

#include "ControlAttachment.h"
#include "PexaLookAndFeel.h"
#include "Slider_1dp.h"

#include <juce_audio_processors/juce_audio_processors.h>

// One band's page in the editor's tabs: gain, frequency and Q sliders, the
// bypass toggle and the band type. The editor attaches the controls to the
// band's parameters.
class EqTabPage : public juce::Component
{
public:
    explicit EqTabPage (const juce::StringArray& typeNames);
    ~EqTabPage() override;

    void resized() override;

    // First, so that it outlives every control drawn with it.
    PexaLookAndFeel lookAndFeel;

    Slider_1dp gainSlider, frequencySlider, qSlider;
    juce::ToggleButton bypassToggle { "Bypass" };
    juce::ComboBox typeBox;

    std::unique_ptr<ControlAttachment> gainAttachment, frequencyAttachment, qAttachment;
    std::unique_ptr<ControlAttachment> bypassAttachment;
    std::unique_ptr<ControlAttachment> typeAttachment;

    juce::Label gainLabel, frequencyLabel, qLabel;

    const juce::StringArray typeNames;
    const float labelWidth = 90.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqTabPage)
};
