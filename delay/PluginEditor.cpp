/*
 * Builds the delay's editor around the shared chrome: dry and wet level sliders, and one tab per
 * tap holding a DelayTabPage whose controls are attached to that tap's parameters. tabPages owns
 * the pages, not the tabbed component. A 33 ms timer copies the order the processor last detected
 * into the chrome. getControlParameterIndex maps each control back to its parameter's position in
 * the layout.
 */
#include "PluginEditor.h"

#include "LookKeys.h"
#include "LumoDelayIdentity.h"
#include "Palette.h"

HolletAudioProcessorEditor::HolletAudioProcessorEditor (HolletAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoDelay, EditorChrome::Installation::onEditor),
      valueTreeState (vts),
      processor (p)
{
    addAndMakeVisible (tabs);
    setUpLevelSlider (drySlider, dryLabel, "Dry");
    setUpLevelSlider (wetSlider, wetLabel, "Wet");

    for (int i = 0; i < HolletAudioProcessor::numDelays; ++i)
    {
        auto* page = tabPages.add (new DelayTabPage());
        attachPage (*page, i);
        // The tab colour is fully transparent, and false leaves each page to tabPages.
        tabs.addTab (juce::String (i + 1), customGrey.withAlpha ((juce::uint8) 0), page, false);
    }

    dryAttachment = std::make_unique<ControlAttachment> (valueTreeState, DelayParameterIDs::dryGain, drySlider);
    wetAttachment = std::make_unique<ControlAttachment> (valueTreeState, DelayParameterIDs::wetGain, wetSlider);

    setSize (editorWidth, editorHeight);
    startTimer (33);
}

HolletAudioProcessorEditor::~HolletAudioProcessorEditor()
{
    stopTimer();
    // Takes the pages out of the tabs while they still exist: tabPages, declared after tabs, is
    // destroyed before it.
    tabs.clearTabs();
}

void HolletAudioProcessorEditor::setUpLevelSlider (juce::Slider& slider, juce::Label& label, const juce::String& text)
{
    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextValueSuffix (" dB");
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    slider.getProperties().set (LookKeys::fromCentre, true);

    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (chrome.lookAndFeel.boldFont);
}

void HolletAudioProcessorEditor::attachPage (DelayTabPage& page, int tap)
{
    using DelayParameterIDs::Tap;
    const auto id = [tap] (Tap parameter) { return DelayParameterIDs::forTap (tap, parameter); };
    auto& vts = valueTreeState;

    // In this order: the bypass attachment settles the page's enabling, then
    // the sync attachment may enable the note selector.
    page.timeAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::time), page.timeSlider);
    page.levelAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::gain), page.levelSlider);
    page.feedbackAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::feedback), page.feedbackSlider);
    page.yawAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::yaw), page.yawSlider);
    page.pitchAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::pitch), page.pitchSlider);
    page.rollAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::roll), page.rollSlider);
    page.activeAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::bypass), page.activeButton);
    page.syncAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::sync), page.syncToggle);
    page.noteAttachment = std::make_unique<ControlAttachment> (vts, id (Tap::syncFactor), page.noteBox);
}

void HolletAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { mixPanel, tapPanel });
}

bool HolletAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void HolletAudioProcessorEditor::resized()
{
    chrome.resized();

    // Margins on the left, right and top only; the bottom follows the chrome's content edge.
    auto r = chrome.contentBounds().withTrimmedLeft (margin).withTrimmedRight (margin).withTrimmedTop (margin);

    // Two slider columns wide. This panel and tapPanel are kept so paint can hand them to the
    // chrome.
    mixPanel = r.removeFromLeft (2 * sliderWidth);
    auto mix = mixPanel.withTrimmedTop (margin).withTrimmedBottom (margin);
    const std::pair<juce::Slider*, juce::Label*> columns[] = { { &drySlider, &dryLabel }, { &wetSlider, &wetLabel } };
    for (const auto& [slider, label] : columns)
    {
        auto column = mix.removeFromLeft (sliderWidth);
        label->setBounds (column.removeFromBottom (labelHeight));
        slider->setBounds (column);
    }

    r.removeFromLeft (margin);
    tapPanel = r;
    // A margin gap after the mix panel, then the tabs inset by a margin inside the tap panel.
    tabs.setBounds (tapPanel.reduced (margin));
}

int HolletAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    if (&component == &drySlider)
        return 0;
    if (&component == &wetSlider)
        return 1;

    for (int i = 0; i < tabPages.size(); ++i)
    {
        // The index follows the layout order: dry 0, wet 1, then nine per tap; e.g. the second
        // tab's feedback slider (i = 1, k = 4) is 2 + 9 + 4 = 15.
        const auto controls = tabPages[i]->controlsInParameterOrder();
        for (size_t k = 0; k < controls.size(); ++k)
            if (controls[k] == &component)
                return 2 + 9 * i + (int) k;
    }

    // Any other component, such as a label or a tab button, maps to no parameter.
    return -1;
}

void HolletAudioProcessorEditor::timerCallback()
{
    // Reads the order that the last processed block stored.
    chrome.setOrder (processor.readings().currentOrder.load());
}
