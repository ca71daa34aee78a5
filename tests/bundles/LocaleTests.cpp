// The suite in a process whose C library writes numbers with a decimal comma,
// as hosts built on Qt or GTK run it for a German user: both call
// setlocale (LC_ALL, "") when they start. Every test here runs in that locale,
// set before the first bundle loads; without it installed the tests fail
// (scripts/setup.sh deps generates it).
#include "PluginState.h"
#include "RenderHelpers.h"
#include "SuiteBundles.h"
#include "TestHelpers.h"
#include "TypedNumber.h"
#include "equaliser/PluginProcessor.h"
#include "panner/LinkMessages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

using lumo::test::Vst3TestHost;

namespace
{
constexpr const char* decimalCommaLocale = "de_DE.UTF-8";

class DecimalCommaProcess : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        std::setlocale (LC_ALL, decimalCommaLocale);
        // The panners' overlay is shared by every panner on the machine: in a
        // network of their own, no other test's panner moves it.
        inPrivateNetwork = lumo::test::enterPrivateNetwork();
    }

protected:
    void SetUp() override
    {
        ASSERT_EQ (juce::String (std::localeconv()->decimal_point), ",")
            << decimalCommaLocale << " cannot be set: scripts/setup.sh deps installs and generates it";
        ASSERT_EQ (std::strtod ("0.5", nullptr), 0.0) << "the C library still reads a decimal point";
    }

    static inline bool inPrivateNetwork = false;
};

// What each bundle saves beside its parameters, changed from what a new
// instance saves. The panner's overlay stays closed (open, it is a window)
// and "isFirstLoad" is the panner's own record of having been restored.
const std::map<juce::String, std::map<juce::String, juce::String>>& propertyEdits()
{
    static const std::map<juce::String, std::map<juce::String, juce::String>> edits {
        { "LumoPanner",
          { { "topDownView", "1" }, { "hasCustomColour", "1" }, { "customOverlayColour", "ff12ab34" },
            { "overlayScreenPosX", "321" }, { "overlayScreenPosY", "123" }, { "overlayWidth", "640" }, { "overlayHeight", "320" } } },
        { "LumoMonitor", { { "defaultHRTF", "0" }, { "customHRTFPath", "/nowhere/Check Set.sofa" }, { "currentHRTF", "Check Set" } } },
        { "LumoRotate", { { "oscPortNumber", "9123" } } },
        { "LumoCompressor", { { "visualiserRange", "24.0" } } },
        { "LumoGate", { { "visualiserRange", "30.0" } } },
    };
    return edits;
}
const juce::StringArray propertiesLeftAlone { "overlayOpen", "isFirstLoad" };

juce::NamedValueSet savedProperties (juce::AudioProcessor& instance)
{
    juce::NamedValueSet properties;
    lumo::test::editPluginState (Vst3TestHost::saveState (instance), [&] (juce::XmlElement& xml) {
        for (int i = 0; i < xml.getNumAttributes(); ++i)
            properties.set (xml.getAttributeName (i), xml.getAttributeValue (i));
    });
    return properties;
}

// A value of its own for every parameter the plug-in saves: the next step for
// a discrete one, a value away from the default for a continuous one, set by
// its text so that the host holds the value on the parameter's steps.
void moveEveryParameter (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : instance.getParameters())
    {
        if (parameter == instance.getBypassParameter())
            continue;
        const auto defaultValue = parameter->getDefaultValue();
        if (parameter->isDiscrete())
        {
            const auto last = parameter->getNumSteps() - 1;
            const auto step = (juce::roundToInt (defaultValue * (float) last) + 1) % (last + 1);
            parameter->setValueNotifyingHost ((float) step / (float) last);
        }
        else
        {
            const auto away = defaultValue < 0.5f ? 0.8f : 0.2f;
            parameter->setValueNotifyingHost (parameter->getValueForText (parameter->getText (away, 100)));
        }
    }
}
} // namespace

