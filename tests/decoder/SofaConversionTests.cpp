/*
 * Tests the conversion of SOFA files into sets of four-channel filter WAV files, and the
 * processor's background worker that runs it. Small SOFA files are written with writeSofa,
 * octahedron and sphere, converted through SofaConversion::convert with a BinauralEngine, and the
 * per-rate files are read back with readFilterFile and checked against the crossover filtering
 * computed here. The failure tests require that a failed or stopped conversion leaves the set's
 * existing bytes unchanged and no '*.part' files behind. The full-disk case runs this executable
 * again under unshare, so that a disabled child test can mount a tiny tmpfs over the user HRTF
 * folder. The worker tests call requestSofaConversion, pump the message loop until the processor's
 * flags settle, and time the processor's destruction while a conversion runs.
 */
#include "DecoderTestSupport.h"
#include "Vst3TestHost.h"
#include "decoder/DecoderStateKeys.h"
#include "decoder/RegularFile.h"
#include "decoder/SofaConversion.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>

using namespace decodertest;
using lumo::test::Vst3TestHost;

namespace
{
// Format and samples of one filter file as readFilterFile reports them; when no reader can be
// made, every field stays zero and samples stays empty.
struct FilterFile
{
    int channels = 0, bits = 0, length = 0;
    double rate = 0.0;
    juce::AudioBuffer<float> samples;
};

// Reads the whole WAV into memory, so a test can check its format and any sample.
FilterFile readFilterFile (const juce::File& file)
{
    FilterFile result;
    juce::WavAudioFormat wav;
    // The reader takes the released stream; the true flag has the stream deleted if WAV cannot
    // open it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return result;
    result.channels = (int) reader->numChannels;
    result.bits = (int) reader->bitsPerSample;
    result.length = (int) reader->lengthInSamples;
    result.rate = reader->sampleRate;
    result.samples.setSize (result.channels, result.length);
    // Reads all length samples from the start of the file into sample 0 onward of each channel.
    reader->read (&result.samples, 0, result.length, 0, true, true);
    return result;
}

// Only '*.part' files directly inside the set's folder, not in subfolders; every test expects this
// list to be empty once a conversion has ended.
juce::Array<juce::File> leftovers (const juce::String& set)
{
    return HrtfSets::userSetFolder (set).findChildFiles (juce::File::findFiles, false, "*.part");
}

// A decaying cosine, h[i] = scale·e^(-0.3i)·cos(0.7i). h[0] equals scale, so when a test changes
// scale it can tell from one sample which conversion's output is on disk.
std::vector<float> shapedResponse (int length, float scale)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
        v[(size_t) i] = scale * (float) std::exp (-0.3 * i) * (float) std::cos (0.7 * i);
    return v;
}

// A source at +90 degrees is louder in the left ear, one at -90 in the right.
void expectSidesHeardOnTheirSide (MorvaneAudioProcessor& processor, double rate)
{
    for (float azimuth : { 90.0f, -90.0f })
    {
        // Half a second of noise at the rate, e.g. 24000 samples at 48 kHz, processed in blocks of
        // 512.
        const auto out = process (processor, encodedNoise (azimuth, 0.0f, (int) rate / 2), 512);
        // The first 2048 samples are left out so that the filters' onset does not weigh in the
        // RMS.
        const auto left = rms (out.getReadPointer (0, 2048), out.getNumSamples() - 2048);
        const auto right = rms (out.getReadPointer (1, 2048), out.getNumSamples() - 2048);
        const auto nearEar = azimuth > 0 ? left : right;
        const auto farEar = azimuth > 0 ? right : left;
        EXPECT_GT (nearEar, 1.5f * farEar) << rate << " Hz, azimuth " << azimuth;
    }
}

// Runs the message loop until a message posted now has been delivered, so
// that every message posted before it has been delivered too.
void drainMessages()
{
    // The flag is shared with the posted lambda so that it still exists if pumpUntil gives up
    // after 5 s and the message is delivered later.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    // A time-out only ends the wait; the result is not checked.
    Vst3TestHost::pumpUntil ([done] { return done->load(); }, 5000);
}
} // namespace

