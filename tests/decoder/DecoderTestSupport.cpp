/*
 * Gives the decoder tests their fixtures and drivers: a scratch HOME set for the whole run, noise
 * and impulses encoded in four Ambisonic channels, WAV, RIFF and SOFA files written to disk, and
 * helpers that run a processor or an engine in fixed-size blocks. makeHostileSets uses the RIFF
 * writer and writeWav to put malformed user HRTF files at the paths HrtfSets::userFilterFile gives
 * for their names, and returns those names so a test can name each one in a state. responseWhen
 * sends the same impulse again and again until a condition holds or a deadline passes. Watchdog
 * ends the whole process when a scope outlives its timeout.
 */
#include "DecoderTestSupport.h"

#include "AmbisonicsBase.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace decodertest
{
namespace
{
// Every test of this binary runs with HOME in a scratch folder, so that the
// user HRTF folder is never the real one.
class ScratchHome : public ::testing::Environment
{
public:
    // Runs once, before the first test. Calling scratchFolder here creates the random folder on
    // first use. XDG_CONFIG_HOME is removed so that HOME alone decides any path that would
    // otherwise read it.
    void SetUp() override
    {
        const auto home = scratchFolder().getChildFile ("home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    // Deletes the scratch folder after the last test, together with the home inside it and every
    // fixture written under it.
    void TearDown() override { scratchFolder().deleteRecursively(); }
};

// The framework takes ownership of the environment. The pointer is kept only so that registration
// happens during static initialisation.
[[maybe_unused]] auto* const scratchHome = ::testing::AddGlobalTestEnvironment (new ScratchHome);

// Formats a value for the CDL text with nine decimal places. NaN and the two infinities are
// spelled out as words rather than formatted as digits.
juce::String number (float v)
{
    if (std::isnan (v))
        return "NaN";
    if (std::isinf (v))
        return v > 0 ? "Infinity" : "-Infinity";
    return juce::String (v, 9);
}

// A chunk of a hand-made RIFF file; a declared size other than the body's
// makes the chunk claim more than the file holds.
struct RiffChunk
{
    // The four-character chunk id, written without a terminator.
    const char* id;
    juce::MemoryBlock body;
    // When this is empty, the body's real size is written. 0xfffffff0, for example, claims about 4
    // GB after a body of 1200 bytes.
    std::optional<juce::uint32> declaredSize {};
};

// Builds the 16-byte body of a PCM fmt chunk in little-endian order. For 4 channels of 24 bits at
// 48000 Hz the byte rate is 48000 * 4 * 24 / 8 = 576000 and the block align is 12. The product is
// taken in 64 bits.
juce::MemoryBlock formatChunk (int channels, int bits, int sampleRate)
{
    juce::MemoryOutputStream out;
    out.writeShort (1); // integer PCM
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    out.writeInt ((int) ((juce::int64) sampleRate * channels * bits / 8));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return out.getMemoryBlock();
}

// Makes a block of size bytes, every one of them set to value. For example, bytes (300, 1) is 300
// bytes of 1.
juce::MemoryBlock bytes (size_t size, char value = 0)
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) value);
    return block;
}

// Writes "RIFF", a size of 0 and "WAVE", then each chunk as id, declared size and body. An odd
// body gets one pad byte that its declared size leaves out.
void writeRiff (const juce::File& file, const std::vector<RiffChunk>& chunks)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (0);
    out.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        out.write (c.id, 4);
        out.writeInt ((int) c.declaredSize.value_or ((juce::uint32) c.body.getSize()));
        out.write (c.body.getData(), c.body.getSize());
        if (c.body.getSize() % 2 != 0)
            out.writeByte (0);
    }
    auto block = out.getMemoryBlock();
    // The RIFF size counts everything after its own field: the whole file minus the 8 bytes of
    // "RIFF" and the size itself. It is patched in little-endian at offset 4 once the total is
    // known.
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() - 8);
    block.copyFrom (&riffSize, 4, 4);

    file.getParentDirectory().createDirectory();
    // Removes any earlier fixture at the path before the new bytes go there.
    file.deleteFile();
    file.replaceWithData (block.getData(), block.getSize());
}

