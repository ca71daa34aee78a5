#include "SwitchParameter.h"

#include <gtest/gtest.h>

// A switch takes its own texts, the usual words and numbers, each read as its
// state from either side, and keeps its state for text that names none.
// Before, "abc", "" and " On " switched it off.
TEST (SwitchParameter, ReadsTextThatNamesAStateAndKeepsItsStateOtherwise)
{
    SwitchParameter plain ({ "monitor", 1 }, "Monitor", false);
    SwitchParameter flip ({ "flip", 1 }, "Flip", false,
                          juce::AudioParameterBoolAttributes()
                              .withStringFromValueFunction ([] (bool on, int) { return on ? "Inverted" : "Standard"; })
                              .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue() >= 0.5f; }));

    const struct
    {
        SwitchParameter& parameter;
        const char* typed;
        int state; // -1: the present state, whichever it is
    } table[] {
        { plain, " On ", 1 },     { plain, "OFF", 0 },       { plain, "yes", 1 },        { plain, "False", 0 },
        { plain, "2", 1 },        { plain, "0", 0 },         { plain, "0.7", 0 },        { plain, " -1 ", 1 },
        { plain, "abc", -1 },     { plain, "", -1 },         { plain, "nan", -1 },       { plain, "Inverted", -1 },
        { flip, " inverted ", 1 }, { flip, "STANDARD", 0 },  { flip, "on", 1 },          { flip, "no", 0 },
        { flip, "0.7", 1 },       { flip, "-1", 0 },         { flip, "abc", -1 },        { flip, "inf", -1 },
    };
    for (const auto present : { 0.0f, 1.0f })
    {
        for (const auto& row : table)
        {
            juce::AudioProcessorParameter& hosted = row.parameter; // as a host sees it
            hosted.setValue (present);
            const auto expected = row.state < 0 ? present : (float) row.state;
            EXPECT_EQ (hosted.getValueForText (row.typed), expected) << hosted.getName (100) << ": \"" << row.typed << "\" when " << present;
        }
    }
}