// At 44.1 kHz the coefficients are pinned to fixed values; the low band's b1 must be twice its b0
// and the high band's b1 minus twice its b0.
TEST (SofaConversion, CrossoverCoefficients)
{
    const auto at44 = SofaConversion::crossoverFor (44100.0);
    EXPECT_NEAR (at44.f1, -1.81245f, 1e-5f);
    EXPECT_NEAR (at44.f2, 0.821245f, 1e-5f);
    EXPECT_NEAR (at44.lowB0, 0.00219841f, 1e-7f);
    EXPECT_NEAR (at44.lowB1, 2.0f * at44.lowB0, 1e-9f);
    EXPECT_NEAR (at44.highB0, 0.908424f, 1e-5f);
    EXPECT_NEAR (at44.highB1, -2.0f * at44.highB0, 1e-6f);

    // k is tan(π·690/192000), about 0.011291; at 192 kHz the high band's b0 must equal 1/(k+1)²,
    // about 0.9778.
    const auto k = std::tan (3.141592653589793 * 690.0 / 192000.0);
    EXPECT_NEAR (k, 0.011291, 1e-6);
    const auto at192 = SofaConversion::crossoverFor (192000.0);
    EXPECT_NEAR (at192.highB0, 1.0 / ((k + 1) * (k + 1)), 1e-6);
}

// With the same response in every direction, the decoding matrix leaves only
// W, which is the low band plus -1.414153 times the high band.
TEST (SofaConversion, IdenticalResponsesGiveOnlyW)
{
    // The same response is passed for both of octahedron's responses, at every direction.
    const auto h = shapedResponse (48, 0.8f);
    const auto file = writeSofa (scratchFolder().getChildFile ("same.sofa"), octahedron (h, h));
    BinauralEngine engine;
    engine.sampleRate = 48000.0;
    engine.initialiseEngine (file.getFullPathName().toRawUTF8());
    ASSERT_TRUE (engine.sofaLoaded);

    // The filters come straight from the loaded engine, without the writing to disk that convert
    // does.
    const auto filters = SofaConversion::makeFilters (engine, {});
    ASSERT_TRUE (filters.has_value());
    ASSERT_EQ (filters->getNumChannels(), 4);
    // 48 samples, the response's own length at the engine's 48 kHz.
    ASSERT_EQ (filters->getNumSamples(), 48);

    const auto c = SofaConversion::crossoverFor (48000.0);
    // Runs h through both biquads in direct form I, with the shared feedback terms f1 and f2 and
    // with state carried from one n to the next, so that sample n is compared with low −
    // 1.414153·high at that same point of the filtering.
    double x1 = 0, x2 = 0, ly1 = 0, ly2 = 0, hy1 = 0, hy2 = 0;
    for (int n = 0; n < 48; ++n)
    {
        const double x = h[(size_t) n];
        const auto low = c.lowB0 * x + c.lowB1 * x1 + c.lowB2 * x2 - c.f1 * ly1 - c.f2 * ly2;
        const auto high = c.highB0 * x + c.highB1 * x1 + c.highB2 * x2 - c.f1 * hy1 - c.f2 * hy2;
        x2 = x1; x1 = x; ly2 = ly1; ly1 = low; hy2 = hy1; hy1 = high;
        EXPECT_NEAR (filters->getSample (0, n), low - 1.414153 * high, 1e-4) << n;
        // The three channels after W must stay near zero at every sample.
        for (int ch = 1; ch < 4; ++ch)
            EXPECT_NEAR (filters->getSample (ch, n), 0.0f, 1e-5f) << ch << " " << n;
    }
}

TEST (SofaConversion, SetIsNamedAfterTheFileAndReplacedByALaterConversion)
{
    const auto folder = scratchFolder().getChildFile ("sources");
    // The file name holds an inner dot; the set takes everything before '.sofa', 'a.b', as the
    // userFilterFile calls below show.
    const auto file = folder.getChildFile ("a.b.sofa");
    BinauralEngine engine;

    writeSofa (file, octahedron (shapedResponse (32, 0.5f), shapedResponse (32, 0.4f)));
    ASSERT_EQ (SofaConversion::convert (engine, file, {}).status(), 0);
    const auto first = readFilterFile (HrtfSets::userFilterFile ("a.b", 1, 44100));
    ASSERT_EQ (first.channels, 4);

    // Only the first response changes, from scale 0.5 to −0.25, so channel 0's first sample must
    // scale by exactly −0.5 if the second conversion replaced the first one's files.
    writeSofa (file, octahedron (shapedResponse (32, -0.25f), shapedResponse (32, 0.4f)));
    ASSERT_EQ (SofaConversion::convert (engine, file, {}).status(), 0);
    // Every supported rate gets its own file, each four channels of 24-bit samples at that rate.
    for (auto rate : HrtfSets::supportedRates)
    {
        const auto second = readFilterFile (HrtfSets::userFilterFile ("a.b", 1, rate));
        EXPECT_EQ (second.channels, 4) << rate;
        EXPECT_EQ (second.bits, 24);
        EXPECT_EQ (second.rate, (double) rate);
    }
    const auto second = readFilterFile (HrtfSets::userFilterFile ("a.b", 1, 44100));
    EXPECT_NEAR (second.samples.getSample (0, 0), -0.5f * first.samples.getSample (0, 0), 1e-5f);
    // Replacing an existing set must not leave temporary files either.
    EXPECT_TRUE (leftovers ("a.b").isEmpty());
}

