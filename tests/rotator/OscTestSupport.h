#pragma once

#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Holds a UDP port on any address without SO_REUSEADDR, so that nobody else can
// bind it; with port 0 it takes one the system picks.
class UdpPortHolder
{
public:
    explicit UdpPortHolder (int wanted = 0)
    {
        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_ANY);
        address.sin_port = htons ((std::uint16_t) wanted);
        if (::bind (handle, (sockaddr*) &address, sizeof (address)) == 0)
        {
            socklen_t length = sizeof (address);
            ::getsockname (handle, (sockaddr*) &address, &length);
            port = ntohs (address.sin_port);
        }
    }

    ~UdpPortHolder() { release(); }

    void release()
    {
        if (handle >= 0)
            ::close (handle);
        handle = -1;
    }

    int port = 0;

private:
    int handle = -1;
};

// A UDP port that was free a moment ago.
inline int freeUdpPort()
{
    UdpPortHolder holder;
    return holder.port;
}

// Sends the datagrams described in JSON (see osc_send.py) to the local port,
// from a separate Python process.
inline void sendOsc (int port, const juce::String& json)
{
    // Debian's interpreter when present: version-manager shims take long to start.
    const juce::String python = juce::File ("/usr/bin/python3").existsAsFile() ? "/usr/bin/python3" : "python3";
    juce::ChildProcess sender;
    ASSERT_TRUE (sender.start (juce::StringArray { python, ROTATOR_TEST_DIR "/osc_send.py", juce::String (port), json }));
    const auto output = sender.readAllProcessOutput();
    ASSERT_EQ (sender.getExitCode(), 0u) << output;
}
