/*
 * Builds, frames and reads the text messages panner instances send each other. A sender builds a
 * message with one of the five builders and wraps it with encodeFrame in an 8-byte header of the
 * magic number and the payload length, both little-endian. A receiver checks that header with
 * readFrameHeader and hands the payload to parse. parse refuses bytes that are not UTF-8 text,
 * splits the rest into byte-level tokens, picks the message by its first token, and lets a
 * per-kind reader check identifiers and read and limit numbers.
 */
#include "LinkMessages.h"

#include "TypedNumber.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace LinkMessages
{
namespace
{
// Only the builders use these strings; parse compares against its own literals, so a keyword
// changed here must change there too or messages stop being read back.
const juce::String keywordNewConnection ("NewConnection");
const juce::String keywordRemoveInstance ("RemoveInstance");
const juce::String keywordSourceProperties ("SourceProperties");
const juce::String keywordOverlay ("Overlay");
const juce::String keywordOverlayOwner ("OverlayOwner");
const juce::String noOwner ("none");

using Tokens = std::vector<std::string_view>;

// Splits at every blank, tab, carriage return and line feed, byte by byte:
// neighbouring separators give an empty token, a trailing one an empty last
// token. The separators are ASCII, so every token of valid UTF-8 is valid UTF-8.
Tokens tokenise (std::string_view text)
{
    Tokens tokens;
    size_t start = 0;

    // The loop runs one step past the last byte so that the final token is emitted: an empty text
    // gives one empty token. Tokens are views into text, so text must outlive them.
    for (size_t i = 0; i <= text.size(); ++i)
    {
        if (i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')
        {
            tokens.push_back (text.substr (start, i - start));
            start = i + 1;
        }
    }

    return tokens;
}

std::string_view field (const Tokens& tokens, size_t index)
{
    // A missing field reads as empty, which isInstanceId refuses, so short messages fail the later
    // checks instead of reading past the end.
    return index < tokens.size() ? tokens[index] : std::string_view();
}

juce::String toString (std::string_view token)
{
    return juce::String::fromUTF8 (token.data(), (int) token.size());
}

bool equalsIgnoringCase (std::string_view token, std::string_view word)
{
    // Lengths are compared first; each byte then goes through unsigned char so that bytes above
    // 0x7f stay positive, and "trackname" matches "TrackName" while "TrackNames" does not.
    if (token.size() != word.size())
        return false;

    for (size_t i = 0; i < token.size(); ++i)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) token[i])
            != juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) word[i]))
            return false;

    return true;
}

size_t findIgnoringCase (const Tokens& tokens, std::string_view word)
{
    for (size_t i = 0; i < tokens.size(); ++i)
        if (equalsIgnoringCase (tokens[i], word))
            return i;

    return tokens.size();
}

// A field that is wholly a decimal number, finite as a float.
std::optional<double> readNumber (std::string_view text)
{
    const auto value = readWholeNumber (text);
    // Finiteness is tested after narrowing to float, so a value that fits a double but overflows a
    // float, such as 1e39, is refused; the result is rounded to float precision.
    if (! value.has_value() || ! std::isfinite ((float) *value))
        return std::nullopt;

    return (double) (float) *value;
}

std::optional<float> readAngle (std::string_view text, float minimum, float maximum)
{
    // Out-of-range angles are clamped, not refused: an azimuth of 200 becomes 180.
    if (auto value = readNumber (text))
        return juce::jlimit (minimum, maximum, (float) *value);

    return std::nullopt;
}

// A number cut toward zero and held within the 64-bit limits the callers narrow further.
std::optional<juce::int64> readInteger (std::string_view text)
{
    // Clamping before the cast keeps the conversion defined: 5e15 becomes 1e12, and -2.9 becomes
    // -2.
    if (auto value = readNumber (text))
        return (juce::int64) juce::jlimit (-1.0e12, 1.0e12, *value);

    return std::nullopt;
}

std::optional<Message> parseSourceProperties (const Tokens& tokens)
{
    Message m;
    m.kind = Kind::sourceProperties;
    // Token 1 is the sender and token 2 the source's identifier; tokens 3 to 5 are azimuth,
    // elevation and width, followed by the TrackName marker, the name, the TrackColour marker and
    // the colour.
    m.sender = toString (field (tokens, 1));
    m.uuid = toString (field (tokens, 2));

    if (! isInstanceId (m.sender) || ! isInstanceId (m.uuid))
        return std::nullopt;

    const auto nameIndex = findIgnoringCase (tokens, "TrackName");
    const auto colourIndex = findIgnoringCase (tokens, "TrackColour");

    // Both markers are searched for anywhere in the message, case-insensitively, and the colour
    // marker must come after the name marker; tokens between the width and the name marker are
    // ignored.
    if (nameIndex == tokens.size() || colourIndex == tokens.size() || colourIndex < nameIndex)
        return std::nullopt;

    const auto azimuth = readAngle (field (tokens, 3), -180.0f, 180.0f);
    const auto elevation = readAngle (field (tokens, 4), -90.0f, 90.0f);
    const auto width = readAngle (field (tokens, 5), 0.0f, 180.0f);

    if (! azimuth || ! elevation || ! width)
        return std::nullopt;

    m.azimuth = *azimuth;
    m.elevation = *elevation;
    m.width = *width;

    // The name is every token between the two markers, one blank between neighbours.
    if (colourIndex > nameIndex + 1)
    {
        // Every token views the same payload, so the name is the raw byte span from the first name
        // token to the end of the last one, separators included: a tab between two words becomes
        // one blank, while two separators in a row become two blanks.
        const auto* first = tokens[nameIndex + 1].data();
        const auto* last = tokens[colourIndex - 1].data() + tokens[colourIndex - 1].size();
        std::string name (first, (size_t) (last - first));
        for (auto& c : name)
            if (c == '\t' || c == '\r' || c == '\n')
                c = ' ';
        m.trackName = toString (name);
    }

    // The colour is the single token after its marker, empty when the marker is last, and is not
    // checked further.
    m.trackColour = toString (field (tokens, colourIndex + 1));
    return m;
}

