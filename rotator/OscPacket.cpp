#include "OscPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace OscPacket
{
namespace
{
// The unread part of one element.
struct Reader
{
    const unsigned char* next;
    const unsigned char* end;

    size_t remaining() const { return (size_t) (end - next); }

    std::uint32_t take32()
    {
        const auto value = (std::uint32_t) next[0] << 24 | (std::uint32_t) next[1] << 16 | (std::uint32_t) next[2] << 8 | next[3];
        next += 4;
        return value;
    }

    std::uint64_t take64()
    {
        const auto high = (std::uint64_t) take32();
        return high << 32 | take32();
    }
};

// The framework's address pattern refuses blanks and '#' besides anything
// that is not printable ASCII.
bool isAddressCharacter (unsigned char c) { return c > ' ' && c <= '~' && c != '#'; }
bool isTextCharacter (unsigned char c) { return c >= ' ' && c <= '~'; }

// An OSC string: its characters, a NUL, and NULs up to a multiple of 4 bytes.
// Only its layout is checked here; its characters are the caller's to judge.
std::optional<std::string_view> readString (Reader& r)
{
    size_t length = 0;
    while (length < r.remaining() && r.next[length] != 0)
        ++length;

    const size_t padded = (length / 4 + 1) * 4;
    if (padded > r.remaining())
        return std::nullopt;

    for (size_t i = length; i < padded; ++i)
        if (r.next[i] != 0)
            return std::nullopt;

    const std::string_view text ((const char*) r.next, length);
    r.next += padded;
    return text;
}

bool consistsOf (std::string_view text, bool (*isAllowed) (unsigned char))
{
    return std::all_of (text.begin(), text.end(), [isAllowed] (char c) { return isAllowed ((unsigned char) c); });
}

juce::String toString (std::string_view asciiText)
{
    return juce::String (asciiText.data(), asciiText.size());
}

// A blob: its size, its bytes, and NULs up to a multiple of 4 bytes.
std::optional<juce::MemoryBlock> readBlob (Reader& r)
{
    if (r.remaining() < 4)
        return std::nullopt;

    const auto size = (std::int32_t) r.take32();
    if (size < 0 || (size_t) size > r.remaining())
        return std::nullopt;

    const size_t padded = ((size_t) size + 3) / 4 * 4;
    if (padded > r.remaining())
        return std::nullopt;

    for (size_t i = (size_t) size; i < padded; ++i)
        if (r.next[i] != 0)
            return std::nullopt;

    juce::MemoryBlock blob (r.next, (size_t) size);
    r.next += padded;
    return blob;
}

// A message element: read; well laid out but with an address or string that
// is not passed on (no message); or malformed.
struct MessageElement
{
    bool wellFormed = false;
    std::optional<juce::OSCMessage> message;
};

// A message that fills the reader exactly. Its whole layout is checked even
// once a character has refused it, so that a malformed one is always known
// as such; refused text never reaches the framework's types.
MessageElement readMessage (Reader r)
{
    const auto address = readString (r);
    if (! address || address->empty() || address->front() != '/')
        return {};

    const auto tags = readString (r);
    if (! tags || tags->empty() || tags->front() != ',')
        return {};

    std::optional<juce::OSCMessage> message;
    if (consistsOf (*address, isAddressCharacter))
    {
        try
        {
            message.emplace (juce::OSCAddressPattern (toString (*address)));
        }
        catch (const juce::OSCException&)
        {
            // The address pattern refused what the check above let through.
        }
    }

    // Once a message is refused, the rest is read for its layout only.
    const auto add = [&message] (juce::OSCArgument argument) {
        if (message)
            message->addArgument (std::move (argument));
    };

    for (const char tag : tags->substr (1))
    {
        if (tag == 's')
        {
            const auto text = readString (r);
            if (! text)
                return {};
            if (consistsOf (*text, isTextCharacter))
                add (toString (*text));
            else
                message.reset();
        }
        else if (tag == 'b')
        {
            auto blob = readBlob (r);
            if (! blob)
                return {};
            add (std::move (*blob));
        }
        else
        {
            if (r.remaining() < 4)
                return {};

            const auto bits = r.take32();
            if (tag == 'i')
                add ((juce::int32) bits);
            else if (tag == 'r')
                add (juce::OSCColour::fromInt32 (bits));
            else if (tag == 'f')
            {
                float value;
                std::memcpy (&value, &bits, sizeof (value));
                add (value);
            }
            else
                return {};
        }
    }

    if (r.remaining() != 0)
        return {};

    return { true, std::move (message) };
}

// A bundle that fills the reader exactly, read into the given empty bundle.
// The framework's element array copies every element deeply when it grows, so
// nested bundles are added empty and filled only once their parent holds all
// its elements: the cost stays linear in the size of the datagram.
bool readBundle (Reader r, juce::OSCBundle& bundle, int depth)
{
    static constexpr char header[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };

    if (depth > maxBundleDepth || r.remaining() < 16 || std::memcmp (r.next, header, sizeof (header)) != 0)
        return false;

    r.next += sizeof (header);
    bundle.setTimeTag (juce::OSCTimeTag (r.take64()));

    std::vector<std::pair<int, Reader>> nested;

    while (r.remaining() > 0)
    {
        if (r.remaining() < 4)
            return false;

        const auto size = (std::int32_t) r.take32();
        if (size <= 0 || (size_t) size > r.remaining())
            return false;

        const Reader content { r.next, r.next + size };
        r.next += size;

        if (content.next[0] == '/')
        {
            // A message refused for its text is dropped alone: the others of
            // the bundle still count.
            auto element = readMessage (content);
            if (! element.wellFormed)
                return false;
            if (element.message)
                bundle.addElement (juce::OSCBundle::Element (std::move (*element.message)));
        }
        else if (content.next[0] == '#')
        {
            nested.emplace_back (bundle.size(), content);
            bundle.addElement (juce::OSCBundle::Element (juce::OSCBundle()));
        }
        else
        {
            return false;
        }
    }

    for (const auto& [index, content] : nested)
    {
        // The element owns its bundle, which the framework hands out as const only.
        auto& child = const_cast<juce::OSCBundle&> (bundle[index].getBundle());
        if (! readBundle (content, child, depth + 1))
            return false;
    }

    return true;
}
} // namespace

Content parse (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > maxSize)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    const Reader r { bytes, bytes + size };

    if (bytes[0] == '/')
    {
        if (auto element = readMessage (r); element.message)
            return Content (std::in_place_type<juce::OSCMessage>, std::move (*element.message));
    }
    else if (bytes[0] == '#')
    {
        juce::OSCBundle bundle;
        if (readBundle (r, bundle, 1))
            return Content (std::in_place_type<juce::OSCBundle>, std::move (bundle));
    }

    return {};
}
} // namespace OscPacket
