/*
 * Checks OscPacket::parse on hand-built datagrams, with each result rendered by describe as one
 * line, or as "refused" when parse yields neither a message nor a bundle. A second test passes
 * every byte value through an address. A third feeds seeded random and mutated datagrams and
 * writes each accepted result back with encode to compare bytes. encode lays a parsed message or
 * bundle out again through Osc, and nested and nestedText build a deeply nested datagram and its
 * expected description in step.
 */
#include "OscDatagram.h"
#include "rotator/OscPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Only the address and the type-tag string; arguments are chained on afterwards.
Osc message (std::string_view address, std::string_view tags) { return Osc().text (address).text (tags); }

// Bundles nested the given number of levels deep around the content, and
// how they read.
Osc nested (int depth, Osc content)
{
    // Each level makes the previous content the single element of a bundle with time tag 1, so
    // depth 2 gives #1[#1[content]].
    for (int i = 0; i < depth; ++i)
        content = Osc().bundleHeader (1).element (content);
    return content;
}

std::string nestedText (int depth, std::string content)
{
    for (int i = 0; i < depth; ++i)
        content = "#1[" + content + "]";
    return content;
}

void encode (Osc& out, const juce::OSCMessage& m)
{
    // The tags are the comma OSC requires, followed by each argument's type character.
    std::string tags = ",";
    for (const auto& a : m)
        tags += (char) a.getType();
    // The pattern keeps no trailing slash, so "/" reads back empty.
    const auto address = m.getAddressPattern().toString();
    out.text (address.isEmpty() ? "/" : address.toStdString()).text (tags);

    for (const auto& a : m)
    {
        if (a.isInt32())
            out.int32 (a.getInt32());
        else if (a.isFloat32())
            out.float32 (a.getFloat32());
        else if (a.isString())
            out.text (a.getString().toStdString());
        else if (a.isBlob())
            out.blob (a.getBlob().getData(), a.getBlob().getSize());
        else
            out.int32 (a.getColour().toInt32());
    }
}

void encode (Osc& out, const juce::OSCBundle& b)
{
    // bundleHeader splits the raw 64-bit time tag into two big-endian halves.
    out.bundleHeader (b.getTimeTag().getRawTimeTag());
    for (const auto& e : b)
    {
        // Each element is first encoded into a buffer of its own, because element needs the byte
        // size before the content.
        Osc content;
        if (e.isMessage())
            encode (content, e.getMessage());
        else
            encode (content, e.getBundle());
        out.element (content);
    }
}

Bytes encode (const OscPacket::Content& content)
{
    Osc out;
    // Refused content holds neither alternative and encodes to no bytes.
    if (const auto* m = std::get_if<juce::OSCMessage> (&content))
        encode (out, *m);
    else if (const auto* b = std::get_if<juce::OSCBundle> (&content))
        encode (out, *b);
    return out.bytes;
}

OscPacket::Content parse (const Bytes& bytes) { return OscPacket::parse (bytes.data(), bytes.size()); }

// "refused", or the content in a line: a message as its address and typed
// arguments, a bundle as #time[elements].
std::string describe (const juce::OSCMessage& m)
{
    auto text = m.getAddressPattern().toString();
    for (const auto& a : m)
    {
        text << " " << juce::String::charToString ((juce::juce_wchar) a.getType()) << ":";
        if (a.isInt32())
            text << a.getInt32();
        else if (a.isFloat32())
            text << a.getFloat32();
        else if (a.isString())
            text << "'" << a.getString() << "'";
        else if (a.isBlob())
            text << juce::String::toHexString (a.getBlob().getData(), (int) a.getBlob().getSize(), 0);
        else
            text << juce::String::toHexString ((int) a.getColour().toInt32());
    }
    return text.toStdString();
}

std::string describe (const juce::OSCBundle& b)
{
    std::string text = "#" + std::to_string (b.getTimeTag().getRawTimeTag()) + "[";
    for (const auto& e : b)
        text += (text.back() == '[' ? "" : ", ") + (e.isMessage() ? describe (e.getMessage()) : describe (e.getBundle()));
    return text + "]";
}

std::string describe (const OscPacket::Content& content)
{
    if (const auto* m = std::get_if<juce::OSCMessage> (&content))
        return describe (*m);
    if (const auto* b = std::get_if<juce::OSCBundle> (&content))
        return describe (*b);
    // The monostate alternative, which parse gives for a refused datagram.
    return "refused";
}
} // namespace