std::optional<Message> parseOverlay (const Tokens& tokens)
{
    Message m;
    m.kind = Kind::overlay;
    m.sender = toString (field (tokens, 1));

    if (! isInstanceId (m.sender))
        return std::nullopt;

    const auto open = readInteger (field (tokens, 2));
    const auto x = readInteger (field (tokens, 3));
    const auto y = readInteger (field (tokens, 4));
    const auto width = readInteger (field (tokens, 5));
    const auto height = readInteger (field (tokens, 6));

    if (! open || ! x || ! y || ! width || ! height)
        return std::nullopt;

    // Any non-zero integer means open; "0.5" is cut to 0 by readInteger and so reads as closed.
    m.open = *open != 0;
    m.x = limitOverlayCoordinate (*x);
    m.y = limitOverlayCoordinate (*y);
    m.overlayWidth = limitOverlaySize (*width);
    m.overlayHeight = limitOverlaySize (*height);
    return m;
}
} // namespace

int limitOverlayCoordinate (juce::int64 value)
{
    // Clamped in 64 bits before narrowing, so the int result always lies within plus or minus
    // 16384.
    return (int) juce::jlimit ((juce::int64) -maxOverlayCoordinate, (juce::int64) maxOverlayCoordinate, value);
}

int limitOverlaySize (juce::int64 value)
{
    return (int) juce::jlimit ((juce::int64) minOverlaySize, (juce::int64) maxOverlaySize, value);
}

juce::MemoryBlock encodeFrame (const juce::MemoryBlock& payload)
{
    // swapIfBigEndian stores the native values as little-endian bytes, the order readFrameHeader
    // reads. No size limit is applied here, so a payload over maxPayloadSize is framed but refused
    // by the receiver.
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (frameMagic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) payload.getSize()) };
    juce::MemoryBlock frame (sizeof (header) + payload.getSize());
    frame.copyFrom (header, 0, sizeof (header));
    frame.copyFrom (payload.getData(), sizeof (header), payload.getSize());
    return frame;
}

juce::MemoryBlock encodeFrame (const juce::String& message)
{
    // getNumBytesAsUTF8 leaves out the terminating NUL, which matters because isValidText refuses
    // any NUL byte.
    return encodeFrame (juce::MemoryBlock (message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

std::optional<juce::uint32> readFrameHeader (const void* header)
{
    // header must point to at least frameHeaderSize readable bytes: the magic number in bytes 0 to
    // 3 and the length in bytes 4 to 7. A length of zero is accepted.
    const auto* bytes = static_cast<const juce::uint8*> (header);

    if (juce::ByteOrder::littleEndianInt (bytes) != frameMagic)
        return std::nullopt;

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length > maxPayloadSize)
        return std::nullopt;

    return length;
}

bool isValidText (const void* data, size_t size) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    while (i < size)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The sequence length and the range its second byte must lie in (which
        // rules out overlong forms, surrogates and code points past U+10FFFF).
        size_t length;
        juce::uint8 low = 0x80, high = 0xbf;

        // Lead bytes 0x80 to 0xc1 (continuation bytes and overlong two-byte leads) and 0xf5 upward
        // reach the final branch and are refused.
        if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
        else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
        else if (lead == 0xed)                 { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef) length = 3;
        else if (lead == 0xf0)                 { length = 4; low = 0x90; }
        else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
        else                                   return false;

        // The remaining length is checked before any following byte is read. E0 80 80 is refused
        // because after 0xe0 the second byte must be at least 0xa0.
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}

bool isInstanceId (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

// The builders join their arguments with single blanks and check nothing; the checking happens in
// parse at the receiving end.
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
    // Checked before any framework string is made from the bytes: their
    // tokeniser steps past the end of text that is not UTF-8.
    if (! isValidText (payload.getData(), payload.getSize()))
        return std::nullopt;

    const auto tokens = tokenise (std::string_view (static_cast<const char*> (payload.getData()), payload.getSize()));
    const auto keyword = field (tokens, 0);

    // Keywords match exactly, case included, unlike the TrackName and TrackColour markers.
    if (keyword == "SourceProperties")
        return parseSourceProperties (tokens);

    if (keyword == "Overlay")
        return parseOverlay (tokens);

    // The remaining kinds carry one identifier in token 1, kept in uuid; sender stays empty and
    // any later tokens are ignored.
    Message m;
    m.uuid = toString (field (tokens, 1));

    if (keyword == "NewConnection" || keyword == "RemoveInstance")
    {
        m.kind = keyword == "NewConnection" ? Kind::newConnection : Kind::removeInstance;
        return isInstanceId (m.uuid) ? std::optional<Message> (m) : std::nullopt;
    }

    if (keyword == "OverlayOwner")
    {
        m.kind = Kind::overlayOwner;
        return isInstanceId (m.uuid) || m.uuid == noOwner ? std::optional<Message> (m) : std::nullopt;
    }

    // An unknown or empty keyword, as an empty payload gives, yields nothing.
    return std::nullopt;
}

std::optional<Message> parse (const juce::String& text)
{
    return parse (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

} // namespace LinkMessages
