#pragma once

#include "PexaLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The busy overlay the HRTF panel shows while a SOFA file is being converted.
class PleaseWaitComponent : public juce::Component
{
public:
    PleaseWaitComponent();
    ~PleaseWaitComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    PexaLookAndFeel waitLookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PleaseWaitComponent)
};
