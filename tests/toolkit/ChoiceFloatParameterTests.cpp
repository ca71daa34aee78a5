/*
 * Checks ChoiceFloatParameter as a host sees it: one discrete step per choice over a float range
 * of indices, each choice's text mapped both ways, and typed text read as a choice name, ignoring
 * case and outer spaces, or as a number rounded and clamped to a choice, anything else giving no
 * value.
 */
#include "ChoiceFloatParameter.h"

#include <gtest/gtest.h>

#include <optional>

TEST (ChoiceFloatParameter, IsDiscreteWithOneStepPerChoice)
{
    // The range runs 1 to 3 here, so default index 1 reads as plain 2, and (2 - 1) / (3 - 1) gives
    // the default normalised 0.5.
    ChoiceFloatParameter rate ({ "rate", 1 }, "Rate", { "Off", "Slow", "Fast" }, 1, 1.0f);
    juce::AudioProcessorParameter& p = rate; // as a host sees it
    EXPECT_TRUE (p.isDiscrete());
    EXPECT_EQ (p.getNumSteps(), 3);
    EXPECT_FLOAT_EQ (rate.getNormalisableRange().start, 1.0f);
    EXPECT_FLOAT_EQ (rate.getNormalisableRange().end, 3.0f);
    EXPECT_FLOAT_EQ (rate.get(), 2.0f);
    EXPECT_FLOAT_EQ (p.getDefaultValue(), 0.5f);
}

TEST (ChoiceFloatParameter, TextsAndNumbersAreReadBack)
{
    ChoiceFloatParameter p ({ "mode", 1 }, "Mode", { "Binaural", "Stereo Decode", "UHJ / 4", "1 deg" }, 0);
    juce::AudioProcessorParameter& hosted = p;

    for (int i = 0; i < p.choices.size(); ++i)
    {
        // Four choices make three intervals, so choice i sits at i / 3.
        const auto normalised = (float) i / 3.0f;
        EXPECT_EQ (hosted.getText (normalised, 100), p.choices[i]);
        EXPECT_FLOAT_EQ (hosted.getValueForText (p.choices[i]), normalised) << p.choices[i];
    }

    const std::optional<float> none;
    // Numbers round to the nearest index and clamp to 0..3 (1.4 gives 1, 1.6 gives 2, -5 gives 0);
    // a partial name, blank text, nan or trailing letters give no value.
    const struct
    {
        const char* typed;
        std::optional<float> plain;
    } cases[] = {
        { "binaural", 0.0f }, { "  STEREO decode ", 1.0f }, { "uhj / 4", 2.0f }, { "1 deg", 3.0f },
        { "2", 2.0f },        { "1.4", 1.0f },            { "1.6", 2.0f },     { "-5", 0.0f },    { "99", 3.0f },
        { "1e300", 3.0f },    { "-1e300", 0.0f },
        { "Stereo", none },   { "", none },               { "  ", none },      { "nan", none },   { "2abc", none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.plainValueForText (c.typed), c.plain) << '"' << c.typed << '"';

    // Plain values outside the range still name a choice: NaN the first, 7 the last.
    EXPECT_EQ (p.textForPlainValue (std::numeric_limits<float>::quiet_NaN()), "Binaural");
    EXPECT_EQ (p.textForPlainValue (7.0f), "1 deg");
}

// Text that names no choice leaves the choice as it is, wherever it stands;
// before, it selected the first.
TEST (ChoiceFloatParameter, TextNamingNoChoiceKeepsThePresentOne)
{
    ChoiceFloatParameter p ({ "mode", 1 }, "Mode", { "Binaural", "Stereo Decode", "UHJ" }, 0, 1.0f);
    juce::AudioProcessorParameter& hosted = p;
    for (const auto* present : { "UHJ", "Stereo Decode" })
    {
        hosted.setValue (hosted.getValueForText (present));
        for (const auto* typed : { "", "abc", "nan", "inf", "1e999", "2abc" })
            EXPECT_EQ (hosted.getText (hosted.getValueForText (typed), 100), present) << '"' << typed << '"';
    }
}
