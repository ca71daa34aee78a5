/*
 * Tests how the decoder finds, checks and loads HRTF filter sets: the built-in set read at each
 * supported rate, user sets written as WAV files into the user folder, and sets that are missing,
 * unusable, outside the folder or at an unsupported rate. Most tests write filters with writeWav
 * and name a set in the processor's state, then prepare or reload the processor. They then compare
 * the left and right outputs of an impulse on each input with the written filters.
 * readings().hrtfAvailable reports whether the load succeeded, and a set that cannot be used
 * leaves the output silent instead of keeping an earlier filter.
 */
#include "DecoderTestSupport.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"

#include <sys/stat.h>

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
        // Channel c gets scale times 0.1(c+1) at sample 0 and minus half that at sample 3; with
        // scale 1, channel 2 is 0.3 and -0.15, so no two channels share a response.
        filters[(size_t) c][0] = scale * 0.1f * (float) (c + 1);
        filters[(size_t) c][3] = -scale * 0.05f * (float) (c + 1);
    }
    return filters;
}

juce::File userFile (const juce::String& set, int rate)
{
    // The middle argument is fixed at 1, so every user file these tests write is a first-order
    // file named after the set and the rate.
    return HrtfSets::userFilterFile (set, 1, rate);
}

void expectResponse (const juce::AudioBuffer<float>& out, const std::vector<float>& filter, float rightSign, const char* what)
{
    // Checks the whole buffer: filter samples first, then zeros once the filter runs out. The
    // right ear must equal rightSign times the left, with -1 passed for Y because the right ear
    // mirrors the left.
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto expected = i < (int) filter.size() ? filter[(size_t) i] : 0.0f;
        ASSERT_NEAR (out.getSample (0, i), expected, 1e-6f) << what << " left, sample " << i;
        ASSERT_NEAR (out.getSample (1, i), rightSign * expected, 1e-6f) << what << " right, sample " << i;
    }
}

bool matches (const juce::AudioBuffer<float>& out, const std::vector<float>& filter)
{
    // Looks at the left ear only and returns false instead of asserting, so it can serve as the
    // condition passed to impulseResponseWhen.
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i) - (i < (int) filter.size() ? filter[(size_t) i] : 0.0f)) > 1e-6f)
            return false;
    return true;
}

bool silent (const juce::AudioBuffer<float>& out)
{
    // Needs every sample finite and both ears exactly zero at their peak; a tiny leftover filter
    // tail would fail it.
    return lumo::test::allFinite (out) && out.getMagnitude (0, 0, out.getNumSamples()) == 0.0f
           && out.getMagnitude (1, 0, out.getNumSamples()) == 0.0f;
}

// True once an impulse on each input channel, W to X, is heard nowhere: a
// filter a new load did not replace would still sound.
bool silentOnEveryChannel (MorvaneAudioProcessor& processor)
{
    for (int ch = 0; ch < 4; ++ch)
        if (! silent (impulseResponseWhen (processor, ch, 256, 256, silent, 2000)))
            return false;
    return true;
}

void prepareWithSet (MorvaneAudioProcessor& processor, const juce::String& set, double rate)
{
    // The set name goes into the state before prepareToPlay, so the prepare call is what loads the
    // set; the block size is always 256.
    processor.stateProperties().set (DecoderStateKeys::currentHRTF, set);
    processor.prepareToPlay (rate, 256);
}
} // namespace

TEST (HrtfSets, BuiltInSetAt48kHz)
{
    MorvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processor.readings().hrtfAvailable.load());

    // Samples 14 to 19 of the package's first-order filters, in 16-bit steps.
    const int expected[4][6] = { { -995, 497, 3508, 311, -2743, -748 },
                                 { -1006, 497, 3493, 293, -2754, -765 },
                                 { 26, -434, -816, 2023, 2580, -4564 },
                                 { 65, 135, -395, -421, 1903, 676 } };
    for (int ch = 0; ch < 4; ++ch)
    {
        // An impulse at sample 0 on input ch, processed in two 256-sample blocks; the expected
        // values are 16-bit steps, divided by 32768 to compare them as floats.
        const auto out = process (processor, impulseOn (ch, 512), 256);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR (out.getSample (0, 14 + i), (float) expected[ch][i] / 32768.0f, 1e-6f) << ch << " " << i;
        // The right ear is the mirror image: only Y changes sign.
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (out.getSample (1, i), ch == 1 ? -out.getSample (0, i) : out.getSample (0, i)) << ch << " " << i;
        // The second block must be almost silent, because a 256-tap filter excited at sample 0
        // ends within the first block.
        EXPECT_LT (out.getMagnitude (0, 256, 256), 1e-6f) << "256-tap filters";
    }
}

