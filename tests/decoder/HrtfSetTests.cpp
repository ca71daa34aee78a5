#include "DecoderTestSupport.h"
#include "decoder/DecoderStateKeys.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace decodertest;

namespace
{
// Four short filters whose samples tell the channels apart.
std::vector<std::vector<float>> distinctFilters (int channels, int length = 16, float scale = 1.0f)
{
    std::vector<std::vector<float>> filters ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    for (int c = 0; c < channels; ++c)
    {
        filters[(size_t) c][0] = scale * 0.1f * (float) (c + 1);
        filters[(size_t) c][3] = -scale * 0.05f * (float) (c + 1);
    }
    return filters;
}

juce::File userFile (const juce::String& set, int rate)
{
    return HrtfSets::userFilterFile (set, 1, rate);
}

void expectResponse (const juce::AudioBuffer<float>& out, const std::vector<float>& filter, float rightSign, const char* what)
{
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto expected = i < (int) filter.size() ? filter[(size_t) i] : 0.0f;
        ASSERT_NEAR (out.getSample (0, i), expected, 1e-6f) << what << " left, sample " << i;
        ASSERT_NEAR (out.getSample (1, i), rightSign * expected, 1e-6f) << what << " right, sample " << i;
    }
}

bool matches (const juce::AudioBuffer<float>& out, const std::vector<float>& filter)
{
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i) - (i < (int) filter.size() ? filter[(size_t) i] : 0.0f)) > 1e-6f)
            return false;
    return true;
}

bool silent (const juce::AudioBuffer<float>& out)
{
    return out.getMagnitude (0, 0, out.getNumSamples()) == 0.0f && out.getMagnitude (1, 0, out.getNumSamples()) == 0.0f;
}

void prepareWithSet (MorvaneAudioProcessor& processor, const juce::String& set, double rate)
{
    processor.parameters.state.setProperty (DecoderStateKeys::currentHRTF, set, nullptr);
    processor.prepareToPlay (rate, 256);
}
} // namespace

TEST (HrtfSets, BuiltInSetAt48kHz)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processor.hrtfAvailable.load());

    // Samples 14 to 19 of the package's first-order filters, in 16-bit steps.
    const int expected[4][6] = { { -995, 497, 3508, 311, -2743, -748 },
                                 { -1006, 497, 3493, 293, -2754, -765 },
                                 { 26, -434, -816, 2023, 2580, -4564 },
                                 { 65, 135, -395, -421, 1903, 676 } };
    for (int ch = 0; ch < 4; ++ch)
    {
        const auto out = process (processor, impulseOn (ch, 512), 256);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR (out.getSample (0, 14 + i), (float) expected[ch][i] / 32768.0f, 1e-6f) << ch << " " << i;
        // The right ear is the mirror image: only Y changes sign.
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (out.getSample (1, i), ch == 1 ? -out.getSample (0, i) : out.getSample (0, i)) << ch << " " << i;
        EXPECT_LT (out.getMagnitude (0, 256, 256), 1e-6f) << "256-tap filters";
    }
}

TEST (HrtfSets, BuiltInSetCoversTheSupportedRatesAtOrderOneOnly)
{
    const auto reference = HrtfSets::readBuiltInFilters (48000, 1, 4);
    ASSERT_TRUE (reference.has_value());
    ASSERT_EQ (reference->getNumChannels(), 4);
    ASSERT_EQ (reference->getNumSamples(), 256);

    for (auto rate : HrtfSets::supportedRates)
    {
        const auto filters = HrtfSets::readBuiltInFilters (rate, 1, 4);
        ASSERT_TRUE (filters.has_value()) << rate;
        EXPECT_EQ (filters->getNumChannels(), 4);
        EXPECT_EQ (filters->getNumSamples(), (int) std::ceil (256.0 * rate / 48000.0)) << "the whole response is kept";
        for (int c = 0; c < 4; ++c)
        {
            // Resampled filters keep their gain at low frequencies.
            double sum = 0.0, referenceSum = 0.0;
            for (int i = 0; i < filters->getNumSamples(); ++i)
                sum += filters->getSample (c, i);
            for (int i = 0; i < 256; ++i)
                referenceSum += reference->getSample (c, i);
            EXPECT_NEAR (sum, referenceSum, 0.02 * std::abs (referenceSum) + 1e-3) << rate << " channel " << c;
        }
    }

    // No data for other orders or rates: nothing is made up.
    EXPECT_FALSE (HrtfSets::readBuiltInFilters (48000, 2, 9).has_value());
    EXPECT_FALSE (HrtfSets::readBuiltInFilters (32000, 1, 4).has_value());
}