// Any failure leaves the set's files as they were, and writes nothing new.
TEST (SofaConversion, FailuresLeaveTheSetAsItWas)
{
    // A good conversion first, so that the set exists; its 96 kHz file is copied byte for byte to
    // compare with after three failed conversions of the same name.
    const auto folder = scratchFolder().getChildFile ("failing");
    const auto file = folder.getChildFile ("Keep.sofa");
    BinauralEngine engine;
    writeSofa (file, octahedron (shapedResponse (32, 0.5f), shapedResponse (32, 0.5f)));
    ASSERT_EQ (SofaConversion::convert (engine, file, {}).status(), 0);
    juce::MemoryBlock before;
    HrtfSets::userFilterFile ("Keep", 1, 96000).loadFileAsData (before);

    using Failure = SofaConversion::Failure;
    SofaOptions threeReceivers;
    // Three receivers make the file unreadable as an HRTF set.
    threeReceivers.receivers = 3;
    writeSofa (file, octahedron (shapedResponse (32, 0.9f), shapedResponse (32, 0.9f)), threeReceivers);
    EXPECT_EQ (SofaConversion::convert (engine, file, {}).failure, Failure::unreadableFile);

    SofaOptions fastRate;
    // A 1 GHz file is refused; the outcome carries the file's rate for the message, and status()
    // is −1 for a failure.
    fastRate.sampleRate = 1.0e9;
    writeSofa (file, octahedron (shapedResponse (32, 0.9f), shapedResponse (32, 0.9f)), fastRate);
    const auto refused = SofaConversion::convert (engine, file, {});
    EXPECT_EQ (refused.failure, Failure::unsupportedSampleRate);
    EXPECT_EQ (refused.fileSampleRate, 1.0e9);
    EXPECT_EQ (refused.status(), -1);

    // Stopped half-way, after a few rates have been computed.
    writeSofa (file, octahedron (shapedResponse (32, 0.9f), shapedResponse (32, 0.9f)));
    // The stop callback returns false for its first 20 calls and true from the 21st, so the
    // conversion is told to stop partway.
    int checks = 0;
    EXPECT_EQ (SofaConversion::convert (engine, file, [&checks] { return ++checks > 20; }).failure, Failure::stopped);

    juce::MemoryBlock after;
    HrtfSets::userFilterFile ("Keep", 1, 96000).loadFileAsData (after);
    // The 96 kHz file must match the snapshot taken before the three failures.
    EXPECT_EQ (before, after);
    EXPECT_TRUE (leftovers ("Keep").isEmpty());

    // A set folder that cannot be made: a file stands in its place.
    HrtfSets::userFolder().createDirectory();
    ASSERT_TRUE (HrtfSets::userSetFolder ("Blocked").replaceWithText ("in the way"));
    const auto blocked = writeSofa (folder.getChildFile ("Blocked.sofa"), octahedron (shapedResponse (8, 0.5f), shapedResponse (8, 0.5f)));
    // The conversion reports cannotWrite and leaves the file that blocks the path where it is.
    EXPECT_EQ (SofaConversion::convert (engine, blocked, {}).failure, Failure::cannotWrite);
    EXPECT_TRUE (HrtfSets::userSetFolder ("Blocked").existsAsFile());

    // A path that names no file, and names that would not stay in the HRTF folder.
    EXPECT_EQ (SofaConversion::convert (engine, folder.getChildFile ("Absent.sofa"), {}).failure, Failure::unreadableFile);
    EXPECT_FALSE (HrtfSets::userSetFolder ("Absent").exists());
    // Each of these names is refused as invalidName.
    for (const char* name : { "..sofa", "tab\t.sofa" })
    {
        const auto odd = writeSofa (folder.getChildFile (name), octahedron (shapedResponse (8, 0.5f), shapedResponse (8, 0.5f)));
        EXPECT_EQ (SofaConversion::convert (engine, odd, {}).failure, Failure::invalidName) << name;
    }
    // No WAV may appear one level above the user folder, where a name that stepped out of it would
    // have written.
    EXPECT_TRUE (HrtfSets::userFolder().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty());
}

