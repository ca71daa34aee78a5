#include "TestHelpers.h"
#include "decoder/PluginProcessor.h"
#include "deesser/PluginProcessor.h"
#include "delay/PluginProcessor.h"
#include "dynamics/PluginProcessor.h"
#include "equaliser/PluginProcessor.h"
#include "panner/InterPluginConnection.h"
#include "panner/PluginProcessor.h"
#include "rotator/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>

namespace
{
// An editor of the suite, built from its processor as the plug-in window
// builds it. Plain data only: the rows are copied into test parameters that
// outlive JUCE's leak detector.
struct EditorRow
{
    const char* name;
    std::unique_ptr<juce::AudioProcessor> (*make)();
    int inputs, outputs;
    std::size_t valueBoxes; // every page of tabs included
    bool needsDisplay;      // the panner's editor owns a real window
};

template <typename Processor>
std::unique_ptr<juce::AudioProcessor> make()
{
    return std::make_unique<Processor>();
}

const EditorRow rows[] {
    { "LumoPanner", make<SelkarAudioProcessor>, 2, 4, 3, true },
    { "LumoMonitor", make<MorvaneAudioProcessor>, 4, 2, 1, false },
    { "LumoRotate", make<TrivelAudioProcessor>, 4, 4, 3, false },
    { "LumoEqualizer", make<GandryAudioProcessor>, 4, 4, 25, false },
    { "LumoCompressor", make<BrackelAudioProcessor>, 4, 4, 7, false },
    { "LumoGate", make<DunmereAudioProcessor>, 4, 4, 7, false },
    { "LumoDeesser", make<PexadeesserAudioProcessor>, 4, 4, 9, false },
    { "LumoDelay", make<HolletAudioProcessor>, 4, 4, 32, false },
};

void PrintTo (const EditorRow& row, std::ostream* out) { *out << row.name; }

int freeLoopbackPort()
{
    juce::StreamingSocket probe;
    return probe.createListener (0, "127.0.0.1") ? probe.getBoundPort() : 0;
}

std::vector<float> parameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

class EditorValueBoxes : public ::testing::TestWithParam<EditorRow>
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
    const auto& row = GetParam();
    if (row.needsDisplay && ! lumo::test::hasDisplay())
        GTEST_SKIP() << "the editor owns a real window: run under xvfb-run";

    lumo::test::ScopedTemporaryHome home; // the monitor's HRTF folder
    InterPluginCommunication::setPort (freeLoopbackPort()); // the product's port is left alone

    auto processor = row.make();
    processor->setPlayConfigDetails (row.inputs, row.outputs, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // Every continuous parameter away from its default, so that a box falling
    // back to the default (or to 0) is seen.
    for (auto* parameter : processor->getParameters())
        if (! parameter->isDiscrete())
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 0.7f : 0.3f);
    ASSERT_TRUE (lumo::test::messageLoopAnswers());

    const auto sliders = lumo::test::slidersWithValueBoxes (*editor);
    EXPECT_EQ (sliders.size(), row.valueBoxes);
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

    processor->editorBeingDeleted (editor.get());
    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (EveryEditor, EditorValueBoxes, ::testing::ValuesIn (rows),
                          [] (const auto& row) { return std::string (row.param.name); });
