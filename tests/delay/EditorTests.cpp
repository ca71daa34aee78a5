/*
 * Checks the delay editor built headless on a DelayRig: its fixed pixel layout, control styles and
 * texts, which host parameter index each control reports, how each tap page enables its controls
 * under bypass and sync, and gallery snapshots of a few states. EditorRig creates the editor
 * through the processor and, when destroyed, notifies the processor before freeing it.
 * Enabling::of captures a page's enable state and also checks the grouping rules as it goes. After
 * a change made through a click or the host, the tests run the message loop briefly before reading
 * the editor back.
 */
#include "DelayTestSupport.h"
#include "LookKeys.h"
#include "delay/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{
using Bounds = juce::Rectangle<int>;

// A delay processor with its editor, built headless, closed as the plug-in
// window closes it.
struct EditorRig : DelayRig
{
    // The rig owns the editor instead of a window doing so; the cast gives null if the processor
    // creates an editor of any other type.
    EditorRig() { editor.reset (dynamic_cast<HolletAudioProcessorEditor*> (processor.createEditorIfNeeded())); }

    ~EditorRig()
    {
        // Notify first, free second: in the other order editor.get() would already be null when
        // the processor is told.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // Pages are indexed from 0, so page (0) is the tab named "1".
    DelayTabPage& page (int tap) { return *editor->tabPages[tap]; }

    std::unique_ptr<HolletAudioProcessorEditor> editor;
};

// What a page enables, in one line per state.
struct Enabling
{
    juce::String buttonText;
    // rest is read from the level slider and stands for every control other than the active
    // button, time slider, note box and "Delay" label.
    bool time, delayLabel, note, rest;

    // Besides returning the state, this fails the running test if any of the ten grouped controls
    // differs from the level slider or if the active button is disabled, so every comparison built
    // on it checks those rules too.
    static Enabling of (DelayTabPage& p)
    {
        const bool rest = p.levelSlider.isEnabled();
        for (auto* c : std::initializer_list<juce::Component*> { &p.feedbackSlider, &p.yawSlider, &p.pitchSlider, &p.rollSlider,
                                                                &p.syncToggle, &p.levelLabel, &p.feedbackLabel, &p.yawLabel,
                                                                &p.pitchLabel, &p.rollLabel })
            EXPECT_EQ (c->isEnabled(), rest) << "the controls besides time, note and \"Delay\" go together";
        EXPECT_TRUE (p.activeButton.isEnabled());
        return { p.activeButton.getButtonText(), p.timeSlider.isEnabled(), p.delayLabel.isEnabled(), p.noteBox.isEnabled(), rest };
    }

    bool operator== (const Enabling& o) const
    {
        return buttonText == o.buttonText && time == o.time && delayLabel == o.delayLabel && note == o.note && rest == o.rest;
    }
};

// Lets gtest print an Enabling field by field when an EXPECT_EQ on two of them fails.
std::ostream& operator<< (std::ostream& os, const Enabling& e)
{
    return os << e.buttonText << " time " << e.time << " label " << e.delayLabel << " note " << e.note << " rest " << e.rest;
}
} // namespace

