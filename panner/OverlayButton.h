#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A text button whose right-button (or Ctrl) click calls onRightClick instead
// of clicking; a left-button click, Ctrl held or not, clicks as usual.
class RightClickMenuTextButton : public juce::TextButton
{
public:
    RightClickMenuTextButton() = default;
    ~RightClickMenuTextButton() override = default;

    std::function<void()> onRightClick;

protected:
    void internalClickCallback (const juce::ModifierKeys& modifiers) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightClickMenuTextButton)
};

// The overlay button's icon: a 2:1 frame with a dot standing for a source.
class OverlayLogo : public juce::Component
{
public:
    OverlayLogo() = default;
    ~OverlayLogo() override = default;

    void paint (juce::Graphics&) override;
    void resized() override {}

    // The frame and the dot for a logo of this size.
    static juce::Rectangle<float> frameBounds (float width, float height);
    static juce::Rectangle<float> dotBounds (float width, float height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OverlayLogo)
};
