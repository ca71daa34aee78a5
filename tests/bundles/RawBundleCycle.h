#pragma once

#include "BareXServer.h"
#include "PrivateNetwork.h"
#include "RawVst3Host.h"
#include "SuiteBundleRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// One life of a bundle in a host built on the SDK's hosting code, for the tests
// that host bundles without JUCE: the module loaded, an instance started and
// fed a sine, torn down, and the module closed again.
namespace lumo::test
{
// What one load, start, some blocks and unload showed.
struct RawBundleCycle
{
    std::string error;     // empty when the plug-in took every step
    bool finite = true;    // every output sample a number
    float peak = 0.0f;     // the largest output magnitude
    bool unmapped = false; // the module's file gone from the process after the close
};

// Sets up a process that hosts bundles without JUCE; call it first in main(),
// before any thread starts. An X server of its own for the rest of its life:
// a bundle's JUCE watches every window on its display, and the first time
// another client moves one it makes its Desktop, which starts a program and
// keeps memory; on the display the whole suite shares, other tests' windows
// would be charged to the bundle. Then a network of its own (the panners'
// threads inherit it). The server is started first: in a network of its own
// it would not see the other servers' sockets, take the first display number
// and replace that server's socket file, which other processes in networks
// of their own connect through. False, with the reason printed, without a
// display.
inline bool enterOwnNetworkAndDisplay()
{
    // Never destroyed: a server that goes before the bundles' connections ends the process.
    static const auto* server = new BareXServer();
    enterPrivateNetwork();

    if (! server->isRunning())
        std::fprintf (stderr, "%s\n", server->getError().c_str());
    return server->isRunning();
}

// A test for each suite bundle in a process that hosts them without JUCE. It
// loads lumo_unique_symbols (LUMO_UNIQUE_SYMBOLS_PATH) first: glibc keeps the
// first module that brings libstdc++'s unique symbols for good, and with this
// one first each bundle leaves the process and comes back afresh.
class RawBundleTest : public ::testing::TestWithParam<SuiteBundle>
{
public:
    static void SetUpTestSuite()
    {
        ASSERT_NE (::dlopen (LUMO_UNIQUE_SYMBOLS_PATH, RTLD_NOW | RTLD_LOCAL), nullptr) << ::dlerror();
    }
};

// Whether the file is mapped into this process (as the dynamic linker maps a module).
inline bool isMapped (const std::string& file)
{
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.size() >= file.size() && line.compare (line.size() - file.size(), file.size(), file) == 0)
            return true;
    return false;
}

// Loads the bundle, starts an instance at 48 kHz, feeds a sine to every input
// channel for the given number of 512-sample blocks, and tears the instance
// down and the module out again.
inline RawBundleCycle runRawBundleCycle (const SuiteBundle& bundle, int blocks, TeardownOrder order)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    RawBundleCycle result;
    std::string modulePath;
    {
        RawVst3Module module (bundle.path);
        modulePath = module.modulePath();
        RawVst3Instance instance (module, order);
        if (instance.isReady() && instance.start (sampleRate, blockSize))
        {
            std::vector<std::vector<float>> in ((size_t) instance.inputChannels(), std::vector<float> (blockSize));
            std::vector<std::vector<float>> out ((size_t) instance.outputChannels(), std::vector<float> (blockSize));
            std::vector<float*> inPointers, outPointers;
            for (auto& channel : in)
                inPointers.push_back (channel.data());
            for (auto& channel : out)
                outPointers.push_back (channel.data());

            for (int block = 0; block < blocks && result.error.empty(); ++block)
            {
                for (auto& channel : in)
                    for (int i = 0; i < blockSize; ++i)
                        channel[(size_t) i] = 0.5f * std::sin (2.0f * 3.14159265f * 440.0f * (float) (block * blockSize + i) / (float) sampleRate);
                if (! instance.process (inPointers, outPointers, blockSize))
                    result.error = "a block was refused";
                for (const auto& channel : out)
                    for (const auto sample : channel)
                    {
                        result.finite = result.finite && std::isfinite (sample);
                        result.peak = std::max (result.peak, std::abs (sample));
                    }
            }
        }
        if (result.error.empty())
            result.error = instance.error();
    }
    result.unmapped = ! modulePath.empty() && ! isMapped (std::filesystem::weakly_canonical (modulePath).string());
    return result;
}
} // namespace lumo::test