TEST (HrtfSets, NameWithOtherLetterCaseIsAMissingUserSet)
{
    MorvaneAudioProcessor processor;
    prepareWithSet (processor, "google resonance (youtube360)", 48000.0);
    EXPECT_FALSE (processor.hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 256), 256)));
}

TEST (HrtfSets, UserSetLoadsTheFileOfTheCurrentRate)
{
    const auto at48 = distinctFilters (4);
    const auto at88 = distinctFilters (4, 16, 2.0f);
    writeWav (userFile ("Mine", 48000), at48, 48000);
    writeWav (userFile ("Mine", 88200), at88, 88200);

    MorvaneAudioProcessor processor;
    prepareWithSet (processor, "Mine", 88200.0);
    EXPECT_TRUE (processor.hrtfAvailable.load());
    for (int ch = 0; ch < 4; ++ch)
        expectResponse (process (processor, impulseOn (ch, 64), 64), at88[(size_t) ch], ch == 1 ? -1.0f : 1.0f, "88.2 kHz");

    prepareWithSet (processor, "Mine", 48000.0);
    expectResponse (process (processor, impulseOn (3, 64), 64), at48[3], 1.0f, "48 kHz");

    // The other rates' files do not stand in for a deleted one.
    userFile ("Mine", 88200).deleteFile();
    prepareWithSet (processor, "Mine", 88200.0);
    EXPECT_FALSE (processor.hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 64), 64)));
}

TEST (HrtfSets, OneChannelFileReplacesOnlyTheWFilter)
{
    const auto mono = distinctFilters (1);
    writeWav (userFile ("Mono", 48000), mono, 48000);

    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto builtInY = process (processor, impulseOn (1, 512), 256);

    processor.parameters.state.setProperty (DecoderStateKeys::currentHRTF, "Mono", nullptr);
    processor.loadSHHRTF ("Mono");
    EXPECT_TRUE (processor.hrtfAvailable.load());
    const auto w = impulseResponseWhen (processor, 0, 512, 256, [&] (const auto& out) { return matches (out, mono[0]); });
    expectResponse (w, mono[0], 1.0f, "W");
    const auto y = process (processor, impulseOn (1, 512), 256);
    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (y.getSample (0, i), builtInY.getSample (0, i)) << i;
}

TEST (HrtfSets, UnsupportedRatePassesWToBothEars)
{
    MorvaneAudioProcessor processor;
    for (const juce::String set : { "no such set", "Google Resonance (YouTube360)" })
    {
        prepareWithSet (processor, set, 48000.0);
        const auto availableBefore = processor.hrtfAvailable.load();

        processor.prepareToPlay (32000.0, 256);
        EXPECT_FALSE (processor.sampleRateSupported.load());
        EXPECT_EQ (processor.hrtfAvailable.load(), availableBefore) << "kept from the previous load";

        std::vector<float> unit { 1.0f };
        expectResponse (process (processor, impulseOn (0, 64), 64), unit, 1.0f, "W");
        EXPECT_TRUE (silent (process (processor, impulseOn (1, 64), 64)));
        EXPECT_TRUE (silent (process (processor, impulseOn (3, 64), 64)));
    }
}

TEST (HrtfSets, SetNamesNeverLeaveTheHrtfFolder)
{
    const std::pair<const char*, bool> names[] = {
        { "MySet", true }, { "a.b", true }, { "My Set (2)", true }, { "..x", true },
        { "", false }, { ".", false }, { "..", false }, { "a/b", false }, { "../Escape", false },
        { "/etc", false }, { "a\\b", false }, { "line\nbreak", false }, { "tab\there", false }, { "bell\x07", false },
    };
    for (const auto& [name, valid] : names)
    {
        EXPECT_EQ (HrtfSets::isValidSetName (name), valid) << juce::String (name).quoted();
        EXPECT_EQ (HrtfSets::userFilterFile (name, 1, 48000) == juce::File(), ! valid) << name;
        if (valid)
        {
            EXPECT_TRUE (HrtfSets::userFilterFile (name, 1, 48000).isAChildOf (HrtfSets::userFolder())) << name;
        }
    }

    // A file that a traversing name would reach is never loaded.
    const auto outside = HrtfSets::userFolder().getParentDirectory().getChildFile ("Escape").getChildFile ("Escape_1_48000.wav");
    writeWav (outside, distinctFilters (4), 48000);
    MorvaneAudioProcessor processor;
    prepareWithSet (processor, "../Escape", 48000.0);
    EXPECT_FALSE (processor.hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 64), 64)));
}

