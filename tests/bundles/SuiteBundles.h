/*
 * Gives each suite row its JUCE file and the identity the test host compares, splitting
 * subcategories on '|'.
 */
#pragma once

#include "SuiteBundleRows.h"
#include "Vst3TestHost.h"

namespace lumo::test
{
inline juce::File SuiteBundle::file() const { return bundleFile (path); }

inline BundleIdentity SuiteBundle::identity() const
{
    return { name, version, inputChannels, outputChannels, juce::StringArray::fromTokens (subcategories, "|", {}) };
}
} // namespace lumo::test
