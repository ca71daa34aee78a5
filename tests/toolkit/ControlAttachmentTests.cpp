#include "AllocationCounter.h"
#include "ControlAttachment.h"
#include "FloatParameter.h"
#include "SuiteAudioProcessor.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// Parameters of the kinds the editors attach to: a custom (logarithmic)
// mapping with an interval, a symmetric skew, a choice and a switch.
juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    const auto logFrom0to1 = [] (float start, float end, float v) { return start * std::pow (end / start, v); };
    const auto logTo0to1 = [] (float start, float end, float x) { return std::log (x / start) / std::log (end / start); };
    juce::NormalisableRange<float> frequencyRange (20.0f, 20000.0f, logFrom0to1, logTo0to1);
    frequencyRange.interval = 1.0f;
    juce::NormalisableRange<float> gainRange (-24.0f, 24.0f, 0.1f, 0.5f, true);

    juce::AudioProcessorValueTreeState::ParameterLayout parameters;
    parameters.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "frequency", 1 }, "Frequency", frequencyRange, 1000.0f));
    parameters.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain", gainRange, 0.0f));
    // The suite's own kind, which reads typed text as a finite number or not at all.
    parameters.add (std::make_unique<FloatParameter> (juce::ParameterID { "suiteFrequency", 1 }, "Suite frequency", frequencyRange, 1000.0f));
    parameters.add (std::make_unique<FloatParameter> (juce::ParameterID { "suiteGain", 1 }, "Suite gain", gainRange, 0.0f));
    parameters.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "type", 1 }, "Type",
                                                                  juce::StringArray { "Shelf", "Peak", "Notch", "Pass" }, 1));
    parameters.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    return parameters;
}

class TestProcessor : public SuiteAudioProcessor
{
public:
    TestProcessor() : SuiteAudioProcessor ({ "LumoAttachmentTest", "1.0.0" }), state (*this, nullptr, "Test", layout()) {}

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::RangedAudioParameter& parameter (const char* id) { return *state.getParameter (id); }

    juce::AudioProcessorValueTreeState state;
};

enum class Kind
{
    slider,
    comboBox,
    button,
    function
};

// One control of each kind, as an editor holds them; the function form keeps
// the last value it was given.
struct Controls
{
    explicit Controls (const juce::RangedAudioParameter& parameter)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setBounds (0, 0, 200, 20);
        for (int item = 0; parameter.isDiscrete() && item < parameter.getNumSteps(); ++item)
            comboBox.addItem (juce::String (item), item + 1);
    }

    // What the user sees of the control of that kind.
    juce::String shown (Kind kind)
    {
        switch (kind)
        {
            case Kind::slider:   return juce::String (slider.getValue(), 4) + " \"" + slider.getTextFromValue (slider.getValue()) + "\"";
            case Kind::comboBox: return "item " + juce::String (comboBox.getSelectedItemIndex());
            case Kind::button:   return button.getToggleState() ? "on" : "off";
            case Kind::function: return juce::String (functionValue, 4);
        }
        return {};
    }

    std::unique_ptr<ControlAttachment> attach (Kind kind, juce::RangedAudioParameter& parameter)
    {
        switch (kind)
        {
            case Kind::slider:   return std::make_unique<ControlAttachment> (parameter, slider);
            case Kind::comboBox: return std::make_unique<ControlAttachment> (parameter, comboBox);
            case Kind::button:   return std::make_unique<ControlAttachment> (parameter, button);
            case Kind::function:
            {
                auto attachment = std::make_unique<ControlAttachment> (parameter, [this] (float value) { functionValue = value; });
                attachment->sendInitialUpdate();
                return attachment;
            }
        }
        return {};
    }

    juce::Slider slider;
    juce::ComboBox comboBox;
    juce::ToggleButton button;
    float functionValue = -1000.0f;
};

struct ControlCase
{
    Kind kind;
    const char* parameterID;
};