TEST (RotatorOscPacket, ReadsWhatTheStandardAllowsAndRefusesTheRest)
{
    const unsigned char blob3[] = { 1, 2, 3 };
    const unsigned char blob4[] = { 0xde, 0xad, 0xbe, 0xef };

    struct Case
    {
        const char* what;
        Osc datagram;
        std::string expected;
    };
    // In a bundle, a message refused only for its text (bytes above 0x7F, tabs, line feeds) is
    // dropped on its own. Any fault in the layout refuses the whole datagram, even when it sits
    // inside such a message, and so does an unknown type tag. Nesting is accepted up to
    // maxBundleDepth and refused one level deeper.
    const Case cases[] = {
        { "angles", message ("/ypr", ",fff").float32 (10).float32 (-20.5f).float32 (30), "/ypr f:10 f:-20.5 f:30" },
        { "every type", message ("/a", ",ifsbr").int32 (-2).float32 (0.25f).text ("hi there").blob (blob3, 3).int32 (0x11223344),
          "/a i:-2 f:0.25 s:'hi there' b:010203 r:11223344" },
        { "empty and unpadded blobs", message ("/b", ",bb").blob (nullptr, 0).blob (blob4, 4), "/b b: b:deadbeef" },
        { "no arguments", message ("/yaw", ","), "/yaw" },
        { "wildcards", message ("/y*[a-z]{w,x}?!%", ","), "/y*[a-z]{w,x}?!%" },
        { "trailing slashes trimmed", message ("/yaw//", ","), "/yaw" },
        { "every printable character in a string", message ("/s", ",s").text (" !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"),
          "/s s:' !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~'" },
        { "empty bundle", Osc().bundleHeader (7), "#7[]" },
        { "nested bundles", Osc().bundleHeader (1).element (message ("/roll", ",f").float32 (12)).element (Osc().bundleHeader (2).element (message ("/yaw", ",f").float32 (1))).element (message ("/pitch", ",i").int32 (2)),
          "#1[/roll f:12, #2[/yaw f:1], /pitch i:2]" },
        { "deepest nesting", nested (OscPacket::maxBundleDepth, message ("/p", ",")), nestedText (OscPacket::maxBundleDepth, "/p") },
        // A message refused for its text is dropped alone from its bundle.
        { "beside a UTF-8 string", Osc().bundleHeader (1).element (message ("/name", ",s").text ("caf\xc3\xa9")).element (message ("/yaw", ",f").float32 (90)),
          "#1[/yaw f:90]" },
        { "beside a Latin-1 byte, a tab and a line feed in strings", Osc().bundleHeader (1).element (message ("/a", ",is").int32 (1).text ("caf\xe9")).element (message ("/b", ",fsb").float32 (2).text ("a\tb").blob (blob3, 3)).element (message ("/c", ",s").text ("a\nb")).element (message ("/pitch", ",f").float32 (3)),
          "#1[/pitch f:3]" },
        { "beside an address of UTF-8 text", Osc().bundleHeader (1).element (message ("/yaw", ",f").float32 (1)).element (message ("/\xc3\xa9", ",f").float32 (2)),
          "#1[/yaw f:1]" },
        { "in a nested bundle", Osc().bundleHeader (1).element (Osc().bundleHeader (2).element (message ("/user", ",s").text ("Zo\xc3\xab")).element (message ("/roll", ",f").float32 (4))).element (message ("/yaw", ",f").float32 (5)),
          "#1[#2[/roll f:4], /yaw f:5]" },

        { "nothing", Osc(), "refused" },
        { "three bytes", Osc().raw ({ '/', 'a', 0 }), "refused" },
        { "as first reported: an address byte above 0x7F", Osc().raw ({ 0x2f, 0xaf, 0, 0, 0x2c, 0x66, 0, 0, 0x40, 0xa0, 0, 0 }), "refused" },
        { "address without a slash", message ("yaw", ",f").float32 (1), "refused" },
        { "address with a blank", message ("/y w", ","), "refused" },
        { "address with a hash", message ("/y#w", ","), "refused" },
        { "address with a tab", message ("/y\tw", ","), "refused" },
        { "string with a byte above 0x7F", message ("/s", ",s").text ("caf\xc3\xa9"), "refused" },
        { "string with DEL", message ("/s", ",s").text ("a\x7f"), "refused" },
        { "string with a line feed", message ("/s", ",s").text ("a\nb"), "refused" },
        { "no type tags", Osc().text ("/yaw"), "refused" },
        { "type tags without a comma", message ("/yaw", "f").float32 (1), "refused" },
        { "unknown type tag", message ("/yaw", ",d").int32 (0).int32 (0), "refused" },
        { "type tag the framework does not read", message ("/yaw", ",T"), "refused" },
        { "argument missing", message ("/ypr", ",fff").float32 (1).float32 (2), "refused" },
        { "bytes after the arguments", message ("/yaw", ",f").float32 (1).int32 (0), "refused" },
        { "unterminated address", Osc().raw ({ '/', 'y', 'a', 'w' }), "refused" },
        { "padding that is not zero", Osc().raw ({ '/', 'y', 0, 'x' }).text (","), "refused" },
        { "unterminated string argument", message ("/s", ",s").raw ({ 'a', 'b', 'c', 'd' }), "refused" },
        { "blob of negative size", message ("/b", ",b").int32 (-4), "refused" },
        { "blob longer than the datagram", message ("/b", ",b").int32 (0x7fffffff).raw ({ 1, 2, 3, 4 }), "refused" },
        { "blob padding that is not zero", message ("/b", ",b").int32 (3).raw ({ 1, 2, 3, 4 }), "refused" },
        { "bundle header misspelt", Osc().text ("#bundlX").int32 (0).int32 (1), "refused" },
        { "other text after a hash", Osc().text ("#yaw").text (","), "refused" },
        { "bundle shorter than its header", Osc().text ("#bundle").int32 (0), "refused" },
        { "bundle element of size 0", Osc().bundleHeader (1).int32 (0), "refused" },
        { "bundle element of negative size", Osc().bundleHeader (1).int32 (-12).element (message ("/y", ",")), "refused" },
        { "bundle element larger than the rest", Osc().bundleHeader (1).int32 (4096).text ("/yaw").text (","), "refused" },
        { "bundle element size not a multiple of 4", Osc().bundleHeader (1).int32 (9).text ("/yaw").text (",").raw ({ 0 }), "refused" },
        { "bundle element that is neither", Osc().bundleHeader (1).element (Osc().text ("yaw").text (",")), "refused" },
        { "bytes after the last element", Osc().bundleHeader (1).element (message ("/y", ",")).raw ({ 0, 0 }), "refused" },
        { "nested bundles around a message with an address byte above 0x7F", nested (3, message ("/\x80", ",")), "#1[#1[#1[]]]" },
        { "nesting one level too deep", nested (OscPacket::maxBundleDepth + 1, message ("/p", ",")), "refused" },
        // A bundle whose layout is broken is refused whole, a message refused for its text or not.
        { "a refused string whose padding is not zero", Osc().bundleHeader (1).element (Osc().text ("/name").text (",s").raw ({ 0xe9, 0, 0, 'x' })).element (message ("/yaw", ",f").float32 (1)),
          "refused" },
        { "a refused string before a missing argument", Osc().bundleHeader (1).element (message ("/name", ",si").text ("\xe9")).element (message ("/yaw", ",f").float32 (1)),
          "refused" },
        { "a refused address before an unknown type tag", Osc().bundleHeader (1).element (message ("/\xe9", ",d").int32 (0).int32 (0)).element (message ("/yaw", ",f").float32 (1)),
          "refused" },
        { "a message with an unknown type tag beside a good one", Osc().bundleHeader (1).element (message ("/yaw", ",f").float32 (1)).element (message ("/n", ",d").int32 (0).int32 (0)),
          "refused" },
        { "larger than any datagram", message ("/s", ",s").text (std::string (OscPacket::maxSize, 'x')), "refused" },
    };

    for (const auto& c : cases)
    {
        // what names the failing case.
        EXPECT_EQ (describe (parse (c.datagram.bytes)), c.expected) << c.what;
    }
}

