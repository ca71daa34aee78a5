#pragma once

#include <juce_core/juce_core.h>

// What a bundle calls itself, given once to lumo_add_plugin in its folder's
// CMakeLists.txt. The build writes one header per bundle, "<Bundle>Identity.h",
// holding identity::<Bundle>, so that the processor, the editor and the bundle
// all read the same name and version:
//
//     #include "LumoGateIdentity.h"
//     const juce::String getName() const override { return identity::LumoGate.productName; }
struct PluginIdentity
{
    const char* productName;
    const char* version;

    // The root type of the state block: the product name followed by "Params".
    juce::Identifier stateType() const { return juce::String (productName) + "Params"; }
};
