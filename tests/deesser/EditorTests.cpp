/*
 * Builds the de-esser's processor and editor headless and checks the editor against fixed
 * expectations. These cover the pixel bounds of every panel, control, label, meter and the order
 * badge, and each slider's style, text box, suffix, properties and label. They also cover the
 * meters' setup and how levels map onto bars. Meter and badge values are written straight into the
 * processor's EditorReadings, and the message loop is pumped until the editor shows them. Further
 * tests cover wrapping of a typed azimuth, the Alt+S snapshot key, and gallery images of a quiet
 * and a busy editor.
 */
#include "deesser/PluginEditor.h"

#include "deesser/DeesserStateKeys.h"

#include "LookKeys.h"
#include "OrderDisplay.h"
#include "PexaLookAndFeel.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

namespace
{
namespace ID = DeesserParameterIDs;
using Bounds = juce::Rectangle<int>;

// A prepared processor with its editor, built headless as the plug-in window
// would build it.
struct EditorRig
{
    // The sample rate and block size are set before prepareToPlay, and the processor is prepared
    // before the editor is created. The rig owns the editor through a unique_ptr, so deleting it
    // is the rig's job.
    EditorRig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        editor.reset (dynamic_cast<PexadeesserAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    }

    // editor is declared after processor and would die first anyway; closing it here also tells
    // the processor before the editor goes.
    ~EditorRig() { closeEditor(); }

    // As the plug-in window does: the processor hears of it first.
    void closeEditor()
    {
        // The null check lets closeEditor run twice, as in the test that closes the editor and
        // then lets the destructor run.
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // Looks only among the editor's direct children, by component ID and type; a miss records a
    // failure naming the ID.
    template <typename Type = juce::Component>
    Type& find (const juce::String& id)
    {
        auto* component = dynamic_cast<Type*> (editor->findChildWithID (id));
        EXPECT_NE (component, nullptr) << id;
        return *component;
    }

    // A linear search of the processor's ranged parameters by paramID; returns null when none
    // matches.
    juce::RangedAudioParameter* parameter (const juce::String& id)
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
                return ranged;
        return nullptr;
    }

    // What the audio thread would publish: the test stands in for it.
    PexadeesserAudioProcessor::EditorReadings& readings()
    {
        // The processor hands out its readings only as const, so the cast lets the test write the
        // fields the editor reads.
        return const_cast<PexadeesserAudioProcessor::EditorReadings&> (processor.readings());
    }

    // The badge is found by its type among the direct children, and the first match is returned.
    OrderDisplay* orderDisplay()
    {
        for (auto* child : editor->getChildren())
            if (auto* badge = dynamic_cast<OrderDisplay*> (child))
                return badge;
        return nullptr;
    }

    PexadeesserAudioProcessor processor;
    std::unique_ptr<PexadeesserAudioProcessorEditor> editor;
};

// Listed in the order the editor's getControlParameterIndex must report, 0 to 8.
const char* const sliderIDs[] = { ID::virtualMicAzimuth, ID::virtualMicElevation, ID::virtualMicFocus, ID::bandCentre, ID::bandWidth,
                                  ID::threshold, ID::ratio, ID::attackTime, ID::releaseTime };
} // namespace