const ControlCase controlCases[] {
    { Kind::slider, "frequency" }, { Kind::slider, "gain" },       { Kind::comboBox, "type" },
    { Kind::button, "bypass" },    { Kind::comboBox, "bypass" }, { Kind::function, "gain" },
};

// What the slider's value box shows.
juce::String valueBoxText (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return box->getText();
    return "(no value box)";
}

const char* kindName (Kind kind)
{
    const char* names[] { "slider", "combo box", "button", "function" };
    return names[(int) kind];
}

// The host's side of a processor: its parameter changes and gestures, a run
// of changes written once.
struct HostLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { add ("change"); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { add ("begin"); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { add ("end"); }

    void add (const juce::String& event)
    {
        if (events.isEmpty() || events[events.size() - 1] != event)
            events.add (event);
    }

    juce::StringArray events;
};
} // namespace

// Each control shows what the framework's attachment of its kind shows, and
// the user's edits set the parameter as the framework's do: the range, its
// mapping and steps, the texts, the default, the items and the switch.
TEST (ControlAttachment, ControlsBehaveAsTheFrameworksAttachmentsDo)
{
    for (const auto& row : controlCases)
    {
        if (row.kind == Kind::function)
            continue;
        SCOPED_TRACE (juce::String (kindName (row.kind)) + " on " + row.parameterID);

        TestProcessor oursProcessor, theirsProcessor;
        auto& oursParameter = oursProcessor.parameter (row.parameterID);
        auto& theirsParameter = theirsProcessor.parameter (row.parameterID);
        Controls ours (oursParameter), theirs (theirsParameter);

        const auto attachment = ours.attach (row.kind, oursParameter);
        std::unique_ptr<juce::SliderParameterAttachment> theirSlider;
        std::unique_ptr<juce::ComboBoxParameterAttachment> theirComboBox;
        std::unique_ptr<juce::ButtonParameterAttachment> theirButton;
        if (row.kind == Kind::slider)
            theirSlider = std::make_unique<juce::SliderParameterAttachment> (theirsParameter, theirs.slider);
        else if (row.kind == Kind::comboBox)
            theirComboBox = std::make_unique<juce::ComboBoxParameterAttachment> (theirsParameter, theirs.comboBox);
        else
            theirButton = std::make_unique<juce::ButtonParameterAttachment> (theirsParameter, theirs.button);

        const auto expectSame = [&] (const juce::String& step)
        {
            EXPECT_EQ (ours.shown (row.kind), theirs.shown (row.kind)) << step;
            EXPECT_EQ (oursParameter.getValue(), theirsParameter.getValue()) << step;
        };
        expectSame ("attached");

        if (row.kind == Kind::slider)
        {
            EXPECT_EQ (ours.slider.getMinimum(), theirs.slider.getMinimum());
            EXPECT_EQ (ours.slider.getMaximum(), theirs.slider.getMaximum());
            EXPECT_EQ (ours.slider.getInterval(), theirs.slider.getInterval());
            EXPECT_EQ (ours.slider.getSkewFactor(), theirs.slider.getSkewFactor());
            EXPECT_EQ (ours.slider.isSymmetricSkew(), theirs.slider.isSymmetricSkew());
            EXPECT_EQ (ours.slider.getDoubleClickReturnValue(), theirs.slider.getDoubleClickReturnValue());
            for (const auto proportion : { 0.0, 0.1, 0.37, 0.5, 0.9, 1.0 })
            {
                const auto value = theirs.slider.proportionOfLengthToValue (proportion);
                EXPECT_EQ (ours.slider.proportionOfLengthToValue (proportion), value) << proportion;
                EXPECT_EQ (ours.slider.valueToProportionOfLength (value), theirs.slider.valueToProportionOfLength (value)) << proportion;
                EXPECT_EQ (ours.slider.getTextFromValue (value), theirs.slider.getTextFromValue (value)) << proportion;
            }
            for (const auto* typed : { "440", "3.33", "-7.75", "25000", "x" })
                EXPECT_EQ (ours.slider.getValueFromText (typed), theirs.slider.getValueFromText (typed)) << typed;
        }

        for (const auto normalised : { 0.0f, 0.2f, 0.49f, 0.51f, 0.8f, 1.0f })
        {
            oursParameter.setValueNotifyingHost (normalised);
            theirsParameter.setValueNotifyingHost (normalised);
            expectSame ("host set " + juce::String (normalised));
        }

        // The user's edits, on the message thread.
        for (int edit = 0; edit < 4; ++edit)
        {
            for (auto* controls : { &ours, &theirs })
            {
                if (row.kind == Kind::slider)
                    controls->slider.setValue (controls->slider.proportionOfLengthToValue (0.3 * edit), juce::sendNotificationSync);
                else if (row.kind == Kind::comboBox)
                    controls->comboBox.setSelectedItemIndex (edit % controls->comboBox.getNumItems(), juce::sendNotificationSync);
                else
                    controls->button.setToggleState (edit % 2 == 0, juce::sendNotificationSync);
            }
            expectSame ("user edit " + juce::String (edit));
        }
    }
}

