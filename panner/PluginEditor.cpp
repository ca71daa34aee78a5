/*
 * Builds the panner's editor and keeps its overlay window in step with the records shared between
 * instances. The constructor attaches the main view, the overlay view and three sliders to the
 * same azimuth, elevation and width parameters. It restores the overlay window from saved state
 * properties and points local juce::Value mirrors at the processor's overlay and source records. A
 * change to any mirror arrives in valueChanged, which re-reads geometry and re-decides visibility:
 * the overlay shows only when it is marked open and its owner is this instance or "none".
 */
#include "PluginEditor.h"

#include "LinkMessages.h"
#include "LookKeys.h"
#include "LumoPannerIdentity.h"
#include "PannerStateKeys.h"
#include "PluginProcessor.h"

namespace
{
void setUpSlider (juce::Slider& slider, juce::Slider::SliderStyle style, const juce::Identifier& lookKey)
{
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 75, 20);
    slider.getProperties().set (lookKey, true);
    slider.setTextValueSuffix (juce::String::fromUTF8 ("\xc2\xb0"));
}

void setUpLabel (juce::Label& label, const juce::String& text, const juce::Font& font)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false);
}
} // namespace

SelkarAudioProcessorEditor::SelkarAudioProcessorEditor (SelkarAudioProcessor& p, juce::AudioProcessorValueTreeState& vts)
    : juce::AudioProcessorEditor (&p),
      chrome (*this, identity::LumoPanner, EditorChrome::Installation::asDefault, EditorChrome::OrderBadge::none),
      audioProcessor (p),
      valueTreeState (vts),
      pannerView (*this, false),
      overlayView (*this, true),
      overlayWindow ("PexaPanner Overlay", juce::Colours::white.withAlpha ((juce::uint8) 0), *this)
{
    // Raised for the whole setup and lowered before attemptOverlayOwnership, so the ownership
    // attempt runs with the flag down.
    audioProcessor.setEditorBeingCreated (true);

    const auto state = [this] (const juce::Identifier& id) { return audioProcessor.getStateProperty (id); };
    // All three IDs must exist in the value tree state, because the pointers are dereferenced
    // without a check.
    auto& azimuthParameter = *valueTreeState.getParameter (PannerParameterIDs::azimuth);
    auto& elevationParameter = *valueTreeState.getParameter (PannerParameterIDs::elevation);
    auto& widthParameter = *valueTreeState.getParameter (PannerParameterIDs::width);

    addAndMakeVisible (pannerView);
    // A top-down view is mode 0 and anything else is mode 1, the same test timerCallback writes
    // back.
    pannerView.setViewMode ((bool) state (PannerStateKeys::topDownView) ? 0 : 1);
    pannerView.backgroundColour = juce::Colours::black;
    pannerView.resized();
    pannerView.repaint();
    pannerView.attachToParameters (azimuthParameter, elevationParameter, widthParameter);

    addAndMakeVisible (azimuthSlider);
    azimuthAttachment = std::make_unique<ControlAttachment> (valueTreeState, PannerParameterIDs::azimuth, azimuthSlider);
    azimuthSlider.setTooltip (TRANS ("Azimuth"));
    setUpSlider (azimuthSlider, juce::Slider::LinearHorizontal, LookKeys::fromCentre);
    addAndMakeVisible (azimuthLabel);
    setUpLabel (azimuthLabel, "Azimuth", juce::Font (15.0f).withTypefaceStyle ("Bold"));

    addAndMakeVisible (elevationSlider);
    elevationAttachment = std::make_unique<ControlAttachment> (valueTreeState, PannerParameterIDs::elevation, elevationSlider);
    setUpSlider (elevationSlider, juce::Slider::LinearVertical, LookKeys::fromCentre);
    addAndMakeVisible (elevationLabel);
    setUpLabel (elevationLabel, "Elevation", chrome.lookAndFeel.boldFont);

    addAndMakeVisible (widthSlider);
    widthAttachment = std::make_unique<ControlAttachment> (valueTreeState, PannerParameterIDs::width, widthSlider);
    setUpSlider (widthSlider, juce::Slider::LinearHorizontal, LookKeys::forWidth);
    addAndMakeVisible (widthLabel);
    setUpLabel (widthLabel, "Width", chrome.lookAndFeel.boldFont);

    // Position and size come from the saved properties before the view becomes the window's
    // content; the true passed to setContentNonOwned sizes the window to fit the view.
    overlayWindow.setTopLeftPosition ((int) state (PannerStateKeys::overlayScreenPosX), (int) state (PannerStateKeys::overlayScreenPosY));
    overlayView.setSize ((int) state (PannerStateKeys::overlayWidth), (int) state (PannerStateKeys::overlayHeight));
    overlayView.setViewMode (1);
    overlayView.backgroundColour = juce::Colours::white.withAlpha ((juce::uint8) 0x1a);
    overlayView.resized();
    overlayView.repaint();
    overlayView.attachToParameters (azimuthParameter, elevationParameter, widthParameter);

    overlayWindow.setContentNonOwned (&overlayView, true);
    overlayWindow.setResizable (true, true);
    overlayWindow.setColour (juce::DocumentWindow::textColourId, juce::Colours::black);
    overlayWindow.setAlwaysOnTop (true);
    // Shown from the saved flag alone at first; tryMakeOverlayVisible at the end of the
    // constructor applies the owner rule.
    overlayWindow.show ((bool) state (PannerStateKeys::overlayOpen));

    // The logo is added first so that the transparent button lies above it and takes the clicks.
    addAndMakeVisible (overlayLogo);
    addAndMakeVisible (overlayButton);
    overlayButton.setColour (juce::TextButton::buttonColourId, juce::Colour());
    overlayButton.setColour (juce::ComboBox::outlineColourId, juce::Colour());
    overlayButton.addListener (this);
    overlayButton.onRightClick = [this] { showMarkerColourMenu(); };

    audioProcessor.withRecords ([this] (const SelkarAudioProcessor::Records& records)
    {
        const auto& overlay = records.overlayProperties;
        const std::pair<juce::Value*, const juce::Value*> mirrors[] = { { &overlayXValue, &overlay.x },
                                                                       { &overlayYValue, &overlay.y },
                                                                       { &overlayWidthValue, &overlay.width },
                                                                       { &overlayHeightValue, &overlay.height },
                                                                       { &overlayOpenValue, &overlay.open },
                                                                       { &overlayOwnerValue, &overlay.owner },
                                                                       { &numSourcesValue, &records.numSources } };
        // referTo makes each mirror share the record's value source, so a change to the record
        // reaches valueChanged here.
        for (auto [mirror, source] : mirrors)
        {
            mirror->referTo (*source);
            mirror->addListener (this);
        }
    });

    // setSize lays out the children through resized; the 33 ms timer, about 30 ticks a second,
    // drives timerCallback.
    setSize (490, 375);
    startTimer (33);

    audioProcessor.setEditorBeingCreated (false);
    audioProcessor.attemptOverlayOwnership();

    tryMakeOverlayVisible();
    updateSourcePropertiesListeners();
}