// A file that converts at the first rates but not at the last (its responses
// would be too long there) leaves no folder behind, nor the folders above it
// that the conversion made.
TEST (SofaConversion, AFailureAtALaterRateLeavesNothingOnDisk)
{
    // Records whether the folder two levels above the user folder existed, so the test checks that
    // the conversion removes the parent folders it made and not only the set's own folder.
    const auto top = HrtfSets::userFolder().getParentDirectory().getParentDirectory();
    const auto topExisted = top.exists();
    SofaOptions slow;
    slow.sampleRate = 8000.0;
    const auto file = writeSofa (scratchFolder().getChildFile ("late").getChildFile ("Late.sofa"),
                                 octahedron (shapedResponse (3000, 0.5f), shapedResponse (3000, 0.5f)), slow);
    BinauralEngine engine;
    // Rates that converted before the failure do not change the outcome: the whole conversion
    // fails as unreadableFile.
    EXPECT_EQ (SofaConversion::convert (engine, file, {}).failure, SofaConversion::Failure::unreadableFile);
    EXPECT_FALSE (HrtfSets::userSetFolder ("Late").exists());
    EXPECT_EQ (top.exists(), topExisted);
}

// The engine hands libmysofa the checked descriptor's path: a pipe or a device
// put in the SOFA file's place after the check is never what it opens.
TEST (SofaConversion, SourceFileIsReadAsCheckedWhateverItsPathNamesLater)
{
    // A regular file holding "checked" is opened and kept open, then its path is given in turn to
    // a FIFO and to a symbolic link to /dev/zero.
    const auto file = scratchFolder().getChildFile ("swapped").getChildFile ("Swapped.sofa");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText ("checked"));
    const RegularFile opened (file);
    ASSERT_TRUE (opened.isOpen());

    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so a
    // wrong open would hang; the watchdog turns that hang into a failure after 10 s.
    Watchdog watchdog ("reading a file whose path was taken by a pipe or a device", 10000);
    const std::function<bool()> swaps[] = {
        [&] { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; },
        [&] { return juce::File ("/dev/zero").createSymbolicLink (file, true); },
    };
    for (const auto& swap : swaps)
    {
        // The path is cleared before each swap, because mkfifo fails on a path that already
        // exists.
        ASSERT_TRUE (file.deleteFile());
        ASSERT_TRUE (swap());
        // A new RegularFile on the swapped path must refuse to open it.
        EXPECT_FALSE (RegularFile (file).isOpen());
        // openedPath of the first object still reads the original contents, though the name now
        // points at a pipe or a device.
        EXPECT_EQ (juce::File (opened.openedPath()).loadFileAsString(), "checked");
    }
}

// What the user reads about a failed conversion.
TEST (SofaConversion, DescribesEachFailure)
{
    using SofaConversion::Failure;
    // No failure gives an empty text; a sample rate is printed without a fraction when it is whole
    // (1e9 as 1000000000) and with one otherwise (4000.5).
    const std::pair<SofaConversion::Outcome, const char*> cases[] = {
        { { Failure::none, 48000.0 }, "" },
        { { Failure::unreadableFile, 0.0 }, "Could not convert My.sofa: the file could not be read as an HRTF set." },
        { { Failure::unsupportedSampleRate, 1.0e9 }, "Could not convert My.sofa: its sample rate of 1000000000 Hz is not supported." },
        { { Failure::unsupportedSampleRate, 4000.5 }, "Could not convert My.sofa: its sample rate of 4000.5 Hz is not supported." },
        { { Failure::invalidName, 0.0 }, "Could not convert My.sofa: its name cannot be used for an HRTF set." },
        { { Failure::noSpace, 48000.0 }, "Could not convert My.sofa: there is no space left on the disk." },
        { { Failure::cannotWrite, 48000.0 }, "Could not convert My.sofa: the HRTF folder could not be written." },
    };
    for (const auto& [outcome, text] : cases)
        EXPECT_EQ (SofaConversion::describe (outcome, "My.sofa"), text);
}

