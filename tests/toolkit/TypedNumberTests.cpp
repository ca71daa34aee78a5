/*
 * Pins down two number readers by table. readTypedNumber takes the finite number at the start of
 * typed text, after blanks, and ignores what follows. readWholeNumber accepts stored text only
 * when all of it is one finite number. Both return an empty optional when there is none.
 */
#include "TypedNumber.h"

#include <gtest/gtest.h>

#include <optional>

// The number typed text begins with, or none: the edges of what reads as one.
TEST (TypedNumber, ReadsTheFiniteNumberTextBeginsWith)
{
    const std::optional<double> none;
    // An exponent without digits is left off, so "2e+ms" reads 2. A comma ends the number, so
    // "12,5" reads 12. A sign must touch its digits, and 1e309 overflows and gives none.
    const struct
    {
        const char* text;
        std::optional<double> number;
    } table[] {
        { "42", 42.0 },        { "\t -3.25 dB", -3.25 }, { "+7", 7.0 },       { ".5", 0.5 },       { "5.", 5.0 },
        { "1e3", 1000.0 },     { "1E-2x", 0.01 },        { "2e", 2.0 },       { "2e+ms", 2.0 },    { "12,5", 12.0 },
        { "0x10", 0.0 },       { "1e308", 1e308 },       { "", none },        { "  ", none },      { ".", none },
        { "-", none },         { "- 5", none },          { "+-5", none },     { "e5", none },      { "nan", none },
        { "-NaN", none },      { "inf", none },          { "-infinity", none }, { "1e309", none }, { "abc 5", none },
    };
    for (const auto& row : table)
        EXPECT_EQ (readTypedNumber (row.text), row.number) << '"' << row.text << '"';
}

// Stored text is one number or none: nothing around it, not even blanks.
TEST (TypedNumber, ReadsStoredTextOnlyWhenWhollyAFiniteNumber)
{
    const std::optional<double> none;
    // Underflow is kept as 0, as "1e-400" shows, while overflow gives none.
    const struct
    {
        const char* text;
        std::optional<double> number;
    } table[] {
        { "42", 42.0 },    { "-90.25", -90.25 }, { "+.5", 0.5 },  { "5.", 5.0 },     { "1.5e-3", 0.0015 }, { "2E+2", 200.0 },
        { "1e-400", 0.0 }, { "", none },         { " 1", none },  { "1 ", none },    { "12,5", none },     { "1e", none },
        { "1e+", none },   { "0x10", none },     { "nan", none }, { "-inf", none },  { "1e999", none },    { "5 dB", none },
        { ".", none },     { "-", none },        { "1.2.3", none },
    };
    for (const auto& row : table)
        EXPECT_EQ (readWholeNumber (row.text), row.number) << '"' << row.text << '"';
}