TEST (DelayEditor, LaysOutTheMixPanelTheTabsAndEveryPage)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getBounds(), Bounds (0, 0, 475, 370));

    const std::pair<juce::Component*, Bounds> editorLayout[] = {
        { &e.tabs, { 156, 20, 299, 300 } },     { &e.drySlider, { 10, 20, 63, 275 } }, { &e.dryLabel, { 10, 295, 63, 25 } },
        { &e.wetSlider, { 73, 20, 63, 275 } },  { &e.wetLabel, { 73, 295, 63, 25 } },  { &e.chrome.orderDisplay, { 10, 335, 30, 30 } },
    };
    for (const auto& [component, bounds] : editorLayout)
        EXPECT_EQ (component->getBounds(), bounds) << component->getBounds().toString();
    // The margins are 10 px: the mix panel spans x 10 to 136, holding the dry and wet sliders at
    // 63 px each (10 + 63 = 73, 73 + 63 = 136), and the tabs sit 10 px inside the tap panel (146 +
    // 10 = 156, width 319 - 20 = 299).
    EXPECT_EQ (e.mixPanel, Bounds (10, 10, 126, 320));
    EXPECT_EQ (e.tapPanel, Bounds (146, 10, 319, 320));

    ASSERT_EQ (e.tabs.getNumTabs(), 5);
    EXPECT_EQ (e.tabs.getTabbedButtonBar().getOrientation(), juce::TabbedButtonBar::TabsAtBottom);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (e.tabs.getTabNames()[i], juce::String (i + 1));
        EXPECT_EQ (e.tabs.getTabContentComponent (i), &rig.page (i));
        EXPECT_EQ (rig.page (i).getBounds(), Bounds (1, 1, 297, 269));
    }

    auto& p = rig.page (0);
    // Rows are 33 px: sync and note at 0, time at 33, level at 66, feedback at 99, then three 99
    // px knobs from 132 with their labels below at 221 (132 + 89). Labels are 75 px and sliders
    // 222 px, filling the page width of 297.
    const std::pair<juce::Component*, Bounds> pageLayout[] = {
        { &p.timeSlider, { 75, 33, 222, 33 } },     { &p.levelSlider, { 75, 66, 222, 33 } },
        { &p.feedbackSlider, { 75, 99, 222, 33 } }, { &p.yawSlider, { 0, 132, 99, 89 } },
        { &p.pitchSlider, { 99, 132, 99, 89 } },    { &p.rollSlider, { 198, 132, 99, 89 } },
        { &p.syncToggle, { 0, 0, 223, 33 } },       { &p.activeButton, { 102, 240, 93, 25 } },
        { &p.noteBox, { 223, 0, 74, 33 } },         { &p.delayLabel, { 0, 33, 75, 33 } },
        { &p.levelLabel, { 0, 66, 75, 33 } },       { &p.feedbackLabel, { 0, 99, 75, 33 } },
        { &p.yawLabel, { 0, 221, 99, 15 } },        { &p.pitchLabel, { 99, 221, 99, 15 } },
        { &p.rollLabel, { 198, 221, 99, 15 } },
    };
    for (const auto& [component, bounds] : pageLayout)
        EXPECT_EQ (component->getBounds(), bounds) << component->getBounds().toString();

    // The controls' own settings.
    EXPECT_EQ (e.drySlider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (e.drySlider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (e.drySlider.getTextBoxWidth(), 63);
    EXPECT_EQ (e.drySlider.getTextBoxHeight(), 25);
    EXPECT_TRUE (e.wetSlider.getProperties().contains (LookKeys::fromCentre));
    EXPECT_EQ (p.noteBox.getNumItems(), 20);
    EXPECT_EQ (p.noteBox.getItemText (19), "8");
    for (auto* knob : { &p.yawSlider, &p.pitchSlider, &p.rollSlider })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::Rotary);
        EXPECT_EQ (knob->getRotaryParameters().startAngleRadians, juce::MathConstants<float>::pi);
        EXPECT_EQ (knob->getRotaryParameters().endAngleRadians, 3.0f * juce::MathConstants<float>::pi);
        // The knobs sweep one full turn from pi to 3 pi, and with stopAtEnd false a drag carries
        // on past the ends.
        EXPECT_FALSE (knob->getRotaryParameters().stopAtEnd);
        EXPECT_EQ (knob->getTextBoxWidth(), 50);
        EXPECT_EQ (knob->getTextBoxHeight(), 12);
        EXPECT_TRUE (knob->getProperties().contains (LookKeys::fromCentreRotary));
        // Reversed, and typed angles wrap.
        EXPECT_GT (knob->valueToProportionOfLength (-90.0), knob->valueToProportionOfLength (90.0));
        // Reversed means -90 sits further along the sweep than 90; a typed 270 comes back as -90.
        EXPECT_EQ (knob->getValueFromText ("270"), -90.0);
    }

    // Texts with their units, and the level sliders follow the host.
    rig.set (DelayParameterIDs::dryGain, -12.0f);
    // The slider has taken the host's new value without the message loop being run.
    EXPECT_EQ (e.drySlider.getValue(), -12.0);
    EXPECT_EQ (e.drySlider.getTextFromValue (e.drySlider.getValue()), "-12.0 dB");
    EXPECT_EQ (p.timeSlider.getTextFromValue (p.timeSlider.getValue()), "50.0 ms");
    EXPECT_EQ (p.levelSlider.getTextFromValue (p.levelSlider.getValue()), "-6.0 dB");
    EXPECT_EQ (p.yawSlider.getTextFromValue (p.yawSlider.getValue()), juce::String (juce::CharPointer_UTF8 ("0\xc2\xb0")));

    // The order badge follows the processor: first order, then order 0 once
    // a block carries the omnidirectional channel alone.
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return e.chrome.orderDisplay.getOrder() == 1; }, 2000));
    // A single-channel buffer is what order 0 looks like, since an order n scene has (n + 1)^2
    // channels.
    juce::AudioBuffer<float> omnidirectional (1, rig.blockSize);
    omnidirectional.clear();
    omnidirectional.setSample (0, 0, 0.5f);
    rig.process (omnidirectional);
    // The processor's reading changes during the block; the badge only follows once messages are
    // pumped.
    EXPECT_EQ (rig.processor.readings().currentOrder.load(), 0);
    EXPECT_TRUE (lumo::test::pumpUntil ([&] { return e.chrome.orderDisplay.getOrder() == 0; }, 2000));
}