TEST (DeesserEditor, LaysOutPanelsControlsAndMeters)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // The editor is never put on the desktop, so everything below runs without a window.
    EXPECT_EQ (e.getLocalBounds(), Bounds (0, 0, 350, 410));
    EXPECT_FALSE (e.isOnDesktop());

    // Expected bounds in editor pixels: the two meters at the outer edges, the band controls in
    // two rows of three, and the microphone controls in the lower panel.
    const struct
    {
        const char* id;
        Bounds bounds;
    } placed[] = {
        { "bandMeter", { 10, 10, 30, 360 } },
        { "gainMeter", { 310, 10, 30, 360 } },
        { ID::monitorBand, { 175, 15, 125, 20 } },
        { ID::bandCentre, { 50, 35, 83, 77 } },
        { ID::bandWidth, { 133, 35, 83, 77 } },
        { ID::threshold, { 216, 35, 83, 77 } },
        { "bandCentreLabel", { 50, 112, 83, 20 } },
        { "thresholdLabel", { 216, 112, 83, 20 } },
        { ID::ratio, { 50, 137, 83, 77 } },
        { ID::attackTime, { 133, 137, 83, 77 } },
        { ID::releaseTime, { 216, 137, 83, 77 } },
        { "ratioLabel", { 50, 214, 83, 16 } },
        { "releaseTimeLabel", { 216, 214, 83, 16 } },
        { ID::virtualMicAzimuth, { 50, 270, 83, 75 } },
        { ID::virtualMicElevation, { 133, 270, 83, 75 } },
        { ID::virtualMicFocus, { 216, 270, 84, 75 } },
        { "virtualMicAzimuthLabel", { 50, 345, 83, 20 } },
        { "virtualMicFocusLabel", { 216, 345, 84, 20 } },
    };
    // On a mismatch the message prints the actual bounds, so the table can be updated from the
    // output.
    for (const auto& p : placed)
        EXPECT_EQ (rig.find (p.id).getBounds(), p.bounds) << p.id << ": " << rig.find (p.id).getBounds().toString();

    EXPECT_EQ (e.getDeesserPanel(), Bounds (45, 10, 260, 225));
    EXPECT_EQ (e.getDeesserTitleArea(), Bounds (45, 10, 125, 20));
    EXPECT_EQ (e.getMicPanel(), Bounds (45, 245, 260, 125));
    EXPECT_EQ (e.getMicTitleArea(), Bounds (45, 245, 260, 20));
    ASSERT_NE (rig.orderDisplay(), nullptr);
    // The order badge sits below the band meter, in the same 30-pixel column.
    EXPECT_EQ (rig.orderDisplay()->getBounds(), Bounds (10, 375, 30, 30));

    EXPECT_TRUE (lumo::test::writeGallerySnapshot (e, "LumoDeesser_editor.png"));
}

