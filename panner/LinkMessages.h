#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The wire format between panner instances: frames of a magic number, a
// payload length and a UTF-8 text payload, and the five text messages. Pure
// functions, so that both ends and the tests share one reading of the bytes.
namespace LinkMessages
{
constexpr juce::uint32 frameMagic = 0xf2b49e2c;
constexpr int frameHeaderSize = 8;

// Real messages are a few hundred bytes; anything longer is refused rather
// than allocated on a peer's say-so.
constexpr juce::uint32 maxPayloadSize = 64 * 1024;

// Screen geometry a peer or a stored state may ask the overlay window for.
constexpr int maxOverlayCoordinate = 16384;
constexpr int minOverlaySize = 1;
constexpr int maxOverlaySize = 16384;

int limitOverlayCoordinate (juce::int64 value);
int limitOverlaySize (juce::int64 value);

juce::MemoryBlock encodeFrame (const juce::MemoryBlock& payload);
juce::MemoryBlock encodeFrame (const juce::String& message);

// The payload length an 8-byte frame header announces, or nothing when the
// magic number is wrong or the length exceeds maxPayloadSize.
std::optional<juce::uint32> readFrameHeader (const void* header);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF) without a NUL: the only payloads that are read.
bool isValidText (const void* data, size_t size) noexcept;

// An instance identifier: 32 lowercase hexadecimal digits.
bool isInstanceId (const juce::String& text);

juce::String newConnection (const juce::String& uuid);
juce::String removeInstance (const juce::String& uuid);
juce::String sourceProperties (const juce::String& sender, const juce::String& uuid,
                               const juce::var& azimuth, const juce::var& elevation, const juce::var& width,
                               const juce::String& trackName, const juce::String& trackColour);
juce::String overlay (const juce::String& sender, bool open, int x, int y, int width, int height);
juce::String overlayOwner (const juce::String& owner);

enum class Kind
{
    newConnection,
    removeInstance,
    sourceProperties,
    overlay,
    overlayOwner
};

// One received message with its fields read, checked and limited.
struct Message
{
    Kind kind = Kind::newConnection;
    juce::String sender;
    juce::String uuid; // also the owner of "OverlayOwner", which may be "none"

    float azimuth = 0.0f, elevation = 0.0f, width = 0.0f;
    juce::String trackName, trackColour;

    bool open = false;
    int x = 0, y = 0, overlayWidth = 0, overlayHeight = 0;
};

// The message a payload carries, or nothing when the payload is not UTF-8
// text, the message is not one of the five or its fields are malformed (bad
// identifiers, a number field that is not wholly a finite decimal number, a
// source record without its "TrackName" and "TrackColour" markers).
std::optional<Message> parse (const juce::MemoryBlock& payload);
std::optional<Message> parse (const juce::String& text);

} // namespace LinkMessages
