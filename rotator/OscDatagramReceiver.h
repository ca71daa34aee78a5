#pragma once

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <mutex>

// Receives OSC datagrams on a UDP port of its own and hands each message or
// bundle to one listener on its own thread ("JUCE OSC server"). Datagrams are
// read by OscPacket, never by the framework's receiver.
class OscDatagramReceiver : private juce::Thread
{
public:
    using Listener = juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>;

    explicit OscDatagramReceiver (Listener&);
    ~OscDatagramReceiver() override;

    // Closes any open port, then binds the given one (0 to 65535, 0 letting
    // the system choose) on every local address; false when it could not.
    bool connect (int port);
    // Stops the thread and closes the port; nothing when none is open.
    void disconnect();

private:
    void run() override;
    // With the connection lock held.
    void stop();
    void closeSockets();

    Listener& listener;
    std::mutex connection;
    int socketHandle = -1;
    // Wakes the thread at once when it is told to stop.
    int wakeHandle = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscDatagramReceiver)
};