SelkarAudioProcessorEditor::~SelkarAudioProcessorEditor()
{
    auto& communication = audioProcessor.getCommunication();

    // An owner that goes away announces "none" so that another instance may take the overlay.
    const auto ownsOverlay = audioProcessor.withRecords ([&] (const SelkarAudioProcessor::Records& records)
    {
        return records.overlayProperties.owner.toString() == communication.uuid;
    });

    if (ownsOverlay)
        communication.sendToNetwork (LinkMessages::overlayOwner ("none"));

    closeMarkerColourBox();

    // A menu still open would otherwise wait for the next mouse move to notice its button is gone.
    if (markerColourMenuShown)
        juce::PopupMenu::dismissAllActiveMenus();

    stopTimer();
}

void SelkarAudioProcessorEditor::paint (juce::Graphics& g)
{
    chrome.paint (g, { topPanel, bottomPanel });
}

bool SelkarAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return chrome.keyPressed (key);
}

void SelkarAudioProcessorEditor::resized()
{
    chrome.resized();

    const auto logoStrip = chrome.lookAndFeel.logoAreaHeight;
    auto area = chrome.contentBounds();
    area.removeFromTop (10);
    area.removeFromLeft (10);
    area.removeFromRight (10);

    // The top panel is 210 pixels high inside 10-pixel margins. Its right 80 pixels, less 5 on
    // each side, hold the elevation slider above a 20-pixel label, and the rest holds the view.
    topPanel = area.removeFromTop (210);

    auto rightColumn = topPanel.withTrimmedLeft (topPanel.getWidth() - 80).reduced (5);
    elevationLabel.setBounds (rightColumn.removeFromBottom (20));
    elevationSlider.setBounds (rightColumn);

    const auto viewArea = topPanel.withTrimmedRight (80).reduced (5);
    // The view gets a height of half its width, so it can be shorter than its area and is centred
    // further down.
    pannerView.setBounds (viewArea.getX(), viewArea.getY(), viewArea.getWidth(), viewArea.getWidth() / 2);

    area.removeFromTop (5);
    bottomPanel = area.withTrimmedRight (80);

    auto controls = bottomPanel.reduced (5);
    azimuthSlider.setBounds (controls.removeFromTop (30));
    azimuthLabel.setBounds (controls.removeFromTop (20));
    widthSlider.setBounds (controls.removeFromTop (30));
    widthLabel.setBounds (controls.removeFromTop (20));

    // Centred horizontally on the azimuth slider and vertically in the view area, which needs the
    // slider bounds set just above.
    pannerView.setCentrePosition ((int) (azimuthSlider.getX() + azimuthSlider.getWidth() / 2.0f),
                                  (int) (viewArea.getY() + viewArea.getHeight() / 2.0f));

    // The button sits in the logo strip at the bottom left, 40 pixels wide and 5 pixels in from
    // the strip's top and bottom; the logo lies 4 pixels inside it.
    overlayButton.setBounds (10, getHeight() - logoStrip + 5, 40, logoStrip - 10);
    overlayLogo.setBounds (overlayButton.getBounds().reduced (4));
}

int SelkarAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // Indices 0, 1 and 2 follow the azimuth, elevation and width order; any other component gets
    // -1.
    if (&component == &azimuthSlider)
        return 0;
    if (&component == &elevationSlider)
        return 1;
    if (&component == &widthSlider)
        return 2;
    return -1;
}

void SelkarAudioProcessorEditor::timerCallback()
{
    // Polled each tick rather than listened for; mode 0 is stored as a top-down view.
    audioProcessor.setStateProperty (PannerStateKeys::topDownView, pannerView.handle.viewMode == 0);
}

void SelkarAudioProcessorEditor::valueChanged (juce::Value& value)
{
    // There are three cases: a change in the number of sources rebuilds the per-source mirrors, a
    // change to one source repaints the overlay, and anything else is an overlay record change.
    if (value.refersToSameSourceAs (numSourcesValue))
    {
        updateSourcePropertiesListeners();
        overlayView.repaint();
        return;
    }

    for (auto& sourceValue : sourceValues)
    {
        if (value.refersToSameSourceAs (sourceValue))
        {
            overlayView.repaint();
            return;
        }
    }

    // The new geometry is read from the state properties, not from the value that changed, and
    // then visibility and ownership are decided again.
    const auto state = [this] (const juce::Identifier& id) { return (int) audioProcessor.getStateProperty (id); };
    overlayWindow.setTopLeftPosition (state (PannerStateKeys::overlayScreenPosX), state (PannerStateKeys::overlayScreenPosY));
    overlayView.setSize (state (PannerStateKeys::overlayWidth), state (PannerStateKeys::overlayHeight));
    tryMakeOverlayVisible();
    audioProcessor.attemptOverlayOwnership();
}

void SelkarAudioProcessorEditor::tryMakeOverlayVisible()
{
    // The open flag and the owner are read together inside one withRecords call.
    const auto [open, owner] = audioProcessor.withRecords ([this] (const SelkarAudioProcessor::Records& records)
    {
        return std::pair { (bool) audioProcessor.getStateProperty (PannerStateKeys::overlayOpen),
                           records.overlayProperties.owner.toString() };
    });

    // Open with owner "none" shows the window, open with another instance's identifier hides it,
    // and closed always hides it.
    overlayWindow.show (open && (owner == audioProcessor.getCommunication().uuid || owner == "none"));
}

