// The built bundle torn down as hosts tear plug-ins down, while a head-tracking
// app streams angles at its OSC port: deactivated, then the edit controller
// and the component terminated in either order, then released. Once the host
// has deactivated an instance, nothing of the plug-in's may reach the host's
// side of it.
#include "OscDatagram.h"
#include "OscTestSupport.h"
#include "RawVst3Host.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "rotator/RotatorStateKeys.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using lumo::test::editPluginState;
using lumo::test::RawVst3Instance;
using lumo::test::RawVst3Module;
using lumo::test::TeardownOrder;
using lumo::test::Vst3TestHost;
namespace ID = RotatorParameterIDs;

namespace
{
Osc anglesMessage (const char* address, std::initializer_list<float> angles)
{
    auto message = Osc().text (address).text (std::string (",").append (angles.size(), 'f'));
    for (const float angle : angles)
        message.float32 (angle);
    return message;
}

// Sends what a head-tracking app sends, as fast as the socket takes it, from
// a thread of its own: every message a new head position, as /ypr, as one
// angle at a time, and in bundles.
class OscStream
{
public:
    explicit OscStream (int port) : thread ([this, port] { run (port); }) {}

    ~OscStream()
    {
        stop = true;
        thread.join();
    }

    std::atomic<long> sent { 0 };

private:
    void run (int port)
    {
        const int handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((std::uint16_t) port);

        for (int i = 0; ! stop; ++i)
        {
            const float angle = (float) (i % 3600) * 0.1f - 180.0f;
            Osc datagram;
            switch (i % 3)
            {
                case 0: datagram = anglesMessage ("/ypr", { angle, -angle * 0.5f, angle * 0.25f }); break;
                case 1: datagram = anglesMessage ("/yaw", { -angle }); break;
                default:
                    datagram.bundleHeader (1).element (anglesMessage ("/pitch", { angle * 0.5f })).element (anglesMessage ("/roll", { -angle }));
            }
            const auto& bytes = datagram.bytes;
            if (::sendto (handle, bytes.data(), bytes.size(), 0, (const sockaddr*) &address, sizeof (address)) > 0)
                ++sent;
            else
                std::this_thread::yield();
        }
        ::close (handle);
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

// The plug-in's own state block with the OSC port given and its switch on.
void switchOscOn (juce::XmlElement& xml, int port)
{
    xml.setAttribute ("oscPortNumber", port);
    for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == ID::oscConnect)
            param->setAttribute ("value", 1);
}

// Hosts restore the default port; in a network of its own it is free.
int oscPortForTeardown()
{
    return lumo::test::enterPrivateNetwork() ? 9001 : freeUdpPort();
}
} // namespace

TEST (RotatorBundleTeardown, InstancesGoWhileOscAnglesStreamIn)
{
    const int port = oscPortForTeardown();
    const auto bundle = lumo::test::bundleFile (LUMOROTATE_VST3_PATH);

    juce::MemoryBlock oscOn;
    {
        auto first = Vst3TestHost::loadOrFail (bundle);
        ASSERT_NE (first, nullptr);
        oscOn = editPluginState (Vst3TestHost::saveState (*first), [port] (juce::XmlElement& xml) { switchOscOn (xml, port); });
    }

    OscStream stream (port);
    int turned = 0;
    constexpr int cycles = 300;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto instance = Vst3TestHost::loadOrFail (bundle);
        ASSERT_NE (instance, nullptr);
        Vst3TestHost::restoreState (*instance, oscOn);
        Vst3TestHost::prepare (*instance, 48000.0, 64);

        // The angles arrive: the scene turns away from where it was.
        for (int block = 0; block < 50; ++block)
        {
            auto buffer = lumo::test::makeBuffer (4, 64, [] (int c, int) { return c == 3 ? 1.0f : 0.0f; });
            Vst3TestHost::process (*instance, buffer, 64);
            ASSERT_TRUE (lumo::test::allFinite (buffer));
            if (std::abs (buffer.getSample (3, 63) - 1.0f) > 1e-3f)
            {
                ++turned;
                break;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        instance->releaseResources();
    }

    EXPECT_GT (stream.sent.load(), 0);
    EXPECT_GT (turned, cycles / 2) << "the OSC angles turned the scene";
}

// As the SDK's hosting code does it (the component terminated first, as
// Ardour does too) and as JUCE's does (the controller first), each after
// deactivating. The host's side counts every edit the controller reports: the
// angles reach it while the instance is active, and none may come once the
// host has deactivated it, whenever the host then terminates it. The pause
// between the two is random, so that teardowns meet the plug-in's 20 ms
// writer at every phase. Mostly another instance stays loaded, as in a
// session, and the plug-in's message thread with it; every eighth teardown
// is of the last instance, which ends that thread.
class RotatorRawTeardown : public ::testing::TestWithParam<TeardownOrder>
{
};

TEST_P (RotatorRawTeardown, NoEditReachesTheHostOnceItDeactivated)
{
    const int port = oscPortForTeardown();
    RawVst3Module module (lumo::test::bundleFile (LUMOROTATE_VST3_PATH).getFullPathName().toStdString());
    ASSERT_TRUE (module.isOpen()) << module.error();

    std::vector<char> oscOn;
    {
        RawVst3Instance first (module);
        ASSERT_TRUE (first.isReady()) << first.error();
        const auto state = first.getState();
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.data(), (int) state.size());
        ASSERT_NE (xml, nullptr);
        switchOscOn (*xml, port);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        oscOn.assign ((const char*) block.getData(), (const char*) block.getData() + block.getSize());
    }

    OscStream stream (port);
    std::mt19937 random (1234);
    std::uniform_int_distribution<int> pauseMicroseconds (0, 25000);
    constexpr int blockSize = 64;
    std::vector<float> input (4 * blockSize), output (4 * blockSize);
    const std::vector<float*> in { &input[0], &input[blockSize], &input[2 * blockSize], &input[3 * blockSize] };
    const std::vector<float*> out { &output[0], &output[blockSize], &output[2 * blockSize], &output[3 * blockSize] };

    int turned = 0, heard = 0;
    constexpr int cycles = 160;
    std::unique_ptr<RawVst3Instance> other;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        if (cycle % 8 == 0)
            other.reset();
        else if (other == nullptr)
            other = std::make_unique<RawVst3Instance> (module, GetParam());

        std::shared_ptr<const lumo::test::ReportedEdits> edits;
        {
            RawVst3Instance instance (module, GetParam());
            ASSERT_TRUE (instance.setState (oscOn.data(), (int) oscOn.size())) << instance.error();
            ASSERT_TRUE (instance.start (48000.0, blockSize)) << instance.error();
            edits = instance.reportedEdits();

            // The angles arrive: the scene turns away from where it was, and
            // the parameters follow, which the host hears of.
            for (int block = 0; block < 200; ++block)
            {
                std::fill (input.begin(), input.end(), 0.0f);
                std::fill (&input[3 * blockSize], &input[4 * blockSize], 1.0f);
                ASSERT_TRUE (instance.process (in, out, blockSize));
                const bool turnedNow = std::abs (output[4 * blockSize - 1] - 1.0f) > 1e-3f;
                if (turnedNow && edits->total > 0)
                    break;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            turned += std::abs (output[4 * blockSize - 1] - 1.0f) > 1e-3f ? 1 : 0;
            heard += edits->total > 0 ? 1 : 0;

            instance.stop();
            std::this_thread::sleep_for (std::chrono::microseconds (pauseMicroseconds (random)));
        }
        ASSERT_EQ (edits->whileDeactivated.load(), 0) << "cycle " << cycle;
    }
    other.reset();

    EXPECT_GT (stream.sent.load(), 0);
    EXPECT_GT (turned, cycles / 2) << "the OSC angles turned the scene";
    EXPECT_GT (heard, cycles / 2) << "the host heard of the angles while the instance was active";
}

INSTANTIATE_TEST_SUITE_P (BothOrders, RotatorRawTeardown,
                          ::testing::Values (TeardownOrder::componentFirst, TeardownOrder::controllerFirst),
                          [] (const auto& test) { return test.param == TeardownOrder::componentFirst ? std::string ("ComponentFirst")
                                                                                                      : std::string ("ControllerFirst"); });