// The framework's address pattern accepts printable ASCII but blanks and '#';
// every other byte is refused before it sees it.
TEST (RotatorOscPacket, EveryAddressByte)
{
    // Byte 0 is left out because it would end the address, leaving plain "/y".
    for (int byte = 1; byte < 256; ++byte)
    {
        const auto content = parse (message (std::string ("/y") + (char) byte, ",").bytes);
        // Accepted exactly for 0x21 to 0x7E except 0x23.
        const bool accepted = byte > ' ' && byte <= '~' && byte != '#';
        EXPECT_EQ (std::holds_alternative<juce::OSCMessage> (content), accepted) << byte;
    }
}

// Seeded random and mutated datagrams: nothing crashes (run it in the
// sanitizer build too), and whatever is accepted writes back to exactly the
// bytes it was read from.
TEST (RotatorOscPacket, RandomAndMutatedDatagrams)
{
    const unsigned char blob[] = { 9, 8, 7, 6, 5 };
    // The seeds cover every argument type and nested and 20-deep bundles, so mutations start from
    // valid datagrams of each shape.
    const Bytes seeds[] = {
        message ("/ypr", ",fff").float32 (10).float32 (20).float32 (30).bytes,
        message ("/head/yaw", ",f").float32 (-45).bytes,
        message ("/log", ",ifsbr").int32 (7).float32 (1.5f).text ("text").blob (blob, 5).int32 (-1).bytes,
        Osc().bundleHeader (3).element (message ("/roll", ",f").float32 (12)).element (nested (2, message ("/pitch", ",s").text ("ab"))).bytes,
        nested (20, message ("/yaw", ",f").float32 (1)).bytes,
        Osc().bundleHeader (4).element (message ("/device", ",s").text ("phone")).element (message ("/ypr", ",fff").float32 (1).float32 (2).float32 (3)).bytes,
    };

    // A fixed seed makes every run produce the same mutations, so a failure repeats.
    std::mt19937 random (20240611);
    // Gives 0 to n-1, and 0 when n is 0, so an emptied datagram causes no division by zero.
    const auto below = [&random] (size_t n) { return n == 0 ? size_t (0) : (size_t) (random() % n); };
    const auto randomByte = [&random] { return (unsigned char) random(); };

    int accepted = 0;
    const auto check = [&] (const Bytes& bytes)
    {
        const auto content = parse (bytes);
        if (std::holds_alternative<std::monostate> (content))
            return;

        ++accepted;
        const auto written = encode (content);
        // The address pattern drops trailing slashes, and a bundle drops a
        // message refused for its text, which makes it shorter; otherwise the
        // bytes come back unchanged.
        const unsigned char slashAtTheEnd[] = { '/', 0 };
        // Any slash followed by a zero byte counts as a trimmed address, even inside an argument;
        // such datagrams are compared only by their re-parsed description.
        const bool trimmedAddress = std::search (bytes.begin(), bytes.end(), std::begin (slashAtTheEnd), std::end (slashAtTheEnd)) != bytes.end();
        if (trimmedAddress || written.size() != bytes.size())
        {
            // The rewrite may be shorter but never longer, and must read back to the same content.
            EXPECT_LE (written.size(), bytes.size());
            EXPECT_EQ (describe (parse (written)), describe (content));
        }
        else
        {
            EXPECT_EQ (written, bytes) << describe (content);
        }
    };

    for (const auto& seed : seeds)
    {
        check (seed);
        for (int i = 0; i < 1000; ++i)
        {
            auto bytes = seed;
            // One to four edits per mutant: overwrite a byte, flip a bit, truncate, insert a byte,
            // or rewrite the aligned 4-byte word at the position.
            for (size_t edits = 1 + below (4); edits > 0; --edits)
            {
                const size_t at = below (bytes.size());
                switch (below (5))
                {
                    case 0: bytes[at] = randomByte(); break;
                    case 1: bytes[at] ^= (unsigned char) (1u << below (8)); break;
                    // at may be 0, which empties the datagram and ends the edits.
                    case 2: bytes.resize (at); break;
                    case 3: bytes.insert (bytes.begin() + (long) at, randomByte()); break;
                    default: // a size field or a number
                        // at / 4 * 4 rounds down to the start of the word, so position 9 rewrites
                        // bytes 8 to 11, stopping at the end.
                        for (size_t k = 0; k < 4 && at / 4 * 4 + k < bytes.size(); ++k)
                            bytes[at / 4 * 4 + k] = randomByte();
                }
                if (bytes.empty())
                    break;
            }
            check (bytes);
        }
    }

    // Purely random datagrams of up to 63 bytes, with the first byte set to '/' or '#' in turn so
    // they begin as a message or a bundle would.
    for (int i = 0; i < 2000; ++i)
    {
        Bytes bytes (below (64));
        for (auto& b : bytes)
            b = randomByte();
        if (! bytes.empty())
            bytes[0] = i % 2 == 0 ? '/' : '#';
        check (bytes);
    }

    EXPECT_GT (accepted, 100); // the mutations did reach the inside of valid datagrams
}
