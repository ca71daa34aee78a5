#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Sets the ranged parameter with this ID to a value in its plain units, as a
// host's automation does.
inline void setPlain (juce::AudioProcessor& processor, const juce::String& id, float plain)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plain));
}
