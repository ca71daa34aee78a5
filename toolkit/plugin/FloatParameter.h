#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A continuous float parameter that reads text, typed into an editor or
// handed over by a host (VST3's getParamValueByString), only as a finite
// number: a number is clamped into the range, and text that names none
// ("nan", "inf", "abc", "") gives the present value, so that it changes
// nothing. The framework's own reads "nan" as NaN, which a slider never
// settles on and a host could set as the value.
class FloatParameter : public juce::AudioParameterFloat
{
public:
    // Any thread. Without a value-from-text function in the attributes, text is
    // read by readTypedNumber; with one, what it returns is checked the same way.
    FloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                    juce::NormalisableRange<float> normalisableRange, float defaultValue,
                    const juce::AudioParameterFloatAttributes& attributes = {});

    // Any thread: normalised, finite.
    float getValueForText (const juce::String& text) const override;

private:
    const std::function<float (const juce::String&)> plainValueOfText;
};
