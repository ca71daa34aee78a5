#include "TypedNumber.h"

#include <cmath>

std::optional<double> readTypedNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const auto start = p;

    if (*p == '-' || *p == '+')
        ++p;

    int digits = 0;
    for (; p.isDigit(); ++p)
        ++digits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++digits;
    if (digits == 0)
        return std::nullopt;

    if (*p == 'e' || *p == 'E')
    {
        auto exponent = p + 1;
        if (*exponent == '-' || *exponent == '+')
            ++exponent;
        if (exponent.isDigit())
            for (p = exponent; p.isDigit(); ++p) {}
    }

    // Only the checked characters reach the framework's reader, which would
    // also take "nan" and "inf".
    const auto value = juce::String (start, p).getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}