void SelkarAudioProcessorEditor::updateSourcePropertiesListeners()
{
    // Old listeners come off first so that no mirror keeps calling back after it is pointed at a
    // different record.
    for (auto& value : sourceValues)
        value.removeListener (this);

    audioProcessor.withRecords ([this] (const SelkarAudioProcessor::Records& records)
    {
        const auto& sources = records.sources;
        // Five mirrors per source, in the order of values below: the trackName of source 2 is at
        // index 2 * 5 + 3 = 13.
        sourceValues.resize ((size_t) sources.size() * 5);

        for (int j = 0; j < sources.size(); ++j)
        {
            const auto* record = sources.getUnchecked (j);
            const juce::Value* const values[] = { &record->azimuth, &record->elevation, &record->width, &record->trackName, &record->trackColour };

            for (size_t k = 0; k < 5; ++k)
            {
                auto& mirror = sourceValues[(size_t) j * 5 + k];
                mirror.referTo (*values[k]);
                mirror.addListener (this);
            }
        }
    });
}

void SelkarAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &overlayButton)
        return;

    // Flips the saved open flag, then applies the result to this window at once.
    audioProcessor.updateOverlayVisibility (! (bool) audioProcessor.getStateProperty (PannerStateKeys::overlayOpen), true);
    tryMakeOverlayVisible();
}

void SelkarAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only a colour selector is handled, and each change it broadcasts goes straight to the
    // processor.
    if (auto* selector = dynamic_cast<juce::ColourSelector*> (source))
        audioProcessor.setCustomMarkerColour (selector->getCurrentColour());
}

void SelkarAudioProcessorEditor::closeMarkerColourBox()
{
    // The box is deleted later, with the selector in it: the selector must not call back meanwhile.
    if (markerColourSelector != nullptr)
        markerColourSelector->removeChangeListener (this);
    if (markerColourBox != nullptr)
        markerColourBox->dismiss();
}

void SelkarAudioProcessorEditor::showMarkerColourMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Set Marker Colour");
    menu.addItem (2, "Reset Marker Colour");

    // Tied to the button: the menu closes with the editor, and a late answer is dropped.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&overlayButton)
                             .withTargetScreenArea (juce::Rectangle<int> (1, 1).withPosition (juce::Desktop::getMousePosition()));

    // Cleared when the menu answers; the destructor uses it to dismiss a menu that is still open.
    markerColourMenuShown = true;
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<SelkarAudioProcessorEditor> (this)] (int result)
    {
        if (safeThis == nullptr)
            return;

        safeThis->markerColourMenuShown = false;
        safeThis->handleMarkerColourMenuResult (result);
    });
}

void SelkarAudioProcessorEditor::handleMarkerColourMenuResult (int itemId)
{
    // A dismissed menu answers 0, which matches neither branch and does nothing.
    if (itemId == 1)
    {
        // Only one box at a time: an open one is detached and dismissed first.
        closeMarkerColourBox();

        auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                                                    | juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace,
                                                                4, 7);
        selector->setName ("Marker Colour");
        selector->setColour (juce::ColourSelector::backgroundColourId, customGrey);
        selector->setSize (300, 400);
        // Starts from the current marker colour made opaque, without a notification, so opening
        // the box does not set a custom colour.
        selector->setCurrentColour (audioProcessor.getMarkerColour().withAlpha (1.0f), juce::dontSendNotification);
        selector->addChangeListener (this);

        // The box takes ownership of the selector; the raw pointer is kept so that
        // closeMarkerColourBox can detach it.
        markerColourSelector = selector.get();
        markerColourBox = &juce::CallOutBox::launchAsynchronously (std::move (selector), overlayButton.getScreenBounds(), nullptr);
    }
    else if (itemId == 2)
    {
        audioProcessor.resetMarkerColour();
    }
}
