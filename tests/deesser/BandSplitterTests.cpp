/*
 * Checks BandSplitter's three-band split against a plain model made of six MultiSmoothIIR filters
 * run one after another. FilterByFilter copies the input into low, mid and high buffers, filters
 * each, takes the low band as the difference of a low- and high-pass pair run on the low-passed
 * signal, and negates the mid band scaled by one gain per sample. The test feeds both the same
 * random blocks, gains and edge moves, with each vector width this processor supports, and asserts
 * that the samples are equal.
 */
#include "deesser/BandSplitter.h"

#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int numChannels = BandSplitter::numChannels;

// The band split with six filters, one per section, run one after the other
// over copies of the input: the plain form of what the splitter computes.
class FilterByFilter
{
public:
    // Each filter is prepared for all numChannels, and the band buffers for maxBlock, so process
    // must never get a longer block.
    FilterByFilter (double sampleRate, int maxBlock)
    {
        for (auto* filter : filters())
            filter->prepare ({ sampleRate, (juce::uint32) maxBlock, (juce::uint32) numChannels });
        for (auto* band : { &low, &allPassLow, &allPassHigh, &mid, &high })
            band->setSize (numChannels, maxBlock);
    }

    // The lower edge sets the low band's low pass and the mid band's high pass; the upper edge's
    // low and high pass each go into two filters, the all-pass pair and the mid/high split.
    void setEdges (const BandSplitter::Sections& lower, const BandSplitter::Sections& upper)
    {
        *lowBandLowPass.coefficients = lower.lowPass;
        *midBandHighPass.coefficients = lower.highPass;
        *allPassLowPass.coefficients = upper.lowPass;
        *midBandLowPass.coefficients = upper.lowPass;
        *allPassHighPass.coefficients = upper.highPass;
        *highBandHighPass.coefficients = upper.highPass;
    }

    void reset()
    {
        for (auto* filter : filters())
            filter->reset();
    }

    // Channels from numInputs on are fed zeros, channels from active on are written as zero, gains
    // holds one value per sample, and midBandOnly outputs only the treated mid band.
    void process (juce::AudioBuffer<float>& buffer, int numInputs, int active, const float* gains, bool midBandOnly)
    {
        const auto n = buffer.getNumSamples();
        for (int c = 0; c < numChannels; ++c)
            for (auto* band : { &low, &mid, &high })
                if (c < numInputs)
                    band->copyFrom (c, 0, buffer, c, 0, n);
                else
                    band->clear (c, 0, n);

        // The low pass must run first, since the all-pass pair works on its output.
        run (lowBandLowPass, low, n);
        for (int c = 0; c < numChannels; ++c)
        {
            allPassLow.copyFrom (c, 0, low, c, 0, n);
            allPassHigh.copyFrom (c, 0, low, c, 0, n);
        }
        run (allPassLowPass, allPassLow, n);
        run (allPassHighPass, allPassHigh, n);
        run (midBandHighPass, mid, n);
        run (midBandLowPass, mid, n);
        run (highBandHighPass, high, n);

        for (int c = 0; c < numChannels; ++c)
            for (int k = 0; k < n; ++k)
            {
                // The mid band is scaled, then negated: mid 0.5 at gain 0.4 gives −0.2.
                const auto treated = -(mid.getSample (c, k) * gains[k]);
                const auto lowBand = allPassLow.getSample (c, k) - allPassHigh.getSample (c, k);
                const auto value = midBandOnly ? treated : treated + lowBand + high.getSample (c, k);
                buffer.setSample (c, k, c < active ? value : 0.0f);
            }
    }

private:
    // All six filters, for prepare and reset.
    std::vector<MultiSmoothIIR<float>*> filters()
    {
        return { &lowBandLowPass, &midBandHighPass, &allPassLowPass, &allPassHighPass, &midBandLowPass, &highBandHighPass };
    }

    static void run (MultiSmoothIIR<float>& filter, juce::AudioBuffer<float>& band, int n)
    {
        // The view shares the band's memory but is n samples long, so the filter processes the
        // block and not the buffer's maxBlock length.
        juce::AudioBuffer<float> view (band.getArrayOfWritePointers(), numChannels, n);
        filter.process (view);
    }

    MultiSmoothIIR<float> lowBandLowPass, midBandHighPass, allPassLowPass, allPassHighPass, midBandLowPass, highBandHighPass;
    juce::AudioBuffer<float> low, allPassLow, allPassHigh, mid, high;
};