// Filters of 16 samples, one per channel; the last one holds the given value.
std::vector<std::vector<float>> filtersWith (int channels, float value)
{
    // Every channel holds 16 taps of 0.1, and only tap 5 of the last channel is changed.
    // filtersWith (4, NaN) therefore holds a single NaN among 63 finite taps.
    std::vector<std::vector<float>> filters ((size_t) channels, std::vector<float> (16, 0.1f));
    filters.back()[5] = value;
    return filters;
}

// Joins the values with commas, as the data section of the CDL text expects.
juce::String list (const std::vector<float>& values)
{
    juce::StringArray parts;
    for (auto v : values)
        parts.add (number (v));
    return parts.joinIntoString (", ");
}
} // namespace

// Creates the folder once per process, in the temp directory, under a random 64-bit hex suffix, so
// runs running side by side do not share files. After TearDown, calls still return the same path,
// but nothing is there any more.
juce::File scratchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("lumo-decoder-tests-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        f.createDirectory();
        return f;
    }();
    return folder;
}

juce::StringArray makeHostileSets (int rate)
{
    const auto inf = std::numeric_limits<float>::infinity();
    // 65535 channels read as a signed count are refused by the framework's
    // reader; 32767 channels of 32 bits make frames wider than its buffer.
    const auto oneFrame = (juce::uint32) (32767 * 4);
    // Each entry pairs a set name with the code that puts its file in place. Truncated declares 4
    // * 3 * 256 = 3072 bytes, 256 frames of four 24-bit channels, but holds 300. Runaway List
    // declares 0x7ffffff0 bytes for a LIST chunk holding 4. Too Long has one tap more than
    // HrtfSets::maxFilterLength. Folder, Pipe and Device put a directory, a FIFO or a link to
    // /dev/zero where the file would be.
    const std::pair<const char*, std::function<void (const juce::File&)>> sets[] = {
        { "Garbage", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("RIFF but not really a wave file"); } },
        { "Empty", [rate] (const juce::File& f) { writeWav (f, std::vector<std::vector<float>> (4), rate); } },
        { "Too Long", [rate] (const juce::File& f) { writeWav (f, std::vector<std::vector<float>> (4, std::vector<float> ((size_t) HrtfSets::maxFilterLength + 1, 0.001f)), rate, 16); } },
        { "Not A Number", [rate] (const juce::File& f) { writeWav (f, filtersWith (4, std::nanf ("")), rate, 32); } },
        { "Infinite", [rate, inf] (const juce::File& f) { writeWav (f, filtersWith (4, -inf), rate, 32); } },
        { "Enormous", [rate] (const juce::File& f) { writeWav (f, filtersWith (4, 3.0e38f), rate, 32); } },
        { "Folder", [] (const juce::File& f) { f.createDirectory(); } },
        { "One Channel", [rate] (const juce::File& f) { writeWav (f, filtersWith (1, 0.5f), rate); } },
        { "Two Channels", [rate] (const juce::File& f) { writeWav (f, filtersWith (2, 0.5f), rate); } },
        { "Five Channels", [rate] (const juce::File& f) { writeWav (f, filtersWith (5, 0.5f), rate); } },
        { "No Channels", [rate] (const juce::File& f) { writeRiff (f, { { "fmt ", formatChunk (0, 24, rate) }, { "data", bytes (48) } }); } },
        { "32767 Channels", [rate, oneFrame] (const juce::File& f)
          { writeRiff (f, { { "fmt ", formatChunk (32767, 32, rate) }, { "data", bytes (64), oneFrame } }); } },
        { "Truncated", [rate] (const juce::File& f) { writeRiff (f, { { "fmt ", formatChunk (4, 24, rate) }, { "data", bytes (300, 1), 4 * 3 * 256 } }); } },
        { "4 GB Data", [rate] (const juce::File& f) { writeRiff (f, { { "fmt ", formatChunk (4, 24, rate) }, { "data", bytes (1200, 1), 0xfffffff0u } }); } },
        { "Runaway List", [rate] (const juce::File& f)
          { writeRiff (f, { { "fmt ", formatChunk (4, 24, rate) }, { "data", bytes (4 * 3 * 16, 1) }, { "LIST", juce::MemoryBlock ("adtl", 4), 0x7ffffff0u } }); } },
        { "Pipe", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.deleteFile(); ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
        { "Device", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f, true)); } },
    };

    juce::StringArray names;
    // A failed ASSERT inside a maker returns only from that lambda, so the loop goes on and the
    // name is still added to the list.
    for (const auto& [name, make] : sets)
    {
        // Every set goes to the user folder of the scratch home, at the path built from its name,
        // 1 and the rate.
        make (HrtfSets::userFilterFile (name, 1, rate));
        names.add (name);
    }
    return names;
}