TEST (DeesserEditor, ConfiguresItsControlsMetersAndLookAndFeel)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // While an editor is open the default look and feel is the plug-in's own; the last check
    // restores the library default once the editor closes.
    auto* lookAndFeel = dynamic_cast<PexaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);
    EXPECT_EQ (lookAndFeel->getVersionText(), "1.2.2");

    using Style = juce::Slider::SliderStyle;
    // Suffixes are UTF-8 byte strings, so they are converted through CharPointer_UTF8 before
    // comparison.
    const struct
    {
        const char *id, *label, *suffix;
        Style style;
        int textBoxWidth;
        const juce::Identifier* property;
    } sliders[] = {
        { ID::virtualMicAzimuth, "Azimuth", "\xc2\xb0", Style::Rotary, 55, &LookKeys::fromCentreRotary },
        { ID::virtualMicElevation, "Elevation", "\xc2\xb0", Style::LinearVertical, 70, &LookKeys::fromCentre },
        { ID::virtualMicFocus, "Focus", "%", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::bandCentre, "Frequency", " Hz", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::bandWidth, "Bandwidth", " Oct", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::threshold, "Threshold", " dB", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::ratio, "Ratio", " : 1", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::attackTime, "Attack", " ms", Style::RotaryVerticalDrag, 70, nullptr },
        { ID::releaseTime, "Release", " ms", Style::RotaryVerticalDrag, 70, nullptr },
    };
    for (const auto& s : sliders)
    {
        auto& slider = rig.find<juce::Slider> (s.id);
        EXPECT_EQ (slider.getSliderStyle(), s.style) << s.id;
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow) << s.id;
        EXPECT_EQ (slider.getTextBoxWidth(), s.textBoxWidth) << s.id;
        EXPECT_EQ (slider.getTextBoxHeight(), 15) << s.id;
        EXPECT_TRUE (slider.isTextBoxEditable()) << s.id;
        EXPECT_EQ (slider.getTextValueSuffix(), juce::String (juce::CharPointer_UTF8 (s.suffix))) << s.id;
        // The property count must be exactly 1 or 0, so no slider carries a property other than
        // the one listed.
        EXPECT_EQ (slider.getProperties().size(), s.property != nullptr ? 1 : 0) << s.id;
        if (s.property != nullptr)
        {
            EXPECT_TRUE ((bool) slider.getProperties()[*s.property]) << s.id;
        }
        auto* parameter = rig.parameter (s.id);
        ASSERT_NE (parameter, nullptr) << s.id;
        // The slider's minimum must match the start of its parameter's normalisable range.
        EXPECT_EQ (slider.getMinimum(), parameter->getNormalisableRange().start) << s.id;

        // Each label's component ID is the slider's ID followed by Label.
        auto& label = rig.find<juce::Label> (juce::String (s.id) + "Label");
        EXPECT_EQ (label.getText(), s.label);
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (label.getFont(), lookAndFeel->boldFont);
    }

    auto& azimuth = rig.find<juce::Slider> (ID::virtualMicAzimuth);
    EXPECT_NE (dynamic_cast<Slider_reverse*> (&azimuth), nullptr);
    // The rotary arc runs from π to 3π, a full turn, and stopAtEnd is false, so a drag can run on
    // past the end of the arc.
    EXPECT_FLOAT_EQ (azimuth.getRotaryParameters().startAngleRadians, juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (azimuth.getRotaryParameters().endAngleRadians, 3.0f * juce::MathConstants<float>::pi);
    EXPECT_FALSE (azimuth.getRotaryParameters().stopAtEnd);

    auto& monitor = rig.find<juce::ToggleButton> (ID::monitorBand);
    EXPECT_EQ (monitor.getButtonText(), "Monitor");
    // Changing the parameter on the processor must flip the toggle, so the button follows the
    // parameter.
    lumo::test::setParameter (rig.processor, ID::monitorBand, 1.0f);
    EXPECT_TRUE (monitor.getToggleState());

    // The gain meter is drawn from the top with a -20 dB floor, and the band meter from the bottom
    // with a -60 dB floor.
    const struct
    {
        const char* id;
        bool fromTop;
        float floor;
        juce::Colour colour;
    } meters[] = { { "gainMeter", true, -20.0f, juce::Colour (0xffb60000) },
                   { "bandMeter", false, -60.0f, juce::Colour (0xff005b00) } };
    for (const auto& m : meters)
    {
        auto& meter = rig.find<LevelMeter> (m.id);
        EXPECT_EQ (meter.fromTop, m.fromTop) << m.id;
        EXPECT_EQ (meter.getMinLevel(), m.floor) << m.id;
        EXPECT_EQ (meter.barColour, m.colour) << m.id;
        EXPECT_TRUE (meter.showLabels) << m.id;
        EXPECT_FALSE (meter.outline) << m.id;
        EXPECT_EQ (meter.getMode(), 2) << m.id;
    }

    // Each slider maps to its position in sliderIDs; the Monitor button and the editor itself map
    // to -1.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (e.getControlParameterIndex (rig.find (sliderIDs[i])), i) << sliderIDs[i];
    EXPECT_EQ (e.getControlParameterIndex (monitor), -1);
    EXPECT_EQ (e.getControlParameterIndex (e), -1);

    rig.closeEditor();
    EXPECT_EQ (dynamic_cast<PexaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (DeesserEditor, MetersAndBadgeFollowTheProcessor)
{
    // 20·log10 of the level, floored at -100 dB. 1e-6 would give -120 dB and is clamped to the
    // floor; zero, negative and NaN levels also land on it.
    const struct
    {
        float linear, decibels;
    } conversions[] = { { 1.0f, 0.0f }, { 0.1f, -20.0f }, { 0.0f, -100.0f }, { 1.0e-6f, -100.0f },
                        { -0.5f, -100.0f }, { std::numeric_limits<float>::quiet_NaN(), -100.0f } };
    for (const auto& c : conversions)
        EXPECT_NEAR (PexadeesserAudioProcessorEditor::levelInDecibels (c.linear), c.decibels, 1e-5f) << c.linear;

    EditorRig rig;
    auto& gainMeter = rig.find<LevelMeter> ("gainMeter");
    auto& bandMeter = rig.find<LevelMeter> ("bandMeter");

    // The gain meter hangs from the top: 0 dB is an empty bar, -20 dB a full one.
    const struct
    {
        float gain, band, gainBar, bandBar;
    } levels[] = {
        { 1.0f, 0.0f, 1.0f, 0.0f },
        { 0.1f, 1.0f, 0.0f, 1.0f },
        { 0.31622777f, 0.031622777f, 0.5f, 0.5f },
    };
    for (const auto& l : levels)
    {
        rig.readings().gainLevel = l.gain;
        rig.readings().bandLevel = l.band;
        // The meters do not update at once, so the message loop is pumped until both bars match or
        // the bound of 2000 passed to pumpUntil runs out.
        EXPECT_TRUE (lumo::test::pumpUntil ([&] {
            return std::abs (gainMeter.getNormalisedLevel() - l.gainBar) < 1e-4f
                   && std::abs (bandMeter.getNormalisedLevel() - l.bandBar) < 1e-4f;
        }, 2000)) << l.gain << " " << l.band;
    }

    rig.readings().currentOrder = 0;
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return rig.orderDisplay()->getOrder() == 0; }, 2000));
}