TEST (HrtfSets, FilterFilesThatCannotBeUsedCountAsMissing)
{
    struct Case
    {
        const char* set;
        std::function<void (const juce::File&)> make;
    };
    const Case cases[] = {
        { "Garbage", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("RIFF but not really a wave file"); } },
        { "Empty", [] (const juce::File& f) { writeWav (f, std::vector<std::vector<float>> (4), 48000); } },
        { "Huge", [] (const juce::File& f) { writeWav (f, { std::vector<float> ((size_t) HrtfSets::maxFilterLength + 1, 0.001f) }, 48000, 16); } },
        { "NotANumber", [] (const juce::File& f) { writeWav (f, { { 0.5f, std::nanf (""), 0.1f } }, 48000, 32); } },
        { "Folder", [] (const juce::File& f) { f.createDirectory(); } },
    };

    for (const auto& c : cases)
    {
        c.make (userFile (c.set, 48000));
        MorvaneAudioProcessor processor;
        prepareWithSet (processor, c.set, 48000.0);
        EXPECT_FALSE (processor.hrtfAvailable.load()) << c.set;
        EXPECT_TRUE (silent (process (processor, impulseOn (0, 64), 64))) << c.set;
    }
}

TEST (HrtfSets, ListsOnlySetsThatHoldFilterFiles)
{
    // Where users find their converted sets, named after the product.
    const auto folder = HrtfSets::userFolder();
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Tavrin/LumoMonitor/HRTFs"));
    writeWav (userFile ("Listed", 44100), distinctFilters (4), 44100);
    folder.getChildFile ("EmptyFolder").createDirectory();
    folder.getChildFile ("Foreign").getChildFile ("notes.txt").create();
    folder.getChildFile ("Foreign").getChildFile ("Other_1_48000.wav").create();

    const auto sets = HrtfSets::listUserSets();
    EXPECT_TRUE (sets.contains ("Listed"));
    EXPECT_FALSE (sets.contains ("EmptyFolder"));
    EXPECT_FALSE (sets.contains ("Foreign"));
    EXPECT_EQ (HrtfSets::setNameForSofaFile (juce::File ("/x/a.b.sofa")), "a.b");
}

// The message thread loads sets again and again while the audio thread
// processes with the same convolutions.
TEST (HrtfSets, ReloadingWhileTheAudioThreadProcesses)
{
    const auto user = distinctFilters (4, 32);
    writeWav (userFile ("Swap", 48000), user, 48000);

    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 128);

    std::atomic<bool> running { true };
    std::thread audio ([&]
                       {
                           juce::Random random (3);
                           juce::AudioBuffer<float> buffer (4, 128);
                           juce::MidiBuffer midi;
                           while (running)
                           {
                               for (int c = 0; c < 4; ++c)
                                   for (int i = 0; i < 128; ++i)
                                       buffer.setSample (c, i, random.nextFloat() - 0.5f);
                               processor.processBlock (buffer, midi);
                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < 128; ++i)
                                       if (! std::isfinite (buffer.getSample (c, i)))
                                           running = false;
                           }
                       });

    for (int round = 0; round < 40; ++round)
    {
        processor.loadSHHRTF (round % 3 == 0 ? "Swap" : (round % 3 == 1 ? processor.defaultHRTFName : juce::String ("absent")));
        juce::Thread::yield();
    }
    processor.loadSHHRTF ("Swap");
    const auto stillRunning = running.load();
    running = false;
    audio.join();
    EXPECT_TRUE (stillRunning) << "the output stayed finite";

    const auto out = impulseResponseWhen (processor, 0, 256, 128, [&] (const auto& o) { return matches (o, user[0]); });
    expectResponse (out, user[0], 1.0f, "after the last load");
}