namespace
{
// The input's first four channels (the rest silent), processed in place in
// blocks of at most blockSize samples.
juce::AudioBuffer<float> inBlocks (const juce::AudioBuffer<float>& input, int blockSize,
                                   const std::function<void (juce::AudioBuffer<float>&)>& processBlock)
{
    // Copies at most four channels: extra input channels are dropped, and missing ones stay
    // silent.
    juce::AudioBuffer<float> buffer (4, input.getNumSamples());
    buffer.clear();
    for (int c = 0; c < juce::jmin (4, input.getNumChannels()); ++c)
        buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        // The block points into buffer at offset start, so processing in place writes the result
        // straight into buffer. 1000 samples in blocks of 512 are processed as blocks of 512 and
        // 488.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, start,
                                        juce::jmin (blockSize, buffer.getNumSamples() - start));
        processBlock (block);
    }
    return buffer;
}

using Processing = std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>;

juce::AudioBuffer<float> responseWhen (const Processing& process, int channel, int length,
                                       const std::function<bool (const juce::AudioBuffer<float>&)>& condition,
                                       int timeoutMilliseconds)
{
    // After the deadline the last response is returned even if the condition never held, so the
    // caller must still check it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    for (;;)
    {
        auto response = process (impulseOn (channel, length));
        if (condition (response) || juce::Time::getMillisecondCounter() > deadline)
            return response;
        juce::AudioBuffer<float> quiet (4, length);
        quiet.clear();
        // One length of silence between tries keeps each response free of the previous response's
        // tail.
        process (quiet); // lets the last response's tail die away
        juce::Thread::yield();
    }
}
} // namespace

