/*
 * Builds the equaliser's editor: the graph with one handle per band, one tab page per band, and
 * the output gain slider. Every control is bound to its parameter by ID through a
 * ControlAttachment. The analysers are opened in the constructor and closed in the destructor, so
 * they run only while an editor exists. Every 33 ms the editor's timer recomputes the graph
 * magnitudes, takes the newest spectrum frames, hands them to the graph and updates the order
 * badge. The graph's own timer only moves the handles. resized divides the chrome's content bounds
 * into the gain row, the tabs and the graph.
 */
#include "PluginEditor.h"

#include "EqualiserStateKeys.h"
#include "LookKeys.h"
#include "LumoEqualizerIdentity.h"
#include "Palette.h"

GandryAudioProcessorEditor::GandryAudioProcessorEditor (GandryAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoEqualizer, EditorChrome::Installation::onEditor),
      processor (p),
      valueTreeState (vts)
{
    // The graph is made before the handles, because they are added to it as children.
    graph = std::make_unique<EqGraph> (*this);
    for (int k = 0; k < processor.numBands; ++k)
        graph->addAndMakeVisible (graph->handles.add (new DragHandle (*this, k)));

    addAndMakeVisible (*graph);
    addAndMakeVisible (tabs);
    addAndMakeVisible (gainSlider);
    gainSlider.setLookAndFeel (&chrome.lookAndFeel);
    gainSlider.setTextValueSuffix (" dB");
    addAndMakeVisible (gainLabel);
    gainSlider.getProperties().set (LookKeys::fromCentre, true);
    gainAttachment = std::make_unique<ControlAttachment> (vts, EqualiserParameterIDs::outputGain, gainSlider);
    gainLabel.setText ("Gain", juce::dontSendNotification);
    gainLabel.setJustificationType (juce::Justification::centred);
    gainLabel.setFont (chrome.lookAndFeel.boldFont);

    for (int k = 0; k < processor.numBands; ++k)
    {
        namespace ids = EqualiserParameterIDs;
        // tabPages owns the pages; addTab is passed false, so the tabs never delete them.
        auto* page = tabPages.add (new EqTabPage (GandryAudioProcessor::typeNames()));
        page->gainAttachment = std::make_unique<ControlAttachment> (vts, ids::gain (k), page->gainSlider);
        page->frequencyAttachment = std::make_unique<ControlAttachment> (vts, ids::frequency (k), page->frequencySlider);
        page->qAttachment = std::make_unique<ControlAttachment> (vts, ids::q (k), page->qSlider);
        page->bypassAttachment = std::make_unique<ControlAttachment> (vts, ids::bypass (k), page->bypassToggle);
        page->typeAttachment = std::make_unique<ControlAttachment> (vts, ids::type (k), page->typeBox);
        // Tab names count from 1, while band indices count from 0.
        tabs.addTab (juce::String (k + 1), customGrey.withAlpha (0.0f), page, false);
    }

    processor.openAnalysers();

    // setSize runs resized, so graphArea and the graph's size exist before the first timerCallback
    // maps any points.
    setSize (editorWidth, editorHeight);

    // The curve is there from the first paint on.
    timerCallback();
    // The graph's timer starts after the first refill.
    graph->startTimer (33);
    startTimer (33);
}

GandryAudioProcessorEditor::~GandryAudioProcessorEditor()
{
    stopTimer();
    graph->stopTimer();
    gainSlider.setLookAndFeel (nullptr);
    // This balances the openAnalysers call in the constructor.
    processor.closeAnalysers();
}

void GandryAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { tabArea });
}

bool GandryAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void GandryAudioProcessorEditor::resized()
{
    auto r = chrome.contentBounds();
    r.removeFromLeft (juce::jmin (10, r.getWidth()));
    r.removeFromRight (juce::jmin (10, r.getWidth()));
    r.removeFromTop (juce::jmin (10, r.getHeight()));

    // The bottom row is 25 px tall, with a 50 px label and the slider taking the rest.
    auto gainRow = r.removeFromBottom (juce::jmin (25, r.getHeight()));
    gainLabel.setBounds (gainRow.removeFromLeft (juce::jmin (50, gainRow.getWidth())));
    gainSlider.setBounds (gainRow);

    r.removeFromBottom (juce::jmin (5, r.getHeight()));
    // With 470 px left, the gain row leaves 445 and the 5 px gap leaves 440. The tabs take 200 px,
    // which includes their own 5 px top gap, and the graph gets the remaining 240.
    tabArea = r.removeFromBottom (juce::jmin (200, r.getHeight()));
    tabArea.removeFromTop (juce::jmin (5, tabArea.getHeight()));
    tabs.setBounds (tabArea);

    // DragHandle maps values through graphArea's size, so it must match the graph's bounds.
    graphArea = r;
    // The graph's resized repositions its handles.
    graph->setBounds (graphArea);

    chrome.resized();
}

int GandryAudioProcessorEditor::getControlParameterIndex (juce::Component& control)
{
    // The indices follow the order in which the layout adds the parameters: the output gain at 0,
    // then each band's frequency, gain, Q, type and bypass. Band k's Q is therefore 3 + 5k, so
    // band 2's Q is 13.
    if (&control == &gainSlider)
        return 0;

    for (int k = 0; k < tabPages.size(); ++k)
    {
        const auto* page = tabPages[k];
        const std::pair<const juce::Component*, int> controls[] {
            { &page->frequencySlider, 1 }, { &page->gainSlider, 2 }, { &page->qSlider, 3 }, { &page->typeBox, 4 }, { &page->bypassToggle, 5 },
        };
        for (const auto& [component, offset] : controls)
            if (&control == component)
                return offset + 5 * k;
    }

    // Any other component has no parameter.
    return -1;
}

void GandryAudioProcessorEditor::updateResponse()
{
    processor.updateGraphMagnitudes();
}

void GandryAudioProcessorEditor::timerCallback()
{
    updateResponse();
    // The frames are taken after the response, and both go to the graph in the same tick.
    processor.takeSpectrumFrames();

    graph->updatePaths (processor.getGraphLogFrequencies(), processor.getGraphMagnitudes(), processor.getInputSpectrum(),
                        processor.getOutputSpectrum(), processor.getSampleRate());
    graph->repaint();

    // The order is read from the atomic that the audio thread writes.
    chrome.setOrder (processor.readings().currentOrder.load());
}
