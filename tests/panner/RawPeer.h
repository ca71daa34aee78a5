#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace panner_test
{
// A peer that speaks raw bytes to the hub.
class RawPeer
{
public:
    explicit RawPeer (int port, int receiveBufferSize = 0);
    ~RawPeer();

    void close();

    void send (const void* data, size_t size);
    void send (const juce::MemoryBlock& block);
    void sendMessage (const juce::String& text);
    void sendHeader (juce::uint32 magic, juce::uint32 length);
    void endWriting();

    // The payloads of the frames that arrive within the time given (the message loop runs meanwhile).
    std::vector<std::string> receive (int milliseconds);

    // Reads whatever the hub sends; true once the hub has closed the connection.
    bool closedByHub (int timeoutMilliseconds = 5000);

    int handle = -1;
    bool connected = false;
    std::string received;
};

} // namespace panner_test
