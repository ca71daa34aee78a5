// The built bundle torn down as hosts tear plug-ins down, while a head-tracking
// app streams angles at its OSC port: the edit controller is terminated first,
// the processor destroyed after. Nothing of the plug-in's may reach the host's
// side of it in between.
#include "OscDatagram.h"
#include "OscTestSupport.h"
#include "TestHelpers.h"
#include "Vst3TestHost.h"
#include "rotator/RotatorStateKeys.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using lumo::test::editPluginState;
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
} // namespace

TEST (RotatorBundleTeardown, InstancesGoWhileOscAnglesStreamIn)
{
    // Hosts restore the default port; in a network of its own it is free.
    const bool isolated = lumo::test::enterPrivateNetwork();
    const int port = isolated ? 9001 : freeUdpPort();
    const auto bundle = lumo::test::bundleFile (LUMOROTATE_VST3_PATH);

    juce::MemoryBlock oscOn;
    {
        auto first = Vst3TestHost::loadOrFail (bundle);
        ASSERT_NE (first, nullptr);
        oscOn = editPluginState (Vst3TestHost::saveState (*first), [port] (juce::XmlElement& xml) {
            xml.setAttribute ("oscPortNumber", port);
            for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == ID::oscConnect)
                    param->setAttribute ("value", 1);
        });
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