TEST (DeesserEditor, TypedAzimuthIsWrappedIntoHalfATurn)
{
    EditorRig rig;
    auto& azimuth = rig.find<juce::Slider> (ID::virtualMicAzimuth);
    // The slider's text box is its Label child, and the last one found is kept.
    juce::Label* textBox = nullptr;
    for (auto* child : azimuth.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);

    // 200 degrees wraps by one turn, to 200 − 360 = -160.
    textBox->setText ("200", juce::sendNotificationSync);
    EXPECT_NEAR (lumo::test::getParameter (rig.processor, ID::virtualMicAzimuth), -160.0f, 1e-3f);
}

TEST (DeesserEditor, AltSWritesThreeSnapshotsAndTheGalleryShowsABusyEditor)
{
    EditorRig rig;
    {
        // The temporary home ends with this block, so the snapshots go into a scratch desktop
        // folder rather than the user's own.
        lumo::test::ScopedTemporaryHome home;
        EXPECT_TRUE (rig.editor->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::altModifier, 0)));
        const auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("PluginScreenshots");
        for (const auto* name : { "LumoDeesser_2.png", "LumoDeesser_4.png", "LumoDeesser_8.png" })
            EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
        // Command+S is not handled, so keyPressed returns false.
        EXPECT_FALSE (rig.editor->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::commandModifier, 0)));
    }

    lumo::test::setParameter (rig.processor, ID::monitorBand, 1.0f);
    lumo::test::setParameter (rig.processor, ID::virtualMicFocus, 70.0f);
    lumo::test::setParameter (rig.processor, ID::virtualMicAzimuth, -35.0f);
    lumo::test::setParameter (rig.processor, ID::virtualMicElevation, 20.0f);
    lumo::test::setParameter (rig.processor, ID::threshold, -40.0f);
    rig.readings().gainLevel = 0.4f;
    rig.readings().bandLevel = 0.05f;
    auto& bandMeter = rig.find<LevelMeter> ("bandMeter");
    // A band level of 0.05 is about -26 dB, so the bar reads (60 − 26) / 60 ≈ 0.57; the wait ends
    // once it passes 0.5, before the snapshot is taken.
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return bandMeter.getNormalisedLevel() > 0.5f; }, 2000));
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (*rig.editor, "LumoDeesser_editor_busy.png"));
}
