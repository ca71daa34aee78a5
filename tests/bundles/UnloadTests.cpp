// Every bundle loaded and unloaded again and again in one process, as a host
// built on the SDK's hosting code does it when a session drops a plug-in and
// takes it up again: the module really leaves the process each time, a cycle
// leaves no memory behind, and the module loaded again processes. The process
// links no JUCE and no FFTW, so that nothing the bundles use stays loaded for
// another reason, and takes a network of its own for the panner's fixed port.
#include "RawBundleCycle.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using lumo::test::SuiteBundle;
using lumo::test::TeardownOrder;

namespace
{
long residentBytes()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return resident * ::sysconf (_SC_PAGESIZE);
}

// What another user of FFTW in the host (a spectrum view, another plug-in)
// does once a bundle that planned with it is gone: plan and transform. A
// planner lock that went with the bundle would end the process here.
void expectFftwStillWorks()
{
    void* fftw = ::dlopen ("libfftw3f.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (fftw == nullptr)
        return; // nothing of the bundles' FFTW stayed

    const auto plan = reinterpret_cast<decltype (&fftwf_plan_dft_r2c_1d)> (::dlsym (fftw, "fftwf_plan_dft_r2c_1d"));
    const auto execute = reinterpret_cast<decltype (&fftwf_execute)> (::dlsym (fftw, "fftwf_execute"));
    const auto destroy = reinterpret_cast<decltype (&fftwf_destroy_plan)> (::dlsym (fftw, "fftwf_destroy_plan"));
    ASSERT_TRUE (plan != nullptr && execute != nullptr && destroy != nullptr);

    std::vector<float> in (64, 1.0f);
    std::vector<fftwf_complex> out (33);
    auto* p = plan (64, in.data(), out.data(), FFTW_ESTIMATE);
    ASSERT_NE (p, nullptr);
    execute (p);
    destroy (p);
    EXPECT_FLOAT_EQ (out[0][0], 64.0f);
    EXPECT_FLOAT_EQ (out[1][0], 0.0f);
    ::dlclose (fftw);
}

class BundleUnload : public lumo::test::RawBundleTest
{
};

TEST_P (BundleUnload, LeavesNothingBehindAndProcessesWhenLoadedAgain)
{
    const auto& bundle = GetParam();
    // The first cycles grow the process (the host's context, the C library's
    // arenas and caches); after them the resident size wanders by a few KB a
    // cycle at most. The fault this watches for cost about 220 KB a cycle.
    // Now and then a reading between two cycles dips by most of a megabyte
    // (memory handed back, to be taken again by the next cycle): so the
    // growth is read from the highest of a few readings at each end.
    constexpr int warmUpCycles = 8, measuredCycles = 24, window = 4;

    const auto began = std::chrono::steady_clock::now();
    std::vector<long> resident;
    for (int cycle = 0; cycle < warmUpCycles + measuredCycles; ++cycle)
    {
        if (cycle >= warmUpCycles)
            resident.push_back (residentBytes());
        // Hosts differ: JUCE's terminates the controller first, Ardour the component.
        const auto order = cycle % 2 == 0 ? TeardownOrder::controllerFirst : TeardownOrder::componentFirst;
        const auto result = lumo::test::runRawBundleCycle (bundle, 4, order);
        ASSERT_EQ (result.error, "") << "cycle " << cycle;
        ASSERT_TRUE (result.finite) << "cycle " << cycle;
        ASSERT_TRUE (result.unmapped) << "cycle " << cycle << ": the module stayed mapped after dlclose, so this test "
                                      << "proves nothing; does it define a unique symbol that UniqueSymbols.cpp lacks? "
                                      << "(nm -D on the module, type u)";
    }
    resident.push_back (residentBytes());
    const auto highest = [&] (size_t from) { return *std::max_element (resident.begin() + (long) from, resident.begin() + (long) (from + window)); };
    const auto growthPerCycle = (highest (resident.size() - window) - highest (0)) / (long) (resident.size() - window);
    std::cout << bundle.name << ": " << growthPerCycle << " bytes a cycle over " << measuredCycles << " cycles, "
              << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - began).count()
              << " ms in all\n";
#if ! defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer holds freed memory back; its leak check at exit stands in.)
    constexpr long allowedGrowthPerCycle = 16 * 1024;
    std::string readings;
    for (const auto bytes : resident)
        readings += std::to_string (bytes / 1024) + " ";
    EXPECT_LT (growthPerCycle, allowedGrowthPerCycle) << "resident KB after each cycle: " << readings;
#endif

    // Loaded once more, the bundle does its job: a sine in, a sound out.
    const auto last = lumo::test::runRawBundleCycle (bundle, 16, TeardownOrder::controllerFirst);
    ASSERT_EQ (last.error, "");
    EXPECT_TRUE (last.finite);
    EXPECT_GE (last.peak, 0.01f);

    expectFftwStillWorks();
}

INSTANTIATE_TEST_SUITE_P (EveryBundle, BundleUnload, ::testing::ValuesIn (lumo::test::suiteBundles()),
                          [] (const ::testing::TestParamInfo<SuiteBundle>& row) { return std::string (row.param.name); });
} // namespace

int main (int argc, char** argv)
{
    if (! lumo::test::enterOwnNetworkAndDisplay())
        return 1;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
