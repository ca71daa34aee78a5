/*
 * Builds one band's page of controls: three sliders with labels, a bypass toggle and a type combo
 * box. The constructor styles the controls and makes them visible. The editor creates the
 * attachments afterwards and assigns them to the public members. resized lays the page out in four
 * rows, each a quarter of the page's height: gain, frequency, Q, and a last row shared by the
 * toggle and the box. The page's own look-and-feel is set on the page and on the box, and both
 * settings are cleared in the destructor.
 */
#include "EqTabPage.h"

EqTabPage::EqTabPage (const juce::StringArray& names) : typeNames (names)
{
    // The sliders, labels and toggle take this look-and-feel from their parent page.
    setLookAndFeel (&lookAndFeel);

    for (auto* slider : { &gainSlider, &frequencySlider, &qSlider })
    {
        slider->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 75, 20);
        addAndMakeVisible (*slider);
    }
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.getProperties().set ("FromCentre", true);
    frequencySlider.setTextValueSuffix (" Hz");

    addAndMakeVisible (bypassToggle);

    // Item IDs start at 1, because a ComboBox treats ID 0 as no selection; type index i therefore
    // has ID i + 1.
    typeBox.addItemList (typeNames, 1);
    typeBox.setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (typeBox);

    const std::pair<juce::Label*, const char*> labels[] { { &gainLabel, "Gain" }, { &frequencyLabel, "Frequency" }, { &qLabel, "Q" } };
    for (const auto& [label, text] : labels)
    {
        label->setText (text, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (lookAndFeel.boldFont);
        addAndMakeVisible (*label);
    }
}

EqTabPage::~EqTabPage()
{
    // Both are cleared so that no component still points at the member look-and-feel while the
    // page is destroyed.
    typeBox.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void EqTabPage::resized()
{
    // Laid out from the page's bounds in its parent, its own offset included:
    // in the editor the page sits at (1, 1) and its rows start at y = 1.
    const auto bounds = getBounds();
    // jmin keeps each 10 px trim within what is left on a very small page.
    auto area = bounds.withTrimmedLeft (juce::jmin (10, bounds.getWidth()));
    area.removeFromRight (juce::jmin (10, area.getWidth()));
    area.removeFromBottom (juce::jmin (10, area.getHeight()));

    const auto contentWidth = bounds.getWidth() - 20;
    const auto labelColumn = juce::jmin (contentWidth, juce::roundToInt (labelWidth));
    // With a page 200 px tall, each row is 50 px.
    const auto rowHeight = juce::roundToInt ((float) bounds.getHeight() * 0.25f);
    const auto boxWidth = juce::jmin (contentWidth, 120);
    const auto x = bounds.getX() + 10;

    // Each row takes at most what is left of the area, so on a short page the last rows shrink
    // toward zero.
    const auto nextRow = [&] { return area.removeFromTop (juce::jmin (rowHeight, area.getHeight())); };

    const std::pair<juce::Label*, juce::Slider*> rows[] { { &gainLabel, &gainSlider }, { &frequencyLabel, &frequencySlider }, { &qLabel, &qSlider } };
    for (const auto& [label, slider] : rows)
    {
        const auto row = nextRow();
        label->setBounds (x, row.getY(), labelColumn, row.getHeight());
        slider->setBounds (x + labelColumn, row.getY(), contentWidth - labelColumn, row.getHeight());
    }

    const auto last = nextRow();
    // On the last row the toggle fills the width left of the box, which is at most 120 px wide.
    // With 400 px of content, the toggle gets 280 px and the box 120 px.
    bypassToggle.setBounds (x, last.getY(), contentWidth - boxWidth, last.getHeight());
    typeBox.setBounds (x + contentWidth - boxWidth, last.getY(), boxWidth, last.getHeight());
}
