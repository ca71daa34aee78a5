#include "TypedNumber.h"

#include <cmath>

namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }

// The length of the number that text starts with, 0 when none starts there.
// An exponent without digits is not part of it.
size_t lengthOfNumber (std::string_view text)
{
    size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;

    for (; i < text.size() && isDigit (text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit (text[i]); ++i)
            ++digits;
    if (digits == 0)
        return 0;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        auto exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+'))
            ++exponent;
        if (exponent < text.size() && isDigit (text[exponent]))
            for (i = exponent; i < text.size() && isDigit (text[i]); ++i) {}
    }
    return i;
}

// Only checked characters reach the framework's reader, which ignores the
// locale but would also take "nan" and "inf".
std::optional<double> finiteValue (std::string_view number)
{
    if (number.empty())
        return std::nullopt;

    const auto value = juce::String (number.data(), number.size()).getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

std::optional<double> readTypedNumber (const juce::String& text)
{
    const std::string_view rest (text.getCharPointer().findEndOfWhitespace().getAddress());
    return finiteValue (rest.substr (0, lengthOfNumber (rest)));
}

std::optional<double> readWholeNumber (std::string_view utf8)
{
    if (lengthOfNumber (utf8) != utf8.size())
        return std::nullopt;
    return finiteValue (utf8);
}
