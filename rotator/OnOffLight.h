#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A round lamp: black when off, lit in the palette's light colour when on.
class OnOffLight : public juce::Component
{
public:
    OnOffLight() = default;
    ~OnOffLight() override = default;

    void setOn (bool shouldBeOn);
    bool isLit() const noexcept { return isOn; }

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    bool isOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffLight)
};
