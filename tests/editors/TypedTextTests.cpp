#include "EditorRows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::vector<float> parameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

class EditorValueBoxes : public lumo::test::EveryEditorTest
{
};
} // namespace

// "nan" and "-nan" typed into any value box of any editor leave the control
// and every parameter at their values, and the message loop answering.
// Before, the slider took NaN, which it never settles on since NaN equals
// nothing: the message thread went round Value's listeners for ever, and
// the host's interface froze.
TEST_P (EditorValueBoxes, TypedNanKeepsTheValueAndTheMessageLoop)
{
    auto& processor = open->processor;

    // Every continuous parameter away from its default, so that a box falling
    // back to the default (or to 0) is seen.
    for (auto* parameter : processor->getParameters())
        if (! parameter->isDiscrete())
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.7f : 0.3f);
    ASSERT_TRUE (lumo::test::messageLoopAnswers());

    const auto sliders = lumo::test::slidersWithValueBoxes (*open->editor);
    EXPECT_EQ (sliders.size(), GetParam().valueBoxes);
    const auto parametersBefore = parameterValues (*processor);

    for (std::size_t i = 0; i < sliders.size(); ++i)
    {
        auto* slider = sliders[i];
        for (const auto* typed : { "nan", "-nan" })
        {
            SCOPED_TRACE ("value box " + juce::String ((int) i) + " showing \"" + slider->getTextFromValue (slider->getValue())
                          + "\", typed \"" + typed + "\"");
            const auto before = slider->getValue();
            ASSERT_TRUE (lumo::test::typeIntoValueBox (*slider, typed));
            // Checked before the loop runs: a NaN here would never let it return.
            ASSERT_TRUE (std::isfinite (slider->getValue()));
            EXPECT_EQ (slider->getValue(), before);
        }
    }
    EXPECT_TRUE (lumo::test::messageLoopAnswers());
    EXPECT_EQ (parameterValues (*processor), parametersBefore);
}

INSTANTIATE_TEST_SUITE_P (EveryEditor, EditorValueBoxes, ::testing::ValuesIn (lumo::test::editorRows), lumo::test::editorRowName);