// Run in a child process with a mount namespace of its own (see below): the
// user HRTF folder is a tiny file system that fills up during the conversion.
TEST (SofaConversion, DISABLED_FullDiskChild)
{
    // Disabled, so that normal runs skip it; only the child started by the next test runs it.
    const auto folder = HrtfSets::userFolder();
    ASSERT_TRUE (folder.createDirectory());
    // Mounting needs a private mount namespace and privilege; without them the child exits with
    // 77, which the parent reads as a skip, and _Exit ends it without gtest reporting a result.
    if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16k") != 0)
        std::_Exit (77);

    // The 1024-sample responses make the output too large for the 16 KiB file system, which is
    // what the noSpace expectation relies on.
    const auto file = writeSofa (scratchFolder().getChildFile ("full").getChildFile ("Full.sofa"),
                                 octahedron (shapedResponse (1024, 0.5f), shapedResponse (1024, 0.5f)));
    BinauralEngine engine;
    const auto outcome = SofaConversion::convert (engine, file, {});
    EXPECT_EQ (outcome.failure, SofaConversion::Failure::noSpace);
    EXPECT_FALSE (HrtfSets::userSetFolder ("Full").exists());
    // A recursive search: no file and no folder, partial or empty, may remain on the tmpfs.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").isEmpty());
    ::umount (folder.getFullPathName().toRawUTF8());
}

TEST (SofaConversion, AFullDiskIsToldAsSuchAndLeavesNothing)
{
    // The child is this same test binary, run again.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess child;
    // unshare -m with private propagation gives the child a mount namespace of its own, so its
    // tmpfs mount is never seen outside it; the filter runs only the child test.
    const auto started = child.start (juce::StringArray { "unshare", "-m", "--propagation", "private", self.getFullPathName(),
                                                          "--gtest_filter=SofaConversion.DISABLED_FullDiskChild",
                                                          "--gtest_also_run_disabled_tests" });
    // start fails when the unshare command cannot be launched at all.
    if (! started)
        GTEST_SKIP() << "unshare is not available";
    // Reading all the output waits for the child to exit before the exit code is taken.
    const auto output = child.readAllProcessOutput();
    const auto code = child.getExitCode();
    // Exit code 77, or unshare's own error text, means the machine allows no private mount
    // namespace, which is not a failure of the conversion.
    if (code == 77 || output.contains ("unshare failed"))
        GTEST_SKIP() << "no private mount namespace here: " << output;
    // Zero means every expectation in the child passed.
    EXPECT_EQ (code, 0u) << output;
}

// One real conversion of the KEMAR file, shared by the tests below.
class KemarConversion : public ::testing::Test
{
protected:
    // Runs once for the suite. If the copy's ASSERT fails it returns early and status stays −2, so
    // every test's ASSERT_EQ (status, 0) fails.
    static void SetUpTestSuite()
    {
        // The file name holds a space, which the set name keeps.
        source = scratchFolder().getChildFile ("kemar").getChildFile ("KEMAR Test.sofa");
        source.getParentDirectory().createDirectory();
        ASSERT_TRUE (lumo::test::kemarSofaFile().copyFileTo (source));
        BinauralEngine engine;
        status = SofaConversion::convert (engine, source, {}).status();
    }

    static inline juce::File source;
    // −2 is the value while no conversion has run; a conversion's status() gives 0 for success and
    // −1 for failure.
    static inline int status = -2;
};

TEST_F (KemarConversion, WritesAFourChannelFileForEachRate)
{
    ASSERT_EQ (status, 0);
    for (auto rate : HrtfSets::supportedRates)
    {
        // Filter files are named '<set>_1_<rate>.wav' in the set's folder.
        const auto file = HrtfSets::userSetFolder ("KEMAR Test").getChildFile ("KEMAR Test_1_" + juce::String (rate) + ".wav");
        const auto filters = readFilterFile (file);
        EXPECT_EQ (filters.channels, 4) << rate;
        EXPECT_EQ (filters.bits, 24);
        EXPECT_EQ (filters.rate, (double) rate);
        // At least 512 samples at 44.1 kHz, scaled to the rate: 557 at 48 kHz, since
        // 512·48000/44100 is 557.28.
        EXPECT_GE (filters.length, (int) (512.0 * rate / 44100.0)) << rate;
        for (int c = 0; c < 4; ++c)
        {
            // Each channel's peak must be above 1e-4 and below 1.0.
            EXPECT_GT (filters.samples.getMagnitude (c, 0, filters.length), 1e-4f) << rate << " " << c;
            EXPECT_LT (filters.samples.getMagnitude (c, 0, filters.length), 1.0f) << rate << " " << c;
        }
    }
    EXPECT_TRUE (leftovers ("KEMAR Test").isEmpty());
    EXPECT_TRUE (HrtfSets::listUserSets().contains ("KEMAR Test"));
}

