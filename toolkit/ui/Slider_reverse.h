#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// An angle slider: a plain juce::Slider whose direction is mirrored and whose
// typed-in values are read as degrees and wrapped into -180..180.
class Slider_reverse : public juce::Slider
{
public:
    Slider_reverse() = default;
    ~Slider_reverse() override = default;

    // Message thread: text that does not read as a finite number keeps the
    // current value.
    double getValueFromText (const juce::String& text) override;
    // Message thread: the slider's own mapping, mirrored.
    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

    // -180 (included) to 180 (excluded).
    static double wrapDegrees (double degrees);

    // The number at the start of typed text once blanks, 'suffix' and leading
    // plus signs are taken off (readTypedNumber); nothing when there is none.
    static std::optional<double> parseAngleText (const juce::String& text, const juce::String& suffix);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Slider_reverse)
};