TEST (HrtfSets, BuiltInSetCoversTheSupportedRatesAtOrderOneOnly)
{
    // The 48 kHz set is the reference: 4 channels of 256 samples.
    const auto reference = HrtfSets::readBuiltInFilters (48000, 1, 4);
    ASSERT_TRUE (reference.has_value());
    ASSERT_EQ (reference->getNumChannels(), 4);
    ASSERT_EQ (reference->getNumSamples(), 256);

    for (auto rate : HrtfSets::supportedRates)
    {
        const auto filters = HrtfSets::readBuiltInFilters (rate, 1, 4);
        ASSERT_TRUE (filters.has_value()) << rate;
        EXPECT_EQ (filters->getNumChannels(), 4);
        // The length scales with the rate and is rounded up, so 96000 gives 512 samples and 44100
        // would give ceil(235.2) = 236.
        EXPECT_EQ (filters->getNumSamples(), (int) std::ceil (256.0 * rate / 48000.0)) << "the whole response is kept";
        for (int c = 0; c < 4; ++c)
        {
            // Resampled filters keep their gain at low frequencies.
            double sum = 0.0, referenceSum = 0.0;
            // A filter's sum of taps is its gain at 0 Hz. It must stay within 2% of the reference,
            // and the added 1e-3 keeps channels whose sum is near zero from failing.
            for (int i = 0; i < filters->getNumSamples(); ++i)
                sum += filters->getSample (c, i);
            for (int i = 0; i < 256; ++i)
                referenceSum += reference->getSample (c, i);
            EXPECT_NEAR (sum, referenceSum, 0.02 * std::abs (referenceSum) + 1e-3) << rate << " channel " << c;
        }
    }

    // No data for other orders or rates: nothing is made up.
    EXPECT_FALSE (HrtfSets::readBuiltInFilters (48000, 2, 9).has_value());
    // 32000 is the rate that the unsupported-rate test below uses.
    EXPECT_FALSE (HrtfSets::readBuiltInFilters (32000, 1, 4).has_value());
}

TEST (HrtfSets, NameWithOtherLetterCaseIsAMissingUserSet)
{
    MorvaneAudioProcessor processor;
    // Name lookup is case-sensitive, so this name reaches no set: the set is reported unavailable
    // and the output is silent.
    prepareWithSet (processor, "google resonance (youtube360)", 48000.0);
    EXPECT_FALSE (processor.readings().hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 256), 256)));
}

TEST (HrtfSets, UserSetLoadsTheFileOfTheCurrentRate)
{
    const auto at48 = distinctFilters (4);
    // Scale 2 makes the 88.2 kHz file differ from the 48 kHz one, so the check shows which file
    // was read.
    const auto at88 = distinctFilters (4, 16, 2.0f);
    writeWav (userFile ("Mine", 48000), at48, 48000);
    writeWav (userFile ("Mine", 88200), at88, 88200);

    MorvaneAudioProcessor processor;
    prepareWithSet (processor, "Mine", 88200.0);
    EXPECT_TRUE (processor.readings().hrtfAvailable.load());
    for (int ch = 0; ch < 4; ++ch)
        expectResponse (process (processor, impulseOn (ch, 64), 64), at88[(size_t) ch], ch == 1 ? -1.0f : 1.0f, "88.2 kHz");

    // Preparing again at another rate switches to that rate's file of the same set.
    prepareWithSet (processor, "Mine", 48000.0);
    expectResponse (process (processor, impulseOn (3, 64), 64), at48[3], 1.0f, "48 kHz");

    // The other rates' files do not stand in for a deleted one.
    userFile ("Mine", 88200).deleteFile();
    // Once the 88.2 kHz file is gone, the 48 kHz file is not used in its place.
    prepareWithSet (processor, "Mine", 88200.0);
    EXPECT_FALSE (processor.readings().hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 64), 64)));
}

