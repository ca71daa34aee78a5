/*
 * Builds the de-esser's editor from sliders, labels, two meters and a Monitor toggle, each tied to
 * the parameter tree through a ControlAttachment. resized() lays out two areas. The De-esser area
 * on top has two rows of three knobs. The Virtual Microphone area below holds azimuth, elevation
 * and focus. The meters sit at the left and right edges. paint() hands both panel rectangles to
 * the chrome and then draws the panel titles. A 33 ms timer loads the processor's atomic readings
 * on the message thread and passes them to the meters and the chrome's order display.
 */
#include "PluginEditor.h"

#include "DeesserStateKeys.h"
#include "LookKeys.h"
#include "LumoDeesserIdentity.h"

#include <cmath>

namespace
{
constexpr int width = 350, contentHeight = 370;
namespace ID = DeesserParameterIDs;

const auto degreeSign = juce::String (juce::CharPointer_UTF8 ("\xc2\xb0"));
} // namespace

PexadeesserAudioProcessorEditor::PexadeesserAudioProcessorEditor (PexadeesserAudioProcessor& p,
                                                                  juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoDeesser, EditorChrome::Installation::asDefault),
      valueTreeState (vts),
      processor (p)
{
    setUpMeter (gainMeter, "gainMeter", true, -20.0f, juce::Colour (0xffff0000).darker (0.4f));
    // The first argument is in dB, as timerCallback shows, so the gain meter starts at 0 dB, the
    // level of the processor's initial gainLevel of 1.
    gainMeter.setLevel (0.0f, -100.0f);
    setUpMeter (bandMeter, "bandMeter", false, -60.0f, juce::Colour (0xff008000).darker (0.4f));

    azimuthSlider.setSliderStyle (juce::Slider::Rotary);
    // The dial covers a full turn from pi to 3 pi, so the parameter's ends, -180 and 180, meet at
    // the same point and 0 sits half a turn away. With stopAtEnd false, a drag can wrap past that
    // point.
    azimuthSlider.setRotaryParameters (juce::MathConstants<float>::pi, 3.0f * juce::MathConstants<float>::pi, false);
    azimuthSlider.getProperties().set (LookKeys::fromCentreRotary, true);
    // The text box is 55 px wide, narrower than the 70 px used for every other slider.
    setUpSlider (azimuthSlider, azimuthLabel, azimuthAttachment, ID::virtualMicAzimuth, "Azimuth", degreeSign, 55);

    elevationSlider.setSliderStyle (juce::Slider::LinearVertical);
    elevationSlider.getProperties().set (LookKeys::fromCentre, true);
    setUpSlider (elevationSlider, elevationLabel, elevationAttachment, ID::virtualMicElevation, "Elevation", degreeSign, 70);

    // The Knob members are references, so setUpSlider configures the editor's own widgets and
    // fills its attachment pointers in place rather than copies.
    struct Knob
    {
        juce::Slider& slider;
        juce::Label& label;
        std::unique_ptr<ControlAttachment>& attachment;
        const char* parameterID;
        const char* text;
        const char* suffix;
    };
    const Knob knobs[] = {
        { focusSlider, focusLabel, focusAttachment, ID::virtualMicFocus, "Focus", "%" },
        { centreSlider, centreLabel, centreAttachment, ID::bandCentre, "Frequency", " Hz" },
        { widthSlider, widthLabel, widthAttachment, ID::bandWidth, "Bandwidth", " Oct" },
        { thresholdSlider, thresholdLabel, thresholdAttachment, ID::threshold, "Threshold", " dB" },
        { ratioSlider, ratioLabel, ratioAttachment, ID::ratio, "Ratio", " : 1" },
        { attackSlider, attackLabel, attackAttachment, ID::attackTime, "Attack", " ms" },
        { releaseSlider, releaseLabel, releaseAttachment, ID::releaseTime, "Release", " ms" },
    };
    for (const auto& knob : knobs)
    {
        knob.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        setUpSlider (knob.slider, knob.label, knob.attachment, knob.parameterID, knob.text, knob.suffix, 70);
    }

    monitorButton.setComponentID (ID::monitorBand);
    addAndMakeVisible (monitorButton);
    // The attachment is created after the button is set up and shown, as setUpSlider also does for
    // sliders.
    monitorAttachment = std::make_unique<ControlAttachment> (valueTreeState, ID::monitorBand, monitorButton);

    // resized() trims the logo area off the bottom, so the controls always get contentHeight minus
    // the 10 px top margin: 360 px.
    setSize (width, contentHeight + chrome.lookAndFeel.logoAreaHeight);
    startTimer (33);
}

