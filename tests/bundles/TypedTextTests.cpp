#include "SuiteBundles.h"

#include <gtest/gtest.h>

#include <cmath>

using lumo::test::Vst3TestHost;

// A host may hand any text to a parameter (VST3's getParamValueByString):
// every parameter of every bundle answers with a normalised value that is
// finite and in range, and answers text that names no value (no finite
// number, no choice) with the value it has, so that setting it changes
// nothing. Before, "nan" came back as NaN from every continuous parameter,
// and "abc" or "" set every choice to its first entry and every switch off.
TEST (SuiteBundles, ParametersReadHostTextAsFiniteValues)
{
    const char* const noNumber[] { "nan", "-nan", "NaN dB", "inf", "-inf", "", "  ", "abc", "1e999" };
    const char* const numbers[] { " 12 dB ", "-1e9", "1e9", "0" };

    for (const auto& bundle : lumo::test::suiteBundles())
    {
        SCOPED_TRACE (bundle.name);
        auto instance = Vst3TestHost::loadOrFail (bundle.file());
        ASSERT_NE (instance, nullptr);

        for (auto* parameter : instance->getParameters())
        {
            const auto name = parameter->getName (256);
            // The wrapper's own bypass switch stays as the framework makes it.
            const auto keepsItsValue = name != "Bypass";
            // Away from the default, so that a reader falling back to it is
            // seen, and a choice on its last entry, away from the first; set by
            // its text, so that the host holds the snapped value.
            if (parameter->isDiscrete())
            {
                parameter->setValueNotifyingHost (1.0f);
            }
            else
            {
                const auto away = parameter->getDefaultValue() < 0.5f ? 0.8f : 0.2f;
                parameter->setValueNotifyingHost (parameter->getValueForText (parameter->getText (away, 100)));
            }
            const auto present = parameter->getValue();

            for (const auto* text : noNumber)
            {
                const auto value = parameter->getValueForText (text);
                ASSERT_TRUE (std::isfinite (value)) << name << ": \"" << text << "\"";
                EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << name << ": \"" << text << "\" gives " << value;
                if (keepsItsValue)
                {
                    EXPECT_NEAR (value, present, 1e-3f) << name << ": \"" << text << "\"";
                }
            }
            for (const auto* text : numbers)
            {
                const auto value = parameter->getValueForText (text);
                EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << name << ": \"" << text << "\" gives " << value;
            }
        }
    }
}
