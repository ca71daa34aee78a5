#include "EditorRows.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

namespace
{
// The editor painted as the plug-in window shows it at a display scale: into
// every device pixel its bounds touch, over a colour no editor draws (the
// window itself fills black behind an editor it scales).
juce::Image paintedAt (juce::Component& editor, float scale)
{
    const auto device = (editor.getLocalBounds().toFloat() * scale).getSmallestIntegerContainer();
    juce::Image image (juce::Image::ARGB, device.getWidth(), device.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::magenta);
    g.addTransform (juce::AffineTransform::scale (scale));
    editor.paintEntireComponent (g, false);
    return image;
}

class EditorAtScale : public lumo::test::EveryEditorTest
{
};
} // namespace

// An opaque editor answers for every device pixel its bounds touch: at a
// scale where its size is no whole number of pixels, the last row or column
// is only partly inside, and whatever it leaves there shows through.
TEST_P (EditorAtScale, PaintsEveryDevicePixel)
{
    auto& editor = *open->editor;
    EXPECT_TRUE (editor.isOpaque());

    for (const auto scale : { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f })
    {
        const auto image = paintedAt (editor, scale);
        const auto all = image.getBounds();
        const auto unpainted = [&image] (juce::Rectangle<int> area) { return lumo::test::countNear (image, area, juce::Colours::magenta, 0); };
        EXPECT_EQ (unpainted (all), 0) << "at " << scale << ", " << all.getWidth() << " x " << all.getHeight()
                                       << ": last column " << unpainted (all.withLeft (all.getRight() - 1))
                                       << ", last row " << unpainted (all.withTop (all.getBottom() - 1));
    }
}

INSTANTIATE_TEST_SUITE_P (EveryEditor, EditorAtScale, ::testing::ValuesIn (lumo::test::editorRows), lumo::test::editorRowName);
