#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// A float parameter that holds one of a few whole-numbered choices: range
// start, start + 1, ... start + texts.size() - 1. It stays a float parameter,
// so saved sessions and automation keep their plain values, but a host sees
// it as discrete (one step per choice) and shows, and accepts back, the
// choice's own text. Typed numbers are accepted too and rounded to a choice;
// text that names no choice, from an editor or a host, changes nothing.
class ChoiceFloatParameter : public juce::AudioParameterFloat
{
public:
    ChoiceFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                          const juce::StringArray& choiceTexts, int defaultIndex, float rangeStart = 0.0f,
                          const juce::String& unitLabel = {});

    // Any thread: a host sees one step per choice.
    bool isDiscrete() const override { return true; }
    int getNumSteps() const override { return choices.size(); }

    const juce::StringArray choices;

    // Any thread: normalised; text that names no choice gives the present
    // value, so that setting it keeps the choice.
    float getValueForText (const juce::String& text) const override;

    // Any thread: the plain value a text names: a choice's text (case and
    // outer spaces ignored), else a number rounded to the nearest choice;
    // nothing for any other text ("", "abc", "nan", "2abc").
    std::optional<float> plainValueForText (const juce::String& text) const;
    // Any thread: the text of the choice nearest to the value.
    juce::String textForPlainValue (float plainValue) const;

private:
    const float start;
};
