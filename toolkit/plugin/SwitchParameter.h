#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// An on/off parameter that takes typed text, from an editor or a host (VST3's
// getParamValueByString), only when it names a state: its own two texts or
// off/on, no/yes, false/true (case and outer blanks ignored), or a number.
// Any other text ("abc", "", "nan") gives the present value, so that it
// changes nothing; the framework's switch reads such text as off.
class SwitchParameter : public juce::AudioParameterBool
{
public:
    // Any thread. A value-from-text function in the attributes reads numbers
    // only; without one they read as the framework's switch reads them (a
    // whole part other than 0 is on).
    SwitchParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue,
                     const juce::AudioParameterBoolAttributes& attributes = {});

    // Any thread: 0 or 1 for text that names a state, else the present value.
    float getValueForText (const juce::String& text) const override;

private:
    const std::function<bool (const juce::String&)> numberIsOn;
};