std::vector<BandSplitter::Vectors> vectorsOfThisProcessor()
{
    // SSE2 is always tested; AVX only when widestVectors reports it.
    std::vector<BandSplitter::Vectors> result { BandSplitter::Vectors::sse2 };
    if (BandSplitter::widestVectors() == BandSplitter::Vectors::avx)
        result.push_back (BandSplitter::Vectors::avx);
    return result;
}

const char* nameOf (BandSplitter::Vectors vectors) { return vectors == BandSplitter::Vectors::avx ? "avx" : "sse2"; }
} // namespace

// While nothing glides the splitter runs its sections in one pass; while an
// edge glides, filter by filter. Either way, with either vector width, every
// sample is what the six filters one by one give, to the last bit, across
// host blocks of any length, fewer input channels and edges that move.
TEST (BandSplitter, GivesTheFiltersOwnResultToTheLastBit)
{
    struct Move
    {
        int block;
        float lower, upper;
    };
    // The cases include blocks shorter than maxBlock (1, 2, 3, 7, 13), fewer inputs than channels,
    // fewer active channels than inputs, edges that move at set blocks, and a case with no moves.
    const struct
    {
        double rate;
        int maxBlock;
        std::vector<int> blocks;
        int numInputs, active;
        bool midBandOnly;
        std::vector<Move> moves;
    } cases[] = {
        { 48000, 512, std::vector<int> (12, 512), 4, 4, false, { { 3, 4000, 9000 }, { 8, 2500, 5000 } } },
        { 44100, 256, { 100, 256, 7, 256, 3, 255, 256, 256, 256, 256, 1, 256 }, 4, 4, true, { { 2, 3000, 3100 } } },
        { 48000, 64, { 64, 13, 64, 64, 64, 5, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64 }, 2, 1, false,
          { { 10, 7000, 14000 } } },
        { 96000, 480, { 480, 479, 480, 480, 2, 480 }, 3, 3, false, {} },
        { 22050, 512, { 512, 512, 512, 512 }, 4, 4, false, { { 1, 9258, 9922 } } },
    };

    for (const auto& c : cases)
        for (const auto vectors : vectorsOfThisProcessor())
        {
            BandSplitter splitter;
            splitter.prepare ({ c.rate, (juce::uint32) c.maxBlock, (juce::uint32) numChannels }, vectors);
            FilterByFilter reference (c.rate, c.maxBlock);

            const auto setEdges = [&] (float lower, float upper) {
                const auto lowerSections = BandSplitter::sectionsAt (lower, c.rate), upperSections = BandSplitter::sectionsAt (upper, c.rate);
                splitter.setLowerEdge (lowerSections);
                splitter.setUpperEdge (upperSections);
                reference.setEdges (lowerSections, upperSections);
            };
            // Both start from the same sections and are reset after them, so the filters' states
            // start cleared.
            setEdges (3535.53f, 7071.07f);
            splitter.reset();
            reference.reset();
            // The splitter is told the active count up front; the reference learns it only through
            // process.
            splitter.setActiveChannels (c.active);

            // A fixed seed makes every run use the same input and gains.
            juce::Random random (11);
            for (size_t b = 0; b < c.blocks.size(); ++b)
            {
                // An edge move is applied to both before block b is processed.
                for (const auto& move : c.moves)
                    if (move.block == (int) b)
                        setEdges (move.lower, move.upper);

                const auto n = c.blocks[b];
                // Input uniform in [−0.5, 0.5) and gains in [0.2, 1.0).
                auto input = lumo::test::makeBuffer (numChannels, n, [&] (int, int) { return 0.5f * (2.0f * random.nextFloat() - 1.0f); });
                std::vector<float> gains ((size_t) n);
                for (auto& g : gains)
                    g = 0.2f + 0.8f * random.nextFloat();

                auto fromSplitter = input, fromFilters = input;
                splitter.process (fromSplitter, c.numInputs, c.active, gains.data(), c.midBandOnly);
                reference.process (fromFilters, c.numInputs, c.active, gains.data(), c.midBandOnly);

                // ASSERT_EQ on floats demands exact equality, bit for bit apart from signed zeros.
                for (int ch = 0; ch < numChannels; ++ch)
                    for (int k = 0; k < n; ++k)
                        ASSERT_EQ (fromSplitter.getSample (ch, k), fromFilters.getSample (ch, k))
                            << nameOf (vectors) << " at " << c.rate << " Hz, block " << b << ", channel " << ch << ", sample " << k;
            }
        }
}