PexadeesserAudioProcessorEditor::~PexadeesserAudioProcessorEditor()
{
    // Stops the polling before the meters and sliders it writes to are destroyed.
    stopTimer();
}

void PexadeesserAudioProcessorEditor::setUpMeter (LevelMeter& meter, const char* id, bool fromTop,
                                                  float floorDb, juce::Colour colour)
{
    meter.setComponentID (id);
    meter.showLabels = true;
    meter.fromTop = fromTop;
    meter.setMinLevel (floorDb);
    meter.barColour = colour;
    meter.outline = false;
    meter.setMode (2);
    meter.setTickColour (customLightGrey);
    addAndMakeVisible (meter);
}

void PexadeesserAudioProcessorEditor::setUpSlider (juce::Slider& slider, juce::Label& label,
                                                   std::unique_ptr<ControlAttachment>& attachment, const char* parameterID,
                                                   const char* labelText, const juce::String& suffix, int textBoxWidth)
{
    // Sliders use the parameter ID as their component ID, and labels use that ID plus "Label".
    slider.setComponentID (parameterID);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, 15);
    slider.setTextValueSuffix (suffix);
    addAndMakeVisible (slider);

    label.setComponentID (juce::String (parameterID) + "Label");
    label.setText (labelText, juce::dontSendNotification);
    label.setFont (chrome.lookAndFeel.boldFont);
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);

    // Assigning here replaces any attachment the pointer already held.
    attachment = std::make_unique<ControlAttachment> (valueTreeState, parameterID, slider);
}

//==============================================================================
void PexadeesserAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The panel rectangles come from resized(), so before the first layout they are empty.
    chrome.paint (g, { micPanel, deesserPanel });

    g.setColour (juce::Colours::white);
    g.setFont (chrome.lookAndFeel.logoFont.withHeight (20.0f));
    // The titles are never added as child components; only their text and bounds are used, shifted
    // 5 px right.
    for (const auto* title : { &micTitle, &deesserTitle })
        g.drawText (title->getText(), title->getBounds().translated (5, 0), juce::Justification::topLeft, true);
}

