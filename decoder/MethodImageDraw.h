#pragma once

#include "DecodingMethod.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The pictogram of the decoding method: two cardioids for the stereo pair, a
// loudspeaker pair's listening angle for UHJ (with "IIR" or "FIR"), and
// headphones for binaural. The editor's timer sets the method.
class MethodImageDraw : public juce::Component
{
public:
    MethodImageDraw() = default;
    ~MethodImageDraw() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    std::optional<DecodingMethod> method; // none: nothing is drawn

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MethodImageDraw)
};