// A change made on a thread other than the message thread (a host's audio
// thread) posts nothing there and allocates nothing; the control follows on
// the message thread, by the shared timer. Before, the framework's attachments
// posted a message for each such change, allocating as the queue grew.
TEST (ControlAttachment, FollowsAChangeFromAnotherThreadWithoutPostingIt)
{
    for (const auto& row : controlCases)
    {
        SCOPED_TRACE (juce::String (kindName (row.kind)) + " on " + row.parameterID);
        TestProcessor processor;
        auto& parameter = processor.parameter (row.parameterID);
        Controls controls (parameter), expected (parameter);
        const auto attachment = controls.attach (row.kind, parameter);

        for (const auto normalised : { 1.0f, 0.0f })
        {
            lumo::test::Vst3TestHost::pump (30); // the message queue empty, as between two blocks
            const auto before = controls.shown (row.kind);

            std::size_t allocations = 0;
            std::thread audioThread ([&]
            {
                const lumo::test::ScopedAllocationCount counter;
                parameter.setValueNotifyingHost (normalised);
                allocations = counter.count();
            });
            audioThread.join();
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (controls.shown (row.kind), before) << "touched off the message thread";

            // What a control attached on the message thread shows for the value.
            TestProcessor reference;
            auto& referenceParameter = reference.parameter (row.parameterID);
            referenceParameter.setValueNotifyingHost (normalised);
            const auto referenceAttachment = expected.attach (row.kind, referenceParameter);
            const auto target = expected.shown (row.kind);
            EXPECT_NE (target, before);
            EXPECT_TRUE (lumo::test::pumpUntil ([&] { return controls.shown (row.kind) == target; }, 2000))
                << "shows " << controls.shown (row.kind) << ", not " << target;
        }
    }
}