TEST (HrtfSets, UnsupportedRatePassesWToBothEars)
{
    MorvaneAudioProcessor processor;
    for (const juce::String set : { "no such set", "Google Resonance (YouTube360)" })
    {
        prepareWithSet (processor, set, 48000.0);
        // Read before switching rate, because an unsupported rate leaves this flag as the last
        // load set it.
        const auto availableBefore = processor.readings().hrtfAvailable.load();

        processor.prepareToPlay (32000.0, 256);
        EXPECT_FALSE (processor.readings().sampleRateSupported.load());
        EXPECT_EQ (processor.readings().hrtfAvailable.load(), availableBefore) << "kept from the previous load";

        std::vector<float> unit { 1.0f };
        // At an unsupported rate, W reaches both ears as a unit impulse with no filtering, while Y
        // and X are muted.
        expectResponse (process (processor, impulseOn (0, 64), 64), unit, 1.0f, "W");
        EXPECT_TRUE (silent (process (processor, impulseOn (1, 64), 64)));
        EXPECT_TRUE (silent (process (processor, impulseOn (3, 64), 64)));
    }
}

TEST (HrtfSets, SetNamesNeverLeaveTheHrtfFolder)
{
    // Each name paired with whether it should be accepted: names with separators, control
    // characters, empty, "." or ".." are refused, and dots inside a name are allowed.
    const std::pair<const char*, bool> names[] = {
        { "MySet", true }, { "a.b", true }, { "My Set (2)", true }, { "..x", true },
        { "", false }, { ".", false }, { "..", false }, { "a/b", false }, { "../Escape", false },
        { "/etc", false }, { "a\\b", false }, { "line\nbreak", false }, { "tab\there", false }, { "bell\x07", false },
    };
    for (const auto& [name, valid] : names)
    {
        EXPECT_EQ (HrtfSets::isValidSetName (name), valid) << juce::String (name).quoted();
        // An invalid name gets the default-constructed juce::File, and a valid one always resolves
        // inside userFolder.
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
    EXPECT_FALSE (processor.readings().hrtfAvailable.load());
    EXPECT_TRUE (silent (process (processor, impulseOn (0, 64), 64)));
}

// A set file that no real set has is refused as a whole, whichever way it is
// loaded: the output is silent and finite, a channel the file lacks keeps no
// old filter, and a pipe or a device in the file's place is never waited on.
TEST (HrtfSets, FilterFilesThatCannotBeUsedCountAsMissing)
{
    for (const auto& set : makeHostileSets (48000))
    {
        // The built-in set is loaded first, so any filter left over from it would sound in the
        // checks that follow.
        Watchdog watchdog ("loading the set " + set.quoted(), 30000);
        MorvaneAudioProcessor processor;
        processor.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (processor.readings().hrtfAvailable.load()) << "the built-in set first";

        // As "Use HRTF" loads it, then as a project that names it is prepared.
        processor.stateProperties().set (DecoderStateKeys::currentHRTF, set);
        // Each hostile set is loaded twice: once directly as the current set, then again by
        // preparing with that set named in the state. Both paths must report it unavailable and
        // silent on all four inputs.
        processor.loadSHHRTF (set);
        EXPECT_FALSE (processor.readings().hrtfAvailable.load()) << set;
        EXPECT_TRUE (silentOnEveryChannel (processor)) << set;

        processor.prepareToPlay (48000.0, 256);
        EXPECT_FALSE (processor.readings().hrtfAvailable.load()) << set;
        EXPECT_TRUE (silentOnEveryChannel (processor)) << set;
    }
}

// Real filters stay far below the bound on sample values, which leaves room
// for float files louder than full scale; metadata chunks that audio tools
// add are passed over; a set's file may be a link to a regular file kept
// elsewhere.
TEST (HrtfSets, LoudTaggedAndLinkedFilesLoad)
{
    // Scale 80 gives first samples from 8 to 32, far above full scale.
    const auto loud = distinctFilters (4, 16, 80.0f);
    writeWav (userFile ("Loud", 48000), loud, 48000, 32);
    const auto quiet = distinctFilters (4);
    juce::StringPairArray tags;
    tags.set (juce::WavAudioFormat::bwavDescription, "measured in a quiet room");
    tags.set (juce::WavAudioFormat::riffInfoArtist, "someone");
    writeWav (userFile ("Tagged", 48000), quiet, 48000, 24, tags);
    const auto elsewhere = scratchFolder().getChildFile ("shared filters").getChildFile ("linked.wav");
    writeWav (elsewhere, quiet, 48000);
    userFile ("Linked", 48000).getParentDirectory().createDirectory();
    // The set's own path becomes a link to a file in another folder. The set folder is created
    // first so the link has a place to go.
    ASSERT_TRUE (elsewhere.createSymbolicLink (userFile ("Linked", 48000), true));

    for (const auto& [set, filters] : { std::pair { "Loud", loud }, std::pair { "Tagged", quiet }, std::pair { "Linked", quiet } })
    {
        MorvaneAudioProcessor processor;
        prepareWithSet (processor, set, 48000.0);
        EXPECT_TRUE (processor.readings().hrtfAvailable.load()) << set;
        for (int ch = 0; ch < 4; ++ch)
        {
            const auto out = process (processor, impulseOn (ch, 64), 64);
            for (int i = 0; i < 16; ++i)
                ASSERT_NEAR (out.getSample (0, i), filters[(size_t) ch][(size_t) i], 1e-4f * (1.0f + std::abs (filters[(size_t) ch][(size_t) i])))
                    << set << " channel " << ch << " sample " << i;
        }
    }
}

TEST (HrtfSets, ListsOnlySetsThatHoldFilterFiles)
{
    // Where users find their converted sets, named after the product.
    const auto folder = HrtfSets::userFolder();
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/Tavrin/LumoMonitor/HRTFs"));
    // Only "Listed" holds a properly named regular file. The others are an empty folder, a folder
    // whose files do not match its name, and a folder whose set file is a pipe.
    writeWav (userFile ("Listed", 44100), distinctFilters (4), 44100);
    folder.getChildFile ("EmptyFolder").createDirectory();
    folder.getChildFile ("Foreign").getChildFile ("notes.txt").create();
    folder.getChildFile ("Foreign").getChildFile ("Other_1_48000.wav").create();
    const auto pipe = folder.getChildFile ("Piped").getChildFile ("Piped_1_48000.wav");
    pipe.getParentDirectory().createDirectory();
    // mkfifo fails when the path already exists, so any file left from an earlier run is removed
    // first.
    pipe.deleteFile();
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto sets = HrtfSets::listUserSets();
    EXPECT_TRUE (sets.contains ("Listed"));
    EXPECT_FALSE (sets.contains ("EmptyFolder"));
    EXPECT_FALSE (sets.contains ("Foreign"));
    EXPECT_FALSE (sets.contains ("Piped")) << "a pipe is no filter file";
    // Only the last extension is dropped from a file name, so dots inside it stay.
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
    // Feeds random noise in 128-sample blocks and stops itself as soon as any output sample is not
    // finite.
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
        // Cycles through the user set, the default set and a missing one, so swaps both add
        // filters and clear them while processing runs.
        processor.loadSHHRTF (round % 3 == 0 ? "Swap" : (round % 3 == 1 ? processor.defaultHRTFName : juce::String ("absent")));
        juce::Thread::yield();
    }
    processor.loadSHHRTF ("Swap");
    // Read before the flag is cleared, so false here can only come from the audio thread seeing a
    // non-finite sample.
    const auto stillRunning = running.load();
    running = false;
    audio.join();
    EXPECT_TRUE (stillRunning) << "the output stayed finite";

    // The last load was "Swap", so the response on W must settle on that set's first filter.
    const auto out = impulseResponseWhen (processor, 0, 256, 128, [&] (const auto& o) { return matches (o, user[0]); });
    expectResponse (out, user[0], 1.0f, "after the last load");
}