// The MIDI buffer is empty and shared by every block.
juce::AudioBuffer<float> process (MorvaneAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::MidiBuffer midi;
    return inBlocks (input, blockSize, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

juce::AudioBuffer<float> process (DecodingEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                  const DecodingSettings& settings)
{
    return inBlocks (input, blockSize, [&] (juce::AudioBuffer<float>& block) { engine.process (block, settings); });
}

// Scales one noise signal by the first-order SN3D gains for the direction, so each channel is that
// gain times a sample in [-0.5, 0.5). The fixed seed gives the same signal on every call, which
// lets two instances be compared sample for sample.
juce::AudioBuffer<float> encodedNoise (float azimuth, float elevation, int length)
{
    std::vector<float> gains;
    AmbisonicsBase::ambiChannelsSN3D (azimuth, elevation, 1, gains);
    juce::Random random (11);
    juce::AudioBuffer<float> buffer (4, length);
    for (int i = 0; i < length; ++i)
    {
        const auto s = random.nextFloat() - 0.5f;
        for (int c = 0; c < 4; ++c)
            buffer.setSample (c, i, gains[(size_t) c] * s);
    }
    return buffer;
}

// A single unit sample at index 0 of one channel, which must be between 0 and 3.
juce::AudioBuffer<float> impulseOn (int channel, int length)
{
    juce::AudioBuffer<float> buffer (4, length);
    buffer.clear();
    buffer.setSample (channel, 0, 1.0f);
    return buffer;
}

juce::AudioBuffer<float> impulseResponseWhen (MorvaneAudioProcessor& processor, int channel, int length, int blockSize,
                                              const std::function<bool (const juce::AudioBuffer<float>&)>& condition,
                                              int timeoutMilliseconds)
{
    return responseWhen ([&] (const auto& input) { return process (processor, input, blockSize); }, channel, length, condition,
                         timeoutMilliseconds);
}

juce::AudioBuffer<float> impulseResponseWhen (DecodingEngine& engine, const DecodingSettings& settings, int channel, int length,
                                              int blockSize, const std::function<bool (const juce::AudioBuffer<float>&)>& condition,
                                              int timeoutMilliseconds)
{
    return responseWhen ([&] (const auto& input) { return process (engine, input, blockSize, settings); }, channel, length,
                         condition, timeoutMilliseconds);
}

// Sums in double. A length of zero returns 0 instead of dividing by zero, and [1, -1] gives 1.
float rms (const float* data, int length)
{
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += (double) data[i] * data[i];
    return length > 0 ? (float) std::sqrt (sum / length) : 0.0f;
}

// The frame count is taken from the first channel, so no channel may be shorter than it. Four
// empty channels give a header with no samples at all.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, int sampleRate, int bits,
               const juce::StringPairArray& metadata)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    const auto frames = channels.empty() ? 0 : (int) channels[0].size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), frames);
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, channels[(size_t) c][(size_t) i]);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned) channels.size(), bits, metadata, 0));
    // If no writer is made, the test fails here and the function returns without writing any
    // samples.
    ASSERT_NE (writer, nullptr);
    if (frames > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Writes the measurements as CDL text and has ncgen turn it into a netCDF-4 file. Receivers
// alternate left and right responses at y = +0.09 and -0.09. Each measurement's responses are laid
// out receiver by receiver. n is the first measurement's left length, or 1 when there are no
// measurements.
juce::File writeSofa (const juce::File& file, const std::vector<Measurement>& measurements, const SofaOptions& options)
{
    const auto m = (int) measurements.size();
    const auto n = m > 0 ? (int) measurements[0].left.size() : 1;
    std::vector<float> positions, responses, receivers;
    for (const auto& meas : measurements)
    {
        // With mismatchedSources, the last measurement gets no position, so SourcePosition has one
        // row fewer than M. Six measurements give MS = 5 and 15 position values.
        if (! options.mismatchedSources || &meas != &measurements.back())
            positions.insert (positions.end(), { meas.x, meas.y, meas.z });
        for (int r = 0; r < options.receivers; ++r)
        {
            const auto& ir = r % 2 == 0 ? meas.left : meas.right;
            responses.insert (responses.end(), ir.begin(), ir.end());
        }
    }
    for (int r = 0; r < options.receivers; ++r)
        receivers.insert (receivers.end(), { 0.0f, r % 2 == 0 ? 0.09f : -0.09f, 0.0f });

    const auto sourceDimensions = options.mismatchedSources ? juce::String ("MS, C") : options.sourceDimensions;
    juce::String cdl;
    cdl << "netcdf fixture {\n"
        << "dimensions:\n"
        << "  I = 1 ;\n  C = 3 ;\n  R = " << options.receivers << " ;\n  E = 1 ;\n  N = " << n << " ;\n  M = " << m << " ;\n";
    if (options.mismatchedSources)
        cdl << "  MS = " << (m - 1) << " ;\n";
    cdl << "variables:\n"
        << "  double ListenerPosition(I, C) ;\n    ListenerPosition:Type = \"cartesian\" ;\n    ListenerPosition:Units = \"metre\" ;\n"
        << "  double ReceiverPosition(R, C, I) ;\n    ReceiverPosition:Type = \"cartesian\" ;\n    ReceiverPosition:Units = \"metre\" ;\n"
        << "  double SourcePosition(" << sourceDimensions << ") ;\n    SourcePosition:Type = \"cartesian\" ;\n    SourcePosition:Units = \"metre\" ;\n"
        << "  double EmitterPosition(E, C, I) ;\n    EmitterPosition:Type = \"cartesian\" ;\n    EmitterPosition:Units = \"metre\" ;\n"
        << "  double ListenerUp(I, C) ;\n"
        << "  double ListenerView(I, C) ;\n    ListenerView:Type = \"cartesian\" ;\n    ListenerView:Units = \"metre\" ;\n"
        << "  double Data.IR(" << options.irDimensions << ") ;\n"
        << "  double Data.SamplingRate(I) ;\n    Data.SamplingRate:Units = \"hertz\" ;\n"
        << "  double Data.Delay(I, R) ;\n"
        << "  :Conventions = \"SOFA\" ;\n  :Version = \"1.0\" ;\n  :SOFAConventions = \"SimpleFreeFieldHRIR\" ;\n"
        << "  :SOFAConventionsVersion = \"1.0\" ;\n  :APIName = \"test\" ;\n  :APIVersion = \"1.0\" ;\n"
        << "  :AuthorContact = \"\" ;\n  :Comment = \"\" ;\n  :DataType = \"FIR\" ;\n  :License = \"none\" ;\n"
        << "  :Organization = \"\" ;\n  :RoomType = \"free field\" ;\n  :Title = \"\" ;\n"
        << "data:\n"
        << "  ListenerPosition = 0, 0, 0 ;\n"
        << "  ReceiverPosition = " << list (receivers) << " ;\n"
        << "  SourcePosition = " << list (positions) << " ;\n"
        << "  EmitterPosition = 0, 0, 0 ;\n  ListenerUp = 0, 0, 1 ;\n  ListenerView = 1, 0, 0 ;\n"
        << "  Data.IR = " << list (responses) << " ;\n"
        << "  Data.SamplingRate = " << juce::String (options.sampleRate) << " ;\n"
        << "  Data.Delay = " << list (std::vector<float> ((size_t) options.receivers, 0.0f)) << " ;\n"
        << "}\n";

    file.getParentDirectory().createDirectory();
    const auto cdlFile = file.getSiblingFile (file.getFileName() + ".cdl");
    cdlFile.replaceWithText (cdl);
    // The target is deleted first, so a failed ncgen leaves no older file in its place.
    file.deleteFile();

    juce::ChildProcess ncgen;
    const auto started = ncgen.start (juce::StringArray { "ncgen", "-k", "nc4", "-o", file.getFullPathName(), cdlFile.getFullPathName() });
    // A missing ncgen or a non-zero exit code fails the test, but the path is still returned.
    EXPECT_TRUE (started) << "ncgen (Debian's netcdf-bin) is needed to make SOFA fixtures";
    if (started)
    {
        const auto output = ncgen.readAllProcessOutput();
        EXPECT_EQ (ncgen.getExitCode(), 0u) << output;
    }
    cdlFile.deleteFile();
    return file;
}

std::vector<Measurement> octahedron (const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<Measurement> result;
    // The six unit vectors along plus and minus x, y and z, each given the same pair of responses.
    const float points[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    for (const auto& p : points)
        result.push_back ({ p[0], p[1], p[2], left, right });
    return result;
}

// Places the points on a spiral over the unit sphere, with z evenly spaced and successive points
// turned by the golden angle, pi * (3 - sqrt 5), about 2.4 rad. For count = 2, z is 0.5 and -0.5.
std::vector<Measurement> sphere (int count, const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<Measurement> result;
    const auto goldenAngle = juce::MathConstants<double>::pi * (3.0 - std::sqrt (5.0));
    for (int i = 0; i < count; ++i)
    {
        const auto z = 1.0 - 2.0 * (i + 0.5) / count;
        const auto r = std::sqrt (1.0 - z * z);
        result.push_back ({ (float) (r * std::cos (goldenAngle * i)), (float) (r * std::sin (goldenAngle * i)), (float) z, left, right });
    }
    return result;
}

// The thread waits on finished until done is set or the timeout runs out. Testing done in the
// predicate also covers a notify that arrives before the wait begins. The lock, finished and done
// must already exist when the thread starts. On timeout, _Exit ends the process at once, without
// destructors or the test report.
Watchdog::Watchdog (juce::String what, int timeoutMilliseconds)
    : thread ([this, what, timeoutMilliseconds]
              {
                  std::unique_lock<std::mutex> l (lock);
                  if (! finished.wait_for (l, std::chrono::milliseconds (timeoutMilliseconds), [this] { return done; }))
                  {
                      std::fprintf (stderr, "FAILED: %s did not finish within %d ms\n", what.toRawUTF8(), timeoutMilliseconds);
                      std::fflush (stderr);
                      std::_Exit (1);
                  }
              })
{
}

// done is set under the lock and only then notified, so the waiting thread cannot miss it. The
// join keeps the thread from outliving the members it reads.
Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        done = true;
    }
    finished.notify_all();
    thread.join();
}
} // namespace decodertest