// What the host sees of the user's edits: a drag, a double click back to the
// default, a choice, a click and a custom widget's own gesture are each one
// gesture around their changes; an edit that changes nothing sends nothing.
TEST (ControlAttachment, UserEditsReachTheHostInsideGestures)
{
    using lumo::test::mouseEvent;
    const auto left = juce::ModifierKeys::leftButtonModifier;

    struct EditCase
    {
        const char* name;
        Kind kind;
        const char* parameterID;
        std::function<void (Controls&, ControlAttachment&)> edit;
        const char* expected;
        float startAt = -1.0f; // a normalised value set before the host listens
    };
    const EditCase cases[] {
        { "slider dragged", Kind::slider, "gain",
          [left] (Controls& c, ControlAttachment&)
          {
              c.slider.mouseDown (mouseEvent (c.slider, { 20.0f, 10.0f }, left));
              c.slider.mouseDrag (mouseEvent (c.slider, { 80.0f, 10.0f }, left, juce::Point<float> { 20.0f, 10.0f }));
              c.slider.mouseDrag (mouseEvent (c.slider, { 150.0f, 10.0f }, left, juce::Point<float> { 20.0f, 10.0f }));
              c.slider.mouseUp (mouseEvent (c.slider, { 150.0f, 10.0f }, {}, juce::Point<float> { 20.0f, 10.0f }));
          },
          "begin change end" },
        { "slider double-clicked back to its default", Kind::slider, "frequency",
          [left] (Controls& c, ControlAttachment&) { c.slider.mouseDoubleClick (mouseEvent (c.slider, { 20.0f, 10.0f }, left, {}, 2)); },
          "begin change end", 0.8f },
        { "item chosen", Kind::comboBox, "type",
          [] (Controls& c, ControlAttachment&)
          {
              c.comboBox.setSelectedItemIndex (3);
              lumo::test::Vst3TestHost::pump (50); // the box tells its listeners asynchronously
          },
          "begin change end" },
        { "button clicked", Kind::button, "bypass",
          [] (Controls& c, ControlAttachment&)
          {
              c.button.triggerClick();
              lumo::test::pumpUntil ([&c] { return c.button.getToggleState(); }, 2000);
          },
          "begin change end" },
        { "custom widget dragged", Kind::function, "gain",
          [] (Controls&, ControlAttachment& a)
          {
              a.beginGesture();
              a.setValueAsPartOfGesture (3.0f);
              a.setValueAsPartOfGesture (-6.0f);
              a.endGesture();
              a.setValueAsCompleteGesture (12.0f);
          },
          "begin change end begin change end" },
        { "custom widget set to the value it has", Kind::function, "gain",
          [] (Controls&, ControlAttachment& a)
          {
              a.setValueAsCompleteGesture (0.0f);
              a.setValueAsPartOfGesture (0.0f);
          },
          "" },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        TestProcessor processor;
        auto& parameter = processor.parameter (row.parameterID);
        Controls controls (parameter);
        const auto attachment = controls.attach (row.kind, parameter);
        if (row.startAt >= 0.0f)
            parameter.setValueNotifyingHost (row.startAt);

        HostLog host;
        processor.addListener (&host);
        row.edit (controls, *attachment);
        processor.removeListener (&host);

        EXPECT_EQ (host.events.joinIntoString (" "), juce::String (row.expected));
    }
}

// Editors come and go while a host's thread keeps changing the parameters:
// the attachments never reach a destroyed control, and the shared timer goes
// with the last attachment and comes back with the next. The sanitizer build
// reports any use after free.
TEST (ControlAttachment, EditorsDestroyedWhileAnotherThreadChangesTheParameters)
{
    TestProcessor processor;
    const char* ids[] { "frequency", "gain", "type", "bypass" };
    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };

    std::thread audioThread ([&]
    {
        juce::Random random (11);
        while (! stop)
        {
            processor.parameter (ids[random.nextInt (4)]).setValueNotifyingHost (random.nextFloat());
            ++changes;
        }
    });

    juce::Random random (3);
    for (int round = 0; round < 40; ++round)
    {
        // An editor: one control of each kind on every parameter.
        std::vector<std::unique_ptr<Controls>> controls;
        std::vector<std::unique_ptr<ControlAttachment>> attachments;
        for (const auto* id : ids)
        {
            auto& parameter = processor.parameter (id);
            controls.push_back (std::make_unique<Controls> (parameter));
            for (const auto kind : { Kind::slider, Kind::comboBox, Kind::button, Kind::function })
                attachments.push_back (controls.back()->attach (kind, parameter));
        }

        lumo::test::Vst3TestHost::pump (random.nextInt (3 * 1000 / ControlAttachment::pollingHz));
        attachments.clear();
        controls.clear();
    }

    stop = true;
    audioThread.join();
    EXPECT_GT (changes.load(), 0);
    lumo::test::Vst3TestHost::pump (50);
}