TEST (DelayEditor, EveryControlNamesTheHostIndexOfItsParameter)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto& parameters = rig.processor.getParameters();
    // Every parameter is assumed to be a RangedAudioParameter; the cast would give null otherwise.
    const auto idAt = [&] (int index) { return dynamic_cast<juce::RangedAudioParameter*> (parameters[index])->getParameterID(); };

    EXPECT_EQ (e.getControlParameterIndex (e.drySlider), 0);
    EXPECT_EQ (idAt (0), DelayParameterIDs::dryGain);
    EXPECT_EQ (e.getControlParameterIndex (e.wetSlider), 1);
    EXPECT_EQ (idAt (1), DelayParameterIDs::wetGain);

    for (int i = 0; i < 5; ++i)
    {
        auto& p = rig.page (i);
        juce::Component* controls[] = { &p.timeSlider, &p.noteBox, &p.syncToggle, &p.levelSlider, &p.feedbackSlider,
                                         &p.yawSlider, &p.pitchSlider, &p.rollSlider, &p.activeButton };
        for (int k = 0; k < 9; ++k)
        {
            const int index = e.getControlParameterIndex (*controls[k]);
            // Dry and wet take indices 0 and 1, then each tap has nine in a row: tap 5's active
            // button (i = 4, k = 8) is 2 + 36 + 8 = 46 and its pitch (k = 6) is 44, as checked
            // below.
            EXPECT_EQ (index, 2 + 9 * i + k);
            // The casting of k to Tap holds only while the controls array lists the controls in
            // the enumeration's order.
            EXPECT_EQ (idAt (index), DelayParameterIDs::forTap (i, (Tap) k)); // the IDs' host order
        }
        EXPECT_EQ (e.getControlParameterIndex (p.delayLabel), -1);
    }
    EXPECT_EQ (e.getControlParameterIndex (rig.page (4).activeButton), 46);
    EXPECT_EQ (e.getControlParameterIndex (rig.page (4).pitchSlider), 44);
    EXPECT_EQ (e.getControlParameterIndex (e.tabs), -1);
    EXPECT_EQ (e.getControlParameterIndex (e.chrome.orderDisplay), -1);
}

TEST (DelayEditor, PagesEnableTheirControlsByBypassAndSync)
{
    EditorRig rig;
    // Tap 1 starts active with sync off, so its note box is disabled, while taps 2 to 5 start
    // bypassed.
    const Enabling activeTimed { "Active", true, true, false, true };
    const Enabling bypassed { "Bypassed", false, false, false, false };

    EXPECT_EQ (Enabling::of (rig.page (0)), activeTimed);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ (Enabling::of (rig.page (i)), bypassed) << i;

    // Each step acts on tap 1's page, in order.
    auto& p = rig.page (0);
    struct Step
    {
        const char* what;
        std::function<void()> act;
        Enabling expected;
    };
    // The steps share one page and run in order, each starting from the state the last one left.
    // After sync alone the "Delay" label stays enabled, but after a bypass and back it ends
    // disabled; while bypassed, the host turning sync off re-enables the time slider alone.
    const Step steps[] = {
        { "a click bypasses", [&] { p.activeButton.triggerClick(); }, bypassed },
        { "another click restores", [&] { p.activeButton.triggerClick(); }, activeTimed },
        { "sync on swaps time for note; the label keeps its state", [&] { p.syncToggle.triggerClick(); },
          { "Active", false, true, true, true } },
        { "bypassed and back with sync on", [&] { p.activeButton.triggerClick(); p.activeButton.triggerClick(); },
          { "Active", false, false, true, true } },
        { "the host bypasses", [&] { rig.setTap (0, Tap::bypass, 1.0f); }, bypassed },
        { "the host turns sync off while bypassed", [&] { rig.setTap (0, Tap::sync, 0.0f); },
          { "Bypassed", true, false, false, false } },
        { "the host activates", [&] { rig.setTap (0, Tap::bypass, 0.0f); }, activeTimed },
    };
    for (const auto& step : steps)
    {
        step.act();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (Enabling::of (p), step.expected) << step.what;
    }
    // The last step leaves the tap active again, so the click below moves bypass from 0 to 1.
    EXPECT_EQ (rig.get (DelayParameterIDs::forTap (0, Tap::bypass)), 0.0f);

    // A click reaches the parameter.
    p.activeButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (rig.get (DelayParameterIDs::forTap (0, Tap::bypass)), 1.0f);

    // The note selector's items are the sync factor's values.
    rig.page (3).noteBox.setSelectedItemIndex (13, juce::sendNotificationSync);
    // The item index selected maps straight to the factor's value: index 13 gives 13.
    EXPECT_EQ (rig.get (DelayParameterIDs::forTap (3, Tap::syncFactor)), 13.0f);
    rig.setTap (3, Tap::syncFactor, 19.0f);
    // Value 19 selects the last of the 20 items, whose text is "8".
    EXPECT_EQ (rig.page (3).noteBox.getText(), "8");
}

TEST (DelayEditor, WritesSnapshotsOfItsMainStates)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Pumping for 50 ms before each capture lets pending updates reach the editor first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (e, "LumoDelay_editor.png"));

    rig.setTap (0, Tap::sync, 1.0f);
    rig.setTap (0, Tap::yaw, 60.0f);
    rig.setTap (0, Tap::feedback, -12.0f);
    rig.set (DelayParameterIDs::wetGain, -6.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (e, "LumoDelay_editor_sync.png"));

    // Index 2 is the tab for tap 3, which is still bypassed from the start.
    e.tabs.setCurrentTabIndex (2);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (lumo::test::writeGallerySnapshot (e, "LumoDelay_editor_bypassed_tap.png"));
}
