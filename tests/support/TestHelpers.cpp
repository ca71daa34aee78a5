/*
 * Implements the shared helpers for in-process plug-in tests. They read and write parameters by ID
 * in plain units, and pump or probe the message loop through the VST3 test host. They also drive
 * slider value boxes and build synthetic mouse events, provide a temporary HOME and system data
 * files, and count heap allocations across processBlock calls. Parameter look-up is a linear scan
 * that matches only ranged parameters, so each value is converted with that parameter's own range.
 */
#include "TestHelpers.h"

#include "AllocationCounter.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace lumo::test
{
namespace
{
juce::RangedAudioParameter* findByID (juce::AudioProcessor& processor, const juce::String& parameterID)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == parameterID)
                return ranged;
    return nullptr;
}
} // namespace

void setParameter (juce::AudioProcessor& processor, const juce::String& parameterID, float plainValue)
{
    auto* parameter = findByID (processor, parameterID);
    // On failure, ASSERT_NE returns from this void function, so a missing ID never reaches the
    // dereference below.
    ASSERT_NE (parameter, nullptr) << "no parameter " << parameterID;
    // The plain value is mapped onto the normalised range the host sees. For a linear 0..10 range,
    // 2.5 becomes 0.25.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float getParameter (juce::AudioProcessor& processor, const juce::String& parameterID)
{
    auto* parameter = findByID (processor, parameterID);
    // This function returns a value, which gtest's ASSERT macros cannot be used in, so EXPECT_NE
    // only records the failure and the function falls back to 0.
    EXPECT_NE (parameter, nullptr) << "no parameter " << parameterID;
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    return Vst3TestHost::pumpUntil (condition, timeoutMilliseconds);
}

bool typeIntoValueBox (juce::Slider& slider, const juce::String& text)
{
    if (slider.getTextBoxPosition() == juce::Slider::NoTextBox || ! slider.isTextBoxEditable())
        return false;

    // showTextBox opens the label's editor, and the loop then finds the label that currently holds
    // one.
    slider.showTextBox();
    for (auto* child : slider.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child); box != nullptr && box->getCurrentTextEditor() != nullptr)
        {
            box->getCurrentTextEditor()->setText (text, false);
            box->hideEditor (false); // what Return does: keep the typed text and tell the slider
            return true;
        }
    }
    return false;
}

std::vector<juce::Slider*> slidersWithValueBoxes (juce::Component& root)
{
    std::vector<juce::Slider*> found;
    const std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (&c))
        {
            if (slider->getTextBoxPosition() != juce::Slider::NoTextBox && slider->isTextBoxEditable()
                && std::find (found.begin(), found.end(), slider) == found.end())
                found.push_back (slider);
            // A slider's own children, such as its label, are not searched further.
            return;
        }
        // Tab pages are also reached through the TabbedComponent, so pages outside the component
        // tree right now are searched as well. The duplicate check above keeps a page reached both
        // ways from listing a slider twice.
        if (auto* tabs = dynamic_cast<juce::TabbedComponent*> (&c))
            for (int i = 0; i < tabs->getNumTabs(); ++i)
                if (auto* page = tabs->getTabContentComponent (i))
                    visit (*page);
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return found;
}

bool messageLoopAnswers (int timeoutMilliseconds)
{
    // Both lambdas share ownership of the flag, so the posted callback stays valid even if it runs
    // after a time-out has returned.
    const auto answered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([answered] { answered->store (true); });
    return pumpUntil ([answered] { return answered->load(); }, timeoutMilliseconds);
}

bool hasDisplay()
{
    // Only checks that DISPLAY is set and non-empty, not that a connection can be opened.
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

juce::File systemDataFile (const juce::String& absolutePath, const juce::String& debianPackage)
{
    const juce::File file (absolutePath);
    // ADD_FAILURE marks the test failed but lets it continue, and the file is returned either way.
    if (! file.existsAsFile())
        ADD_FAILURE() << absolutePath << " is missing: it comes with Debian's " << debianPackage
                      << " package (scripts/setup.sh deps installs it)";
    return file;
}

juce::File kemarSofaFile()
{
    return systemDataFile ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa", "libmysofa1");
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                             std::optional<juce::Point<float>> downPosition, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downPosition.value_or (position);
    // Pressure, orientation, rotation and tilts are zero, and both times are now. The event counts
    // as dragged exactly when a down position different from position was given.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, down, now, clicks, position != down);
}

ScopedTemporaryHome::ScopedTemporaryHome()
    : home (juce::File::createTempFile ("home"))
{
    // Whether HOME existed is kept, so the destructor can unset it instead of setting it to an
    // empty string.
    if (const char* h = std::getenv ("HOME"))
    {
        previous = h;
        hadPrevious = true;
    }
    EXPECT_TRUE (home.createDirectory().wasOk()) << home.getFullPathName();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    if (hadPrevious)
        ::setenv ("HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("HOME");
    home.deleteRecursively();
}

std::size_t allocationsAfterFirstBlock (juce::AudioProcessor& processor,
                                        juce::AudioBuffer<float>& buffer,
                                        int numBlocks,
                                        const std::function<void (juce::AudioBuffer<float>&, int)>& fill)
{
    juce::MidiBuffer midi;
    std::size_t total = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        if (fill)
            fill (buffer, block);

        // The counter is created after fill, so only processBlock's allocations are counted. Block
        // 0 runs but is left out of the total, so with four blocks the result sums blocks 1 to 3.
        ScopedAllocationCount counter;
        processor.processBlock (buffer, midi);
        if (block > 0)
            total += counter.count();
    }
    return total;
}

} // namespace lumo::test
