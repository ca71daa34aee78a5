/*
 * Checks a slider that runs from its maximum at the start of its length to its minimum at the end,
 * and that reads typed angles. Text beginning with a finite number, after blanks and signs, is
 * wrapped into the range. Other text keeps the present value.
 */
#include <Slider_reverse.h>

#include <gtest/gtest.h>

namespace
{
const juce::String degree (juce::CharPointer_UTF8 ("\xc2\xb0"));

// Text that names no number keeps the value the slider has (30 here).
TEST (Slider_reverse, TypedAnglesAreReadAndWrapped)
{
    Slider_reverse slider;
    slider.setRange (-180.0, 180.0);
    slider.setTextValueSuffix (degree);
    slider.setValue (30.0);

    // Values wrap by whole turns of 360 into -180 up to but not including 180. 190 gives -170, 900
    // less three turns gives -180, and 1e3 less three turns gives -80.
    const struct { juce::String text; double expected; } table[] = {
        { "45", 45 }, { "+45" + degree, 45 }, { "   45", 45 }, { "  + 45" + degree, 45 }, { "++ 45", 45 },
        { "190", -170 }, { "180", -180 }, { "-180", -180 }, { "-190", 170 }, { "-540", -180 }, { "900", -180 },
        { "12.5" + degree, 12.5 }, { "1e3", -80 }, { "0", 0 }, { "abc", 30 }, { "", 30 }, { degree, 30 },
        { "nan", 30 }, { "-nan" + degree, 30 }, { "inf", 30 }, { "-inf", 30 }, { "1e999", 30 },
    };
    for (const auto& row : table)
        EXPECT_DOUBLE_EQ (slider.getValueFromText (row.text), row.expected) << row.text;
}

TEST (Slider_reverse, NumbersTooLongForADoubleKeepTheValue)
{
    Slider_reverse slider;
    slider.setRange (-180.0, 180.0);
    slider.setValue (30.0);

    const auto huge = juce::String::repeatedString ("9", 400);
    // 400 nines overflow a double, so like inf they leave the value at 30.
    for (const auto& text : { huge, "-" + huge, huge + ".5" })
    {
        const double v = slider.getValueFromText (text);
        EXPECT_DOUBLE_EQ (v, 30.0) << text.length();
    }

    // Large but finite numbers still wrap.
    const double v = slider.getValueFromText ("1" + juce::String::repeatedString ("0", 300));
    EXPECT_TRUE (v >= -180.0 && v < 180.0);
}

TEST (Slider_reverse, DirectionIsMirrored)
{
    Slider_reverse slider;
    slider.setRange (-180.0, 180.0);

    // A proportion p gives 180 - 360p, so 0.25 maps to 90. Each row must also read back the other
    // way.
    const struct { double proportion, value; } table[] = { { 0.0, 180.0 }, { 0.5, 0.0 }, { 1.0, -180.0 }, { 0.25, 90.0 } };
    for (const auto& row : table)
    {
        EXPECT_NEAR (slider.proportionOfLengthToValue (row.proportion), row.value, 1e-9) << row.proportion;
        EXPECT_NEAR (slider.valueToProportionOfLength (row.value), row.proportion, 1e-9) << row.value;
    }

    // The skew applies to the mirrored proportion.
    juce::Slider plain;
    slider.setRange (0.0, 100.0);
    slider.setSkewFactor (0.5);
    plain.setRange (0.0, 100.0);
    plain.setSkewFactor (0.5);
    for (double p : { 0.1, 0.3, 0.7 })
        EXPECT_NEAR (slider.proportionOfLengthToValue (p), plain.proportionOfLengthToValue (1.0 - p), 1e-9);
}
} // namespace