// Text typed into a slider's value box, or handed by a host to one of the
// suite's parameters, gives a finite value in range: a number is clamped, and
// text that names no finite number leaves the value as it was, the box showing
// it again. A slider on one of the framework's parameters, which read "nan" as
// NaN, keeps its value for such text too. Before, "nan" reached the slider as
// NaN, which it never settled on: the message thread went round Value's
// listeners for ever.
TEST (ControlAttachment, TypedTextGivesAFiniteValueInRange)
{
    const std::optional<float> kept;
    const struct
    {
        const char* text;
        std::optional<float> gain, frequency; // plain; none: the value as it was
    } table[] {
        { "nan", kept, kept },          { "-nan", kept, kept },         { "NaN dB", kept, kept },
        { "inf", kept, kept },          { "-inf", kept, kept },         { "", kept, kept },
        { "abc", kept, kept },          { "1e999", kept, kept },        { "-1e999", kept, kept },
        { " dB", kept, kept },          { "-", kept, kept },            { " 12 dB ", 12.0f, 20.0f },
        { "-7.5", -7.5f, 20.0f },       { "+3", 3.0f, 20.0f },          { "1e9", 24.0f, 20000.0f },
        { "-1e9", -24.0f, 20.0f },      { "2.5e3 Hz", 24.0f, 2500.0f }, { "440", 24.0f, 440.0f },
    };

    const struct
    {
        const char* parameterID;
        float current;
        bool suite; // else the framework's parameter: only finite and in range is promised
        bool isGain;
    } parameters[] {
        { "suiteGain", 6.0f, true, true }, { "suiteFrequency", 1000.0f, true, false },
        { "gain", 6.0f, false, true },     { "frequency", 1000.0f, false, false },
    };

    TestProcessor processor;
    for (const auto& p : parameters)
    {
        SCOPED_TRACE (p.parameterID);
        auto& parameter = processor.parameter (p.parameterID);
        juce::Slider slider;
        slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 80, 20);
        slider.setTextValueSuffix (p.isGain ? " dB" : " Hz");
        ControlAttachment attachment (parameter, slider);

        for (const auto& row : table)
        {
            SCOPED_TRACE (juce::String ("typed \"") + row.text + "\"");
            lumo::test::setParameter (processor, p.parameterID, p.current);
            const auto current = slider.getValue();
            const auto currentText = slider.getTextFromValue (current);
            const auto expected = p.isGain ? row.gain : row.frequency;

            // A host's text, through the parameter alone (the framework's
            // parameter gives NaN for "nan": the suite's are made otherwise).
            if (p.suite)
            {
                const auto normalised = parameter.getValueForText (row.text);
                ASSERT_TRUE (std::isfinite (normalised));
                EXPECT_NEAR (parameter.convertFrom0to1 (normalised), expected.value_or ((float) current), 0.05f);
            }

            // The user's, through the value box.
            ASSERT_TRUE (lumo::test::typeIntoValueBox (slider, row.text));
            const auto value = slider.getValue();
            ASSERT_TRUE (std::isfinite (value));
            EXPECT_TRUE (value >= slider.getMinimum() && value <= slider.getMaximum()) << value;
            EXPECT_EQ (parameter.getValue(), parameter.convertTo0to1 ((float) value));
            if (p.suite || (! expected.has_value() && juce::String (row.text).containsIgnoreCase ("nan")))
            {
                EXPECT_NEAR (value, expected.value_or ((float) current), 0.05) << value;
            }
            if (p.suite && ! expected.has_value())
            {
                EXPECT_EQ (valueBoxText (slider), currentText);
            }
        }
        EXPECT_TRUE (lumo::test::messageLoopAnswers());
    }
}
