#pragma once

#include <juce_core/juce_core.h>

// A UDP port number typed by the user or stored in a state: read like C's atoi
// (leading white space, a sign, then digits up to the first other character;
// no digits gives 0), but without overflow: anything beyond the port range
// stays beyond it.
inline int readPortNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    for (; p.isDigit(); ++p)
        value = juce::jmin ((juce::int64) 1000000, value * 10 + (*p - '0'));

    return (int) (negative ? -value : value);
}

inline bool isValidPortNumber (int port)
{
    return port >= 1 && port <= 65535;
}
