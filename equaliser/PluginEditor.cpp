#include "PluginEditor.h"

#include "LookKeys.h"
#include "LumoEqualizerIdentity.h"
#include "Palette.h"

GandryAudioProcessorEditor::GandryAudioProcessorEditor (GandryAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoEqualizer, EditorChrome::Installation::onEditor),
      processor (p),
      valueTreeState (vts)
{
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
    gainAttachment = std::make_unique<ControlAttachment> (vts, "outputGain", gainSlider);
    gainLabel.setText ("Gain", juce::dontSendNotification);
    gainLabel.setJustificationType (juce::Justification::centred);
    gainLabel.setFont (chrome.lookAndFeel.boldFont);

    for (int k = 0; k < processor.numBands; ++k)
    {
        auto* page = tabPages.add (new EqTabPage (GandryAudioProcessor::typeNames()));
        const auto id = [k] (const char* name) { return "EQ" + juce::String (k) + "_" + name; };
        page->gainAttachment = std::make_unique<ControlAttachment> (vts, id ("dBgain"), page->gainSlider);
        page->frequencyAttachment = std::make_unique<ControlAttachment> (vts, id ("freq"), page->frequencySlider);
        page->qAttachment = std::make_unique<ControlAttachment> (vts, id ("Q"), page->qSlider);
        page->bypassAttachment = std::make_unique<ControlAttachment> (vts, id ("bypass"), page->bypassToggle);
        page->typeAttachment = std::make_unique<ControlAttachment> (vts, id ("type"), page->typeBox);
        tabs.addTab (juce::String (k + 1), customGrey.withAlpha (0.0f), page, false);
    }

    processor.inputAnalyser.setTimeConstant (0.2f);
    processor.outputAnalyser.setTimeConstant (0.2f);
    processor.analysersEnabled = true;

    setSize (editorWidth, editorHeight);

    // The curve is there from the first paint on.
    timerCallback();
    graph->startTimer (33);
    startTimer (33);
}

GandryAudioProcessorEditor::~GandryAudioProcessorEditor()
{
    stopTimer();
    graph->stopTimer();
    gainSlider.setLookAndFeel (nullptr);

    // The audio thread may be feeding the analysers right now: it clears
    // them itself, at the next block it completes.
    processor.analysersEnabled = false;
    processor.inputAnalyser.requestClear();
    processor.outputAnalyser.requestClear();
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

    auto gainRow = r.removeFromBottom (juce::jmin (25, r.getHeight()));
    gainLabel.setBounds (gainRow.removeFromLeft (juce::jmin (50, gainRow.getWidth())));
    gainSlider.setBounds (gainRow);

    r.removeFromBottom (juce::jmin (5, r.getHeight()));
    tabArea = r.removeFromBottom (juce::jmin (200, r.getHeight()));
    tabArea.removeFromTop (juce::jmin (5, tabArea.getHeight()));
    tabs.setBounds (tabArea);

    graphArea = r;
    graph->setBounds (graphArea);

    chrome.resized();
}

int GandryAudioProcessorEditor::getControlParameterIndex (juce::Component& control)
{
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

    return -1;
}

void GandryAudioProcessorEditor::updateResponse()
{
    graphDesigner.update (processor.readBandSettings(), processor.getDesignSampleRate());
    const auto rate = BandDesigner::designRate (processor.getDesignSampleRate());

    auto& magnitudes = processor.graphMagnitudes;
    std::fill (magnitudes.begin(), magnitudes.end(), 1.0);

    for (int k = 0; k < processor.numBands; ++k)
    {
        if (graphDesigner.bypassState (k) == 1)
            continue;

        const auto& coefficients = graphDesigner.coefficients (k);
        for (size_t i = 0; i < magnitudes.size(); ++i)
            magnitudes[i] *= BandDesigner::magnitude (coefficients, processor.graphFrequencies[i], rate);
    }
}

void GandryAudioProcessorEditor::timerCallback()
{
    updateResponse();

    processor.inputAnalyser.takeFrame (processor.inputSpectrum.get());
    processor.outputAnalyser.takeFrame (processor.outputSpectrum.get());

    graph->updatePaths (processor.graphLogFrequencies, processor.graphMagnitudes, processor.inputSpectrum.get(),
                        processor.outputSpectrum.get(), processor.getSampleRate());
    graph->repaint();

    chrome.setOrder (processor.currentOrder.load());
}
