#include "LinkMessages.h"

#include <cmath>

namespace LinkMessages
{
namespace
{
const juce::String keywordNewConnection ("NewConnection");
const juce::String keywordRemoveInstance ("RemoveInstance");
const juce::String keywordSourceProperties ("SourceProperties");
const juce::String keywordOverlay ("Overlay");
const juce::String keywordOverlayOwner ("OverlayOwner");
const juce::String noOwner ("none");

juce::String field (const juce::StringArray& tokens, int index)
{
    return juce::isPositiveAndBelow (index, tokens.size()) ? tokens[index] : juce::String();
}

// atoi's reading (leading blanks, a sign, the leading digits; none gives 0),
// saturating instead of overflowing.
juce::int64 readLeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    constexpr juce::int64 limit = juce::int64 (1) << 40;

    while (juce::CharacterFunctions::isDigit (*p))
    {
        value = juce::jmin (limit, value * 10 + (p.getAndAdvance() - '0'));
    }

    return negative ? -value : value;
}

std::optional<double> readNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (p);
    const auto asFloat = (float) value;

    if (! std::isfinite (value) || ! std::isfinite (asFloat))
        return std::nullopt;

    return (double) asFloat;
}

std::optional<float> readAngle (const juce::String& text, float minimum, float maximum)
{
    if (auto value = readNumber (text))
        return juce::jlimit (minimum, maximum, (float) *value);

    return std::nullopt;
}

std::optional<Message> parseSourceProperties (const juce::StringArray& tokens)
{
    Message m;
    m.kind = Kind::sourceProperties;
    m.sender = field (tokens, 1);
    m.uuid = field (tokens, 2);

    if (! isInstanceId (m.sender) || ! isInstanceId (m.uuid))
        return std::nullopt;

    const auto nameIndex = tokens.indexOf ("TrackName", true);
    const auto colourIndex = tokens.indexOf ("TrackColour", true);

    if (nameIndex < 0 || colourIndex < nameIndex)
        return std::nullopt;

    const auto azimuth = readAngle (field (tokens, 3), -180.0f, 180.0f);
    const auto elevation = readAngle (field (tokens, 4), -90.0f, 90.0f);
    const auto width = readAngle (field (tokens, 5), 0.0f, 180.0f);

    if (! azimuth || ! elevation || ! width)
        return std::nullopt;

    m.azimuth = *azimuth;
    m.elevation = *elevation;
    m.width = *width;
    m.trackName = tokens.joinIntoString (" ", nameIndex + 1, colourIndex - nameIndex - 1);
    m.trackColour = field (tokens, colourIndex + 1);
    return m;
}

std::optional<Message> parseOverlay (const juce::StringArray& tokens)
{
    Message m;
    m.kind = Kind::overlay;
    m.sender = field (tokens, 1);

    if (! isInstanceId (m.sender))
        return std::nullopt;

    const auto width = readNumber (field (tokens, 5));
    const auto height = readNumber (field (tokens, 6));

    if (! width || ! height)
        return std::nullopt;

    m.open = readLeadingInteger (field (tokens, 2)) != 0;
    m.x = limitOverlayCoordinate (readLeadingInteger (field (tokens, 3)));
    m.y = limitOverlayCoordinate (readLeadingInteger (field (tokens, 4)));
    m.overlayWidth = limitOverlaySize ((juce::int64) juce::jlimit (-1.0e9, 1.0e9, *width));
    m.overlayHeight = limitOverlaySize ((juce::int64) juce::jlimit (-1.0e9, 1.0e9, *height));
    return m;
}
} // namespace

int limitOverlayCoordinate (juce::int64 value)
{
    return (int) juce::jlimit ((juce::int64) -maxOverlayCoordinate, (juce::int64) maxOverlayCoordinate, value);
}

int limitOverlaySize (juce::int64 value)
{
    return (int) juce::jlimit ((juce::int64) minOverlaySize, (juce::int64) maxOverlaySize, value);
}

juce::MemoryBlock encodeFrame (const juce::MemoryBlock& payload)
{
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (frameMagic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) payload.getSize()) };
    juce::MemoryBlock frame (sizeof (header) + payload.getSize());
    frame.copyFrom (header, 0, sizeof (header));
    frame.copyFrom (payload.getData(), sizeof (header), payload.getSize());
    return frame;
}

juce::MemoryBlock encodeFrame (const juce::String& message)
{
    return encodeFrame (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

std::optional<juce::uint32> readFrameHeader (const void* header)
{
    const auto* bytes = static_cast<const juce::uint8*> (header);

    if (juce::ByteOrder::littleEndianInt (bytes) != frameMagic)
        return std::nullopt;

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length > maxPayloadSize)
        return std::nullopt;

    return length;
}

bool isInstanceId (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

juce::String newConnection (const juce::String& uuid) { return keywordNewConnection + " " + uuid; }

juce::String removeInstance (const juce::String& uuid) { return keywordRemoveInstance + " " + uuid; }

juce::String sourceProperties (const juce::String& sender, const juce::String& uuid,
                               const juce::var& azimuth, const juce::var& elevation, const juce::var& width,
                               const juce::String& trackName, const juce::String& trackColour)
{
    return keywordSourceProperties + " " + sender + " " + uuid + " " + azimuth.toString() + " " + elevation.toString()
           + " " + width.toString() + " TrackName " + trackName + " TrackColour " + trackColour;
}

juce::String overlay (const juce::String& sender, bool open, int x, int y, int width, int height)
{
    return keywordOverlay + " " + sender + " " + (open ? "1" : "0") + " " + juce::String (x) + " " + juce::String (y)
           + " " + juce::String (width) + " " + juce::String (height);
}

juce::String overlayOwner (const juce::String& owner) { return keywordOverlayOwner + " " + owner; }

std::optional<Message> parse (const juce::MemoryBlock& payload)
{
    return parse (payload.toString());
}

std::optional<Message> parse (const juce::String& text)
{
    juce::StringArray tokens;
    tokens.addTokens (text, " \n\r\t", "");

    const auto keyword = field (tokens, 0);

    if (keyword == keywordSourceProperties)
        return parseSourceProperties (tokens);

    if (keyword == keywordOverlay)
        return parseOverlay (tokens);

    Message m;
    m.uuid = field (tokens, 1);

    if (keyword == keywordNewConnection || keyword == keywordRemoveInstance)
    {
        m.kind = keyword == keywordNewConnection ? Kind::newConnection : Kind::removeInstance;
        return isInstanceId (m.uuid) ? std::optional<Message> (m) : std::nullopt;
    }

    if (keyword == keywordOverlayOwner)
    {
        m.kind = Kind::overlayOwner;
        return isInstanceId (m.uuid) || m.uuid == noOwner ? std::optional<Message> (m) : std::nullopt;
    }

    return std::nullopt;
}

} // namespace LinkMessages