TEST_F (KemarConversion, DecoderLoadsAndUsesTheConvertedSet)
{
    ASSERT_EQ (status, 0);
    for (double rate : { 48000.0, 88200.0 })
    {
        MorvaneAudioProcessor processor;
        // The set is chosen in the state before prepareToPlay, so that preparing loads the
        // converted files.
        processor.stateProperties().set (DecoderStateKeys::currentHRTF, "KEMAR Test");
        processor.prepareToPlay (rate, 512);
        EXPECT_TRUE (processor.readings().hrtfAvailable.load()) << rate;
        expectSidesHeardOnTheirSide (processor, rate);
    }

    // The built-in set agrees.
    MorvaneAudioProcessor builtIn;
    // The built-in set, with no currentHRTF set, must pass the same side check.
    builtIn.prepareToPlay (48000.0, 512);
    expectSidesHeardOnTheirSide (builtIn, 48000.0);
}

// The processor's worker: a request made on the message thread is converted
// on "SofaProcess", and the path reaches the state tree on the message thread.
TEST (SofaWorker, ConvertsARequestAndRecordsThePath)
{
    const auto file = writeSofa (scratchFolder().getChildFile ("worker").getChildFile ("Worker.sofa"),
                                 octahedron (shapedResponse (32, 0.5f), shapedResponse (32, 0.3f)));
    MorvaneAudioProcessor processor;
    processor.requestSofaConversion (file);
    // A request starts the worker thread.
    EXPECT_TRUE (processor.isThreadRunning());
    // Conversion may take up to 20 s; the message loop is pumped while waiting.
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.isSofaFinished(); }, 20000));
    EXPECT_FALSE (processor.isSofaProcessing());
    EXPECT_EQ (processor.getSofaStatus(), 0);
    // The path reaches the state tree through a message, so it is waited for separately, after the
    // finished flag.
    EXPECT_TRUE (Vst3TestHost::pumpUntil ([&]
                                          { return processor.stateProperties().get (DecoderStateKeys::customHRTFPath).toString() == file.getFullPathName(); },
                                          5000));

    // The finished flag is cleared first; stopping the worker while it is idle must end its
    // thread.
    processor.clearSofaFinished();
    processor.stopSofaWorkerIfIdle();
    EXPECT_FALSE (processor.isThreadRunning());

    // The set converted from Worker.sofa is named after it and loads at 96 kHz.
    processor.stateProperties().set (DecoderStateKeys::currentHRTF, "Worker");
    processor.prepareToPlay (96000.0, 256);
    EXPECT_TRUE (processor.readings().hrtfAvailable.load());
}

TEST (SofaWorker, FailedConversionIsReportedAndRecordsNoPath)
{
    MorvaneAudioProcessor processor;
    processor.requestSofaConversion (scratchFolder().getChildFile ("nowhere.sofa"));
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&] { return processor.isSofaFinished(); }, 20000));
    // A missing file gives status −1.
    EXPECT_EQ (processor.getSofaStatus(), -1);
    // Any path write that the worker posted would have been delivered by now, so the empty path
    // below is the final state.
    drainMessages();
    EXPECT_EQ (processor.stateProperties().get (DecoderStateKeys::customHRTFPath).toString(), "");
    EXPECT_FALSE (HrtfSets::listUserSets().contains ("nowhere"));
}

// Two requests made back to back.
TEST (SofaWorker, ASecondRequestIsNotLost)
{
    const auto folder = scratchFolder().getChildFile ("queued");
    const auto first = writeSofa (folder.getChildFile ("First.sofa"), octahedron (shapedResponse (32, 0.5f), shapedResponse (32, 0.3f)));
    const auto second = writeSofa (folder.getChildFile ("Second.sofa"), octahedron (shapedResponse (32, 0.2f), shapedResponse (32, 0.3f)));

    MorvaneAudioProcessor processor;
    processor.requestSofaConversion (first);
    processor.requestSofaConversion (second);
    // The wait needs the second set listed, the worker finished and no request pending, so that a
    // second request dropped while the first ran would time out here.
    ASSERT_TRUE (Vst3TestHost::pumpUntil ([&]
                                          { return HrtfSets::listUserSets().contains ("Second") && processor.isSofaFinished()
                                                   && ! processor.isSofaRequestPending(); },
                                          20000));
    EXPECT_EQ (processor.getSofaStatus(), 0);
}