// Every parameter moved and every saved property changed, saved and restored
// into a new instance: all of it comes back. Before, the state's check read
// the stored numbers with the C library, which stops at the "." here, and
// threw every value away: every parameter went back to its default.
TEST_F (DecimalCommaProcess, EveryBundleKeepsEverySettingThroughSaveAndRestore)
{
    for (const auto& bundle : lumo::test::suiteBundles())
    {
        SCOPED_TRACE (bundle.name);
        auto instance = Vst3TestHost::loadPreparedOrFail (bundle.file());
        auto restored = Vst3TestHost::loadPreparedOrFail (bundle.file());
        ASSERT_TRUE (instance != nullptr && restored != nullptr);

        moveEveryParameter (*instance);
        auto edits = propertyEdits().count (bundle.name) > 0 ? propertyEdits().at (bundle.name)
                                                              : std::map<juce::String, juce::String>();
        for (const auto& saved : savedProperties (*instance))
            EXPECT_TRUE (edits.count (saved.name.toString()) > 0 || propertiesLeftAlone.contains (saved.name.toString()))
                << "the test changes no saved property " << saved.name.toString();
        if (! inPrivateNetwork)
            for (const auto* shared : { "overlayScreenPosX", "overlayScreenPosY", "overlayWidth", "overlayHeight" })
                edits.erase (shared);

        Vst3TestHost::restoreState (*restored, lumo::test::editPluginState (Vst3TestHost::saveState (*instance), [&] (juce::XmlElement& xml) {
                                        for (const auto& [name, value] : edits)
                                            xml.setAttribute (name, value);
                                    }));

        juce::StringArray lost;
        int moved = 0;
        for (auto* parameter : instance->getParameters())
        {
            if (parameter == instance->getBypassParameter())
                continue;
            ++moved;
            EXPECT_NE (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (100) << " was not moved";
            const auto* copy = Vst3TestHost::findParameter (*restored, parameter->getName (100));
            if (copy == nullptr || std::abs (copy->getValue() - parameter->getValue()) > 1e-6f)
                lost.add (parameter->getName (100));
        }
        EXPECT_TRUE (lost.isEmpty()) << moved - lost.size() << " of " << moved << " moved parameters restored; lost: "
                                     << lost.joinIntoString (", ");

        const auto properties = savedProperties (*restored);
        for (const auto& [name, value] : edits)
            EXPECT_EQ (properties[juce::Identifier (name)].toString(), value) << name;

        instance->releaseResources();
        restored->releaseResources();
    }
}

// Text a host hands to any parameter of any bundle, in the form the bundle
// shows it, reads back as the same value; so do numbers typed for a choice.
// Before, "2.0" typed for a choice read as its first entry here.
TEST_F (DecimalCommaProcess, HostTextReadsThePointAsTheDecimalPoint)
{
    const struct
    {
        const char* bundle;
        const char* parameter;
        const char* typed;
        int step;
    } typedChoices[] {
        { "LumoMonitor", "Conversion Method", "2.0", 2 },
        { "LumoEqualizer", "EQ1 type", "4.4", 4 },
        { "LumoDelay", "Delay 1 sync factor", "1.3e1", 13 },
    };

    for (const auto& bundle : lumo::test::suiteBundles())
    {
        SCOPED_TRACE (bundle.name);
        auto instance = Vst3TestHost::loadOrFail (bundle.file());
        ASSERT_NE (instance, nullptr);

        for (auto* parameter : instance->getParameters())
            for (const auto value : { 0.0f, 0.37f, 1.0f })
            {
                const auto shown = parameter->getText (value, 100);
                EXPECT_EQ (parameter->getText (parameter->getValueForText (shown), 100), shown) << parameter->getName (100);
            }

        for (const auto& choice : typedChoices)
            if (juce::String (choice.bundle) == bundle.name)
            {
                auto* parameter = Vst3TestHost::findParameter (*instance, choice.parameter);
                ASSERT_NE (parameter, nullptr) << choice.parameter;
                EXPECT_EQ (juce::roundToInt (parameter->getValueForText (choice.typed) * (float) (parameter->getNumSteps() - 1)),
                           choice.step)
                    << choice.parameter << ": \"" << choice.typed << "\"";
            }
    }
}

// The shared readers, the state's stored properties and the panner's link
// frames read "." as the point and take no comma for one; the frames are
// written with the point.
TEST_F (DecimalCommaProcess, StoredAndTypedNumbersReadThePoint)
{
    const std::optional<double> none;
    EXPECT_EQ (readWholeNumber ("-90.25"), -90.25);
    EXPECT_EQ (readWholeNumber ("1.5e-3"), 0.0015);
    EXPECT_EQ (readWholeNumber ("0,5"), none);
    EXPECT_EQ (readTypedNumber (" 12.5 dB"), 12.5);
    EXPECT_EQ (readTypedNumber ("12,5 dB"), 12.0);

    juce::ValueTree tree ("STATE");
    tree.setProperty ("range", "24.5", nullptr);
    EXPECT_EQ (PluginState::readNumber (tree, "range", 0.0, 30.0, 12.0), 24.5);

    const juce::String sender ("0123456789abcdef0123456789abcdef"), source ("fedcba9876543210fedcba9876543210");
    const auto text = LinkMessages::sourceProperties (sender, source, -12.5, 30.25, 90.5, "Lead", "ff336699");
    EXPECT_EQ (text, "SourceProperties " + sender + " " + source + " -12.5 30.25 90.5 TrackName Lead TrackColour ff336699");
    const auto frame = LinkMessages::parse (text);
    ASSERT_TRUE (frame.has_value());
    EXPECT_EQ (frame->azimuth, -12.5f);
    EXPECT_EQ (frame->elevation, 30.25f);
    EXPECT_EQ (frame->width, 90.5f);
}

// The equaliser's graph labels its gains the same whatever the locale.
TEST_F (DecimalCommaProcess, TheEqualiserDrawsTheSameAsInTheCLocale)
{
    const auto picture = []
    {
        GandryAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        lumo::test::pumpUntil ([] { return false; }, 100);
        auto image = lumo::test::snapshot (*editor);
        processor.editorBeingDeleted (editor.get());
        return image;
    };

    const auto here = picture();
    std::setlocale (LC_ALL, "C");
    const auto inC = picture();
    std::setlocale (LC_ALL, decimalCommaLocale);
    EXPECT_TRUE (lumo::test::sameImages (here, inC));
}
