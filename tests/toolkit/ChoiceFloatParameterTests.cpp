#include "ChoiceFloatParameter.h"

#include <gtest/gtest.h>

TEST (ChoiceFloatParameter, IsDiscreteWithOneStepPerChoice)
{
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
        const auto normalised = (float) i / 3.0f;
        EXPECT_EQ (hosted.getText (normalised, 100), p.choices[i]);
        EXPECT_FLOAT_EQ (hosted.getValueForText (p.choices[i]), normalised) << p.choices[i];
    }

    const struct
    {
        const char* typed;
        float plain;
    } cases[] = {
        { "binaural", 0.0f }, { "  STEREO decode ", 1.0f }, { "uhj / 4", 2.0f }, { "1 deg", 3.0f },
        { "2", 2.0f }, { "1.4", 1.0f }, { "1.6", 2.0f }, { "-5", 0.0f }, { "99", 3.0f },
        { "Stereo", 0.0f }, { "", 0.0f }, { "nan", 0.0f }, { "2abc", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (p.plainValueForText (c.typed), c.plain) << c.typed;

    EXPECT_EQ (p.textForPlainValue (std::numeric_limits<float>::quiet_NaN()), "Binaural");
    EXPECT_EQ (p.textForPlainValue (7.0f), "1 deg");
}