// Destroying the processor during a conversion asks the worker to stop and
// waits for it, not for long: the conversion ends early and leaves nothing
// behind. A file whose resampling never ended used to hold the destruction
// for good.
TEST (SofaWorker, DestructionStopsARunningConversion)
{
    const auto folder = scratchFolder().getChildFile ("destroy");
    // A full-size set, long enough to be running when the processor is destroyed, and below it one
    // at 1 GHz, which is refused.
    const auto file = folder.getChildFile ("Interrupted.sofa");
    folder.createDirectory();
    ASSERT_TRUE (lumo::test::kemarSofaFile().copyFileTo (file));
    SofaOptions fastRate;
    fastRate.sampleRate = 1.0e9;
    const auto fast = writeSofa (folder.getChildFile ("Fast.sofa"), octahedron (shapedResponse (32, 0.5f), shapedResponse (32, 0.5f)), fastRate);

    for (const auto& f : { file, fast })
    {
        // The watchdog turns a destructor that never returns into a failure after 10 s.
        Watchdog watchdog ("destroying the processor while it converts " + f.getFileName(), 10000);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        {
            MorvaneAudioProcessor processor;
            processor.requestSofaConversion (f);
            // Waits, up to 5 s, until the conversion is running or has already ended; the
            // processor is destroyed at the closing brace.
            Vst3TestHost::pumpUntil ([&] { return processor.isSofaProcessing() || processor.isSofaFinished(); }, 5000);
        }
        // The 7 s limit covers both the wait to start and the destruction.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 7000.0) << f.getFileName();
    }
    EXPECT_FALSE (HrtfSets::userSetFolder ("Interrupted").exists());
    EXPECT_FALSE (HrtfSets::userSetFolder ("Fast").exists());
}

// A large set (16,384 directions) makes every step of a conversion long:
// opening, triangulating, half a gigabyte of spectra, the transforms'
// planning. Wherever in it the processor is destroyed, the worker is waited
// for until it has ended, and not for long. Ending it by force after a
// time-out used to crash the host: the killed worker went on over the freed
// processor, or its unwinding aborted the process.
TEST (SofaWorker, DestructionAnywhereInALargeConversionWaitsBriefly)
{
    // 16,384 directions of 8-sample responses at 44.1 kHz.
    SofaOptions options;
    options.sampleRate = 44100.0;
    const auto file = writeSofa (scratchFolder().getChildFile ("large").getChildFile ("Large.sofa"),
                                 sphere (16384, shapedResponse (8, 0.5f), shapedResponse (8, 0.3f)), options);

    // Milliseconds of message-loop pumping before the processor is destroyed.
    for (int point : { 50, 200, 400, 700, 1000, 1500, 2500 })
    {
        Watchdog watchdog ("destroying the processor " + juce::String (point) + " ms into a large conversion", 20000);
        bool converting = false;
        double destroyed = 0.0;
        {
            MorvaneAudioProcessor processor;
            processor.requestSofaConversion (file);
            // The predicate is never true, so this only runs the message loop for point
            // milliseconds.
            Vst3TestHost::pumpUntil ([] { return false; }, point);
            // Checked below: each point must fall while a conversion is still running, or the test
            // would not be timing what it means to.
            converting = processor.isSofaProcessing();
            destroyed = juce::Time::getMillisecondCounterHiRes();
        }
        // Only the destructor's time, from the end of the block's last statement.
        const auto waited = juce::Time::getMillisecondCounterHiRes() - destroyed;
        std::printf ("destroyed %d ms into the conversion (%s): waited %.1f ms\n", point,
                     converting ? "converting" : "not converting", waited);
        EXPECT_TRUE (converting) << point;
        // Only a hang fails here; the figure printed is the one to watch.
        EXPECT_LT (waited, 1000.0) << point;
    }
    EXPECT_FALSE (HrtfSets::userSetFolder ("Large").exists());
}
