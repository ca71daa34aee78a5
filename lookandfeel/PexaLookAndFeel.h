#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The one look-and-feel of every editor in the suite: the palette's colour
// table, the embedded display typefaces, the twelve drawing overrides and the
// logo strip along an editor's bottom edge.
//
// Install it in one of two ways, and in both detach it in the editor's
// destructor with setLookAndFeel (nullptr) before the members go:
//   A: setLookAndFeel (&lookAndFeel) on the editor (and on children as needed);
//   B: juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel).
class PexaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PexaLookAndFeel();
    ~PexaLookAndFeel() override;

    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;
    juce::Typeface::Ptr textTypeface; // the same object as regularTypeface
    juce::Font logoFont { 14.0f };
    juce::Font boldFont { 15.0f, juce::Font::bold };
    int logoAreaHeight = 40;
    juce::DropShadow panelShadow;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton (juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    void createTabButtonShape (juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape (juce::TabBarButton&, juce::Graphics&, const juce::Path&,
                             bool isMouseOver, bool isMouseDown) override;

    // The texts of the logo strip: "Tavrin", the product name and the version,
    // justified to the bottom of 'area' (normally the editor's bounds). The
    // version comes from setVersionText.
    void drawLogoArea (juce::Graphics&, juce::Rectangle<int> area, juce::String productName, bool isBeta);

    // The plug-in's own version, shown by drawLogoArea: the one its bundle
    // was given (EditorChrome passes it on), e.g.
    //     lookAndFeel.setVersionText (identity::LumoMonitor.version);
    void setVersionText (const juce::String& version) { versionText = version; }
    const juce::String& getVersionText() const noexcept { return versionText; }

    // The embedded logo: 40 x 40 and 512 x 512 pixels.
    static juce::Image logoImage();
    static juce::Image largeLogoImage();

    // What the editors give their OrderDisplay: the 40 px logo faded to 80 %
    // alpha, and the bold typeface at height 25.
    static juce::Image orderBadgeImage();
    juce::Font orderBadgeFont() const;

private:
    juce::String versionText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PexaLookAndFeel)
};
