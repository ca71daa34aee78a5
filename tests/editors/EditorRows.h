#pragma once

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

#include <memory>
#include <ostream>
#include <string>

namespace lumo::test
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
std::unique_ptr<juce::AudioProcessor> makeProcessor()
{
    return std::make_unique<Processor>();
}

inline const EditorRow editorRows[] {
    { "LumoPanner", makeProcessor<SelkarAudioProcessor>, 2, 4, 3, true },
    { "LumoMonitor", makeProcessor<MorvaneAudioProcessor>, 4, 2, 1, false },
    { "LumoRotate", makeProcessor<TrivelAudioProcessor>, 4, 4, 3, false },
    { "LumoEqualizer", makeProcessor<GandryAudioProcessor>, 4, 4, 25, false },
    { "LumoCompressor", makeProcessor<BrackelAudioProcessor>, 4, 4, 7, false },
    { "LumoGate", makeProcessor<DunmereAudioProcessor>, 4, 4, 7, false },
    { "LumoDeesser", makeProcessor<PexadeesserAudioProcessor>, 4, 4, 9, false },
    { "LumoDelay", makeProcessor<HolletAudioProcessor>, 4, 4, 32, false },
};

inline void PrintTo (const EditorRow& row, std::ostream* out) { *out << row.name; }

inline std::string editorRowName (const ::testing::TestParamInfo<EditorRow>& info) { return info.param.name; }

inline int freeLoopbackPort()
{
    juce::StreamingSocket probe;
    return probe.createListener (0, "127.0.0.1") ? probe.getBoundPort() : 0;
}

// A row's processor, prepared, with its editor open; the editor is closed
// as the plug-in window closes it.
struct OpenEditor
{
    explicit OpenEditor (const EditorRow& row)
    {
        InterPluginCommunication::setPort (freeLoopbackPort()); // the product's port is left alone
        processor = row.make();
        processor->setPlayConfigDetails (row.inputs, row.outputs, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        editor.reset (processor->createEditorIfNeeded());
    }

    ~OpenEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    ScopedTemporaryHome home; // the monitor's HRTF folder
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (OpenEditor)
};

// A test of every row: the row's editor is open while the test runs. The
// panner's needs a display, and is skipped without one.
class EveryEditorTest : public ::testing::TestWithParam<EditorRow>
{
protected:
    void SetUp() override
    {
        if (GetParam().needsDisplay && ! hasDisplay())
            GTEST_SKIP() << "the editor owns a real window: run under xvfb-run";
        open = std::make_unique<OpenEditor> (GetParam());
        ASSERT_NE (open->editor, nullptr);
    }

    void TearDown() override { open.reset(); }

    std::unique_ptr<OpenEditor> open;
};
} // namespace lumo::test