void PexadeesserAudioProcessorEditor::resized()
{
    chrome.resized();

    // At the 350 px width: 10 px off each side leaves 330 px. The two 35 px meter strips below
    // then leave 260 px for the panels.
    auto area = getLocalBounds().withTrimmedTop (10).withTrimmedBottom (chrome.lookAndFeel.logoAreaHeight).reduced (10, 0);
    // Each meter takes the outer 30 px of its 35 px strip, leaving a 5 px gap next to the panels.
    bandMeter.setBounds (area.removeFromLeft (35).removeFromLeft (30));
    gainMeter.setBounds (area.removeFromRight (35).removeFromRight (30));

    // Of the 360 px content height, 225 go to this panel. That leaves 10 px of spacing and exactly
    // 125 px for the microphone panel.
    deesserPanel = area.removeFromTop (225);
    auto inner = deesserPanel.reduced (5);
    auto titleRow = inner.removeFromTop (20);
    // The title's width is half the inner width (125 px), while the Monitor button takes the right
    // half of the title row.
    deesserTitle.setBounds (deesserPanel.getX(), deesserPanel.getY(), inner.getWidth() / 2, 20);
    monitorButton.setBounds (titleRow.removeFromRight (titleRow.getWidth() / 2));

    // With an inner height of 195 px (225 - 10 - 20): floor(195 * 0.5 - 20) = 77 px per knob row.
    const auto knobHeight = std::min (inner.getHeight(), (int) std::floor (inner.getHeight() * 0.5 - 20.0));
    // 250 / 3 = 83 px per column; integer division drops the remaining pixel.
    const auto column = inner.getWidth() / 3;
    const auto placeRow = [&] (std::initializer_list<std::pair<juce::Slider*, juce::Label*>> row)
    {
        // Each row takes at most what is left. With the numbers above, the second label row gets
        // only 16 px (195 - 97 - 5 - 77).
        auto sliders = inner.removeFromTop (std::min (inner.getHeight(), knobHeight));
        auto labels = inner.removeFromTop (std::min (inner.getHeight(), 20));
        for (const auto& [slider, label] : row)
        {
            slider->setBounds (sliders.removeFromLeft (column));
            label->setBounds (labels.removeFromLeft (column));
        }
    };
    placeRow ({ { &centreSlider, &centreLabel }, { &widthSlider, &widthLabel }, { &thresholdSlider, &thresholdLabel } });
    inner.removeFromTop (5);
    placeRow ({ { &ratioSlider, &ratioLabel }, { &attackSlider, &attackLabel }, { &releaseSlider, &releaseLabel } });

    area.removeFromTop (10);
    // The min keeps the panel inside the area when the editor is shorter than designed.
    micPanel = area.removeFromTop (std::min (area.getHeight(), 125));
    micTitle.setBounds (micPanel.withHeight (20));

    // 250 by 95 px here: 75 px go to the dials and 20 px to the labels.
    auto content = micPanel.reduced (5).withTrimmedTop (20);
    auto sliders = content.removeFromTop (std::min (content.getHeight(), 75));
    auto labels = content.removeFromTop (std::min (content.getHeight(), 20));
    for (auto [slider, label] : { std::pair<juce::Slider*, juce::Label*> { &azimuthSlider, &azimuthLabel },
                                  { &elevationSlider, &elevationLabel } })
    {
        slider->setBounds (sliders.removeFromLeft (column));
        label->setBounds (labels.removeFromLeft (column));
    }
    // Focus takes whatever the two 83 px columns leave: 84 px at the default width.
    focusSlider.setBounds (sliders);
    focusLabel.setBounds (labels);
}

void PexadeesserAudioProcessorEditor::timerCallback()
{
    // Each reading is loaded on its own, so the three values shown in one tick may come from
    // different audio blocks.
    gainMeter.setLevel (levelInDecibels (processor.readings().gainLevel.load()), -100.0f);
    bandMeter.setLevel (levelInDecibels (processor.readings().bandLevel.load()), -100.0f);
    chrome.setOrder (processor.readings().currentOrder.load());
}

float PexadeesserAudioProcessorEditor::levelInDecibels (float linear)
{
    // Examples: 0.5 gives about -6.02 dB, and 1e-6 gives -120, which is raised to -100. Zero,
    // negatives and NaN all fail the test and give -100, avoiding log10 of non-positive values.
    return linear > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (linear)) : -100.0f;
}

bool PexadeesserAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Returns whether the chrome consumed the key.
    return chrome.keyPressed (key);
}

int PexadeesserAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // The order matches the order in which createParameterLayout adds the float parameters:
    // ratioSlider gives 6, for example. The Monitor button and the meters give -1.
    const juce::Component* const controls[] = { &azimuthSlider, &elevationSlider, &focusSlider, &centreSlider, &widthSlider,
                                                &thresholdSlider, &ratioSlider, &attackSlider, &releaseSlider };
    for (int i = 0; i < (int) std::size (controls); ++i)
        if (controls[i] == &component)
            return i;
    return -1;
}
