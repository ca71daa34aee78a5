/*
 * Tests the panner link's text protocol end to end. Builders such as `newConnection` and
 * `sourceProperties` write one message per string, with the keyword first and fields after it
 * separated by blanks. `parse` reads raw bytes back into an optional `Message` and refuses
 * anything malformed. `encodeFrame` puts an 8-byte header (four magic bytes, then the length) in
 * front of a message, and `readFrameHeader` checks that header. Most tests build a message, parse
 * it and compare fields; the others feed hand-written or randomly mutated bytes and only expect
 * refusal or sane values.
 */
#include "LinkMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Both identifiers are 32 lowercase hex characters, the form `parse` accepts; an uppercase,
// shorter or longer copy of `a` is refused further down.
const juce::String a ("0123456789abcdef0123456789abcdef");
const juce::String b ("fedcba9876543210fedcba9876543210");

// Passes the UTF-8 bytes without a terminating zero, since `getNumBytesAsUTF8` leaves it out, so
// `parse` sees exactly the message text.
std::optional<LinkMessages::Message> parseText (const juce::String& text)
{
    return LinkMessages::parse (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace

TEST (LinkMessages, BuildsTheFiveMessages)
{
    // Each builder puts its keyword, one blank, then the fields, with no trailing blank when the
    // last field is not empty.
    EXPECT_EQ (LinkMessages::newConnection (a), "NewConnection " + a);
    EXPECT_EQ (LinkMessages::removeInstance (a), "RemoveInstance " + a);
    EXPECT_EQ (LinkMessages::overlayOwner ("none"), "OverlayOwner none");
    EXPECT_EQ (LinkMessages::overlay (a, true, 120, -80, 500, 250), "Overlay " + a + " 1 120 -80 500 250");
    // Angles are written as decimals, so -20.0 comes out as "-20.0" rather than "-20". The name
    // and colour follow the fixed words `TrackName` and `TrackColour`.
    EXPECT_EQ (LinkMessages::sourceProperties (a, b, 10.5, -20.0, 45.0, "Lead Vocal", "ff336699"),
               "SourceProperties " + a + " " + b + " 10.5 -20.0 45.0 TrackName Lead Vocal TrackColour ff336699");

    // Values never set are written as empty fields between their blanks.
    EXPECT_EQ (LinkMessages::sourceProperties (a, b, {}, {}, {}, {}, {}),
               "SourceProperties " + a + " " + b + "    TrackName  TrackColour ");
}

TEST (LinkMessages, ReadsASourceRecord)
{
    // The elevation is written "-20" here, so whole numbers without a fraction are accepted as
    // well.
    auto m = parseText ("SourceProperties " + a + " " + b + " 10.5 -20 45.0 TrackName Lead Vocal TrackColour ff336699");
    ASSERT_TRUE (m);
    EXPECT_EQ (m->kind, LinkMessages::Kind::sourceProperties);
    EXPECT_EQ (m->sender, a);
    EXPECT_EQ (m->uuid, b);
    EXPECT_FLOAT_EQ (m->azimuth, 10.5f);
    EXPECT_FLOAT_EQ (m->elevation, -20.0f);
    EXPECT_FLOAT_EQ (m->width, 45.0f);
    EXPECT_EQ (m->trackName, "Lead Vocal");
    EXPECT_EQ (m->trackColour, "ff336699");
}

TEST (LinkMessages, TrackNamesSurviveARoundTrip)
{
    struct Case
    {
        juce::String sent, received;
    };

    // Each case holds what was sent and what `parse` gives back. A tab comes back as a single
    // blank, while runs of blanks and a trailing blank are kept.
    const Case cases[] = {
        { "", "" },
        { "Lead", "Lead" },
        { "two  blanks", "two  blanks" },
        { "tab\there", "tab here" },
        { "ends with blank ", "ends with blank " },
        { "stop trackcolour 123", "stop" }, // the marker word ends the name wherever it stands
    };

    for (const auto& c : cases)
    {
        // The first round trip turns the sent name into what is received.
        auto first = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, c.sent, "ff000000"));
        ASSERT_TRUE (first) << c.sent;
        EXPECT_EQ (first->trackName, c.received) << c.sent;

        // The second round trip rebuilds the message from what was parsed. The name must come back
        // unchanged, so a received name is stable under resending.
        auto again = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, first->trackName, first->trackColour));
        ASSERT_TRUE (again);
        EXPECT_EQ (again->trackName, first->trackName);
    }

    // The marker is matched without regard to case, so "TRACKCOLOUR" ends the name too. What
    // follows it, "123", replaces the colour that was actually passed.
    auto cut = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, "stop TRACKCOLOUR 123", "ff000000"));
    ASSERT_TRUE (cut);
    EXPECT_EQ (cut->trackColour, "123");
}

TEST (LinkMessages, RefusesEmptyAnglesAndLimitsTheRest)
{
    // An empty angle would show the source at 0 until its next record: the record is refused instead.
    EXPECT_FALSE (parseText (LinkMessages::sourceProperties (a, b, {}, {}, {}, "x", "")));
    // A message with only the elevation missing is enough for the whole record to be refused.
    EXPECT_FALSE (parseText (LinkMessages::sourceProperties (a, b, 1.0, {}, 3.0, "x", "")));

    // Unlike the angles, an empty colour is accepted and kept empty.
    auto noColour = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, "x", ""));
    ASSERT_TRUE (noColour);
    EXPECT_EQ (noColour->trackColour, "");

    // Values are clamped rather than refused: azimuth 400 becomes 180, elevation -1e6 becomes -90
    // and width -3 becomes 0. An empty name and the colour "0" still parse.
    auto wide = parseText ("SourceProperties " + a + " " + b + " 400 -1e6 -3 TrackName  TrackColour 0");
    ASSERT_TRUE (wide);
    EXPECT_EQ (wide->azimuth, 180.0f);
    EXPECT_EQ (wide->elevation, -90.0f);
    EXPECT_EQ (wide->width, 0.0f);
}

TEST (LinkMessages, ReadsAnOverlay)
{
    auto m = parseText ("Overlay " + a + " 1 120 80 499.9 250");
    ASSERT_TRUE (m);
    EXPECT_EQ (m->kind, LinkMessages::Kind::overlay);
    EXPECT_TRUE (m->open);
    EXPECT_EQ (m->x, 120);
    EXPECT_EQ (m->y, 80);
    // 499.9 becomes 499, so the geometry is truncated, not rounded.
    EXPECT_EQ (m->overlayWidth, 499);
    EXPECT_EQ (m->overlayHeight, 250);

    // Geometry held to sane limits; fractions are cut toward zero.
    auto odd = parseText ("Overlay " + a + " 7 -12.9 99999999999999999999 -5 1e30");
    ASSERT_TRUE (odd);
    EXPECT_TRUE (odd->open);
    EXPECT_EQ (odd->x, -12);
    EXPECT_EQ (odd->y, LinkMessages::maxOverlayCoordinate);
    EXPECT_EQ (odd->overlayWidth, LinkMessages::minOverlaySize);
    EXPECT_EQ (odd->overlayHeight, LinkMessages::maxOverlaySize);

    // An open field of 0 is the only way to mark the overlay closed.
    auto closed = parseText ("Overlay " + a + " 0 0 0 10 10");
    ASSERT_TRUE (closed);
    EXPECT_FALSE (closed->open);
}

TEST (LinkMessages, ReadsIdentifiersAndOwners)
{
    auto joined = parseText ("NewConnection " + a);
    ASSERT_TRUE (joined);
    EXPECT_EQ (joined->kind, LinkMessages::Kind::newConnection);
    EXPECT_EQ (joined->uuid, a);

    auto removed = parseText ("RemoveInstance " + b);
    ASSERT_TRUE (removed);
    EXPECT_EQ (removed->kind, LinkMessages::Kind::removeInstance);
    EXPECT_EQ (removed->uuid, b);

    auto owner = parseText ("OverlayOwner " + a);
    ASSERT_TRUE (owner);
    EXPECT_EQ (owner->kind, LinkMessages::Kind::overlayOwner);
    EXPECT_EQ (owner->uuid, a);

    // "none" is accepted after `OverlayOwner` and kept as the owner text, where the other kinds
    // refuse it.
    auto released = parseText ("OverlayOwner none");
    ASSERT_TRUE (released);
    EXPECT_EQ (released->uuid, "none");
}

TEST (LinkMessages, RefusesMalformedMessages)
{
    // Every string here must be refused. Together they cover case-sensitive keywords, identifier
    // form, "none" outside the owner message, non-finite numbers, a value too large for a float,
    // and marker order and presence.
    const juce::String refused[] = {
        "",
        "overlay " + a + " 1 1 1 1 1",                 // keywords are case sensitive
        "Hello " + a,
        "NewConnection",                              // no identifier
        "NewConnection none",                         // "none" is only an owner
        "RemoveInstance " + a.toUpperCase(),
        "NewConnection " + a.dropLastCharacters (1),
        "NewConnection " + a + "0",
        "NewConnection ../../etc/passwd",
        "OverlayOwner",
        "OverlayOwner nobody",
        "Overlay none 1 1 1 1 1",
        "Overlay " + a + " 1 1 1 nan 1",
        "Overlay " + a + " 1 1 1 1 inf",
        "SourceProperties " + a + " " + b + " 1 2 3 TrackColour ff TrackName x", // markers in the wrong order
        "SourceProperties " + a + " " + b + " 1 2 3 TrackName x",                // no colour marker
        "SourceProperties " + a + " " + b + " 1 2 3",                            // no markers at all
        "SourceProperties " + a + " " + b + " nan 2 3 TrackName x TrackColour ff",
        "SourceProperties " + a + " " + b + " 1 -inf 3 TrackName x TrackColour ff",
        "SourceProperties " + a + " " + b + " 1 2 1e39 TrackName x TrackColour ff", // beyond a float
        "SourceProperties none " + b + " 1 2 3 TrackName x TrackColour ff",
        "SourceProperties " + a + " none 1 2 3 TrackName x TrackColour ff",
    };

    for (const auto& text : refused)
        EXPECT_FALSE (parseText (text)) << text;

    // Bytes with an embedded zero and invalid UTF-8 after a keyword prefix must be refused as a
    // whole.
    const char binary[] = { 'N', 'e', 'w', '\0', '\xff', '\xfe', ' ', '\x01' };
    EXPECT_FALSE (LinkMessages::parse (juce::MemoryBlock (binary, sizeof (binary))));
}

TEST (LinkMessages, FramesCarryTheMagicNumberAndLength)
{
    const auto frame = LinkMessages::encodeFrame (juce::String ("NewConnection " + a));
    // The 8-byte header, the 14 bytes of "NewConnection " and the 32-character identifier make 54
    // bytes. The header's length field counts only the 46 bytes of text.
    ASSERT_EQ (frame.getSize(), 8u + 14u + 32u);

    const auto* bytes = static_cast<const juce::uint8*> (frame.getData());
    EXPECT_EQ (bytes[0], 0x2c);
    EXPECT_EQ (bytes[1], 0x9e);
    EXPECT_EQ (bytes[2], 0xb4);
    EXPECT_EQ (bytes[3], 0xf2);
    EXPECT_EQ (LinkMessages::readFrameHeader (bytes), std::optional<juce::uint32> (46u));

    // The length is read little-endian: bytes 0, 0, 1, 0 make 65536, the largest length accepted.
    juce::uint8 header[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0, 0, 1, 0 }; // exactly 64 KiB
    EXPECT_EQ (LinkMessages::readFrameHeader (header), std::optional<juce::uint32> (65536u));

    header[4] = 1; // one byte over
    // Bytes 1, 0, 1, 0 make 65537, one over the limit, so the header is refused.
    EXPECT_FALSE (LinkMessages::readFrameHeader (header));

    juce::uint8 huge[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0xff, 0xff, 0xff, 0xff };
    EXPECT_FALSE (LinkMessages::readFrameHeader (huge));

    // Changing a single magic byte is enough to refuse the header, whatever the length.
    juce::uint8 wrongMagic[8] = { 0x2d, 0x9e, 0xb4, 0xf2, 4, 0, 0, 0 };
    EXPECT_FALSE (LinkMessages::readFrameHeader (wrongMagic));

    // A zero length is a valid header.
    juce::uint8 empty[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0, 0, 0, 0 };
    EXPECT_EQ (LinkMessages::readFrameHeader (empty), std::optional<juce::uint32> (0u));
}

TEST (LinkMessages, RefusesNumbersThatAreNotWhollyDecimal)
{
    // A number must be plain decimal text. Hex floats, lone signs or dots, a dangling exponent,
    // doubled dots or signs, trailing letters, commas, full-width digits and the words nan and inf
    // are all refused in every numeric field of both message kinds.
    const char* const refused[] = { "0x1p9999", ".", "e5", "12abc", "", "+", "-", "1e", "1e+", "1..2", "1.2.3",
                                    "nan", "inf", "0x10", "１２" /* full-width digits */, "1,5", "--1" };

    for (const auto* number : refused)
    {
        const auto n = juce::String::fromUTF8 (number);
        EXPECT_FALSE (parseText ("SourceProperties " + a + " " + b + " " + n + " 0 0 TrackName x TrackColour ff")) << number;
        EXPECT_FALSE (parseText ("SourceProperties " + a + " " + b + " 0 " + n + " 0 TrackName x TrackColour ff")) << number;
        EXPECT_FALSE (parseText ("SourceProperties " + a + " " + b + " 0 0 " + n + " TrackName x TrackColour ff")) << number;
        EXPECT_FALSE (parseText ("Overlay " + a + " " + n + " 1 1 1 1")) << number;
        EXPECT_FALSE (parseText ("Overlay " + a + " 1 " + n + " 1 1 1")) << number;
        EXPECT_FALSE (parseText ("Overlay " + a + " 1 1 " + n + " 1 1")) << number;
        EXPECT_FALSE (parseText ("Overlay " + a + " 1 1 1 " + n + " 1")) << number;
        EXPECT_FALSE (parseText ("Overlay " + a + " 1 1 1 1 " + n)) << number;
    }

    struct Case
    {
        const char* text;
        float value;
    };

    // An optional sign, digits on either side of an optional dot (so "5." and ".5") and an
    // optional exponent with any case and sign are accepted.
    const Case accepted[] = { { "12", 12.0f }, { "-12.5", -12.5f }, { "+3", 3.0f }, { "0.25", 0.25f }, { "5.", 5.0f },
                              { ".5", 0.5f }, { "1e1", 10.0f }, { "-1.5E+1", -15.0f }, { "2.5e-1", 0.25f } };

    for (const auto& c : accepted)
    {
        auto m = parseText ("SourceProperties " + a + " " + b + " " + c.text + " 0 0 TrackName x TrackColour ff");
        ASSERT_TRUE (m) << c.text;
        EXPECT_FLOAT_EQ (m->azimuth, c.value) << c.text;
    }
}

TEST (LinkMessages, RefusesPayloadsThatAreNotUtf8Text)
{
    // Each byte sequence is appended to a valid `NewConnection` message and also tried on its own.
    // `isValidText` and `parse` must refuse both forms.
    const std::vector<std::vector<juce::uint8>> refused = {
        { 0xa0 }, { 0x89 }, { 0x8a }, { 0x8d }, { 0xff }, { 0xc0, 0xaf }, // lone continuation bytes, an overlong '/'
        { 0xe0, 0x80, 0xaf }, { 0xed, 0xa0, 0x80 },                      // overlong, a surrogate
        { 0xf4, 0x90, 0x80, 0x80 }, { 0xe2, 0x82 },                      // beyond U+10FFFF, cut short
        { 'N', 'e', 'w', 0x00, 'x' },                                     // an embedded zero
    };

    for (const auto& bytes : refused)
    {
        auto payload = LinkMessages::newConnection (a).toStdString();
        payload.insert (payload.end(), bytes.begin(), bytes.end());
        EXPECT_FALSE (LinkMessages::isValidText (payload.data(), payload.size())) << bytes.size();
        EXPECT_FALSE (LinkMessages::parse (juce::MemoryBlock (payload.data(), payload.size())));
        EXPECT_FALSE (LinkMessages::parse (juce::MemoryBlock (bytes.data(), bytes.size())));
    }

    // Text outside ASCII is fine where a message allows free text.
    auto named = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, juce::String::fromUTF8 ("Ch\xc5\x93ur \xf0\x9f\x8e\xbb"), "ff"));
    ASSERT_TRUE (named);
    EXPECT_EQ (named->trackName, juce::String::fromUTF8 ("Ch\xc5\x93ur \xf0\x9f\x8e\xbb"));
}

TEST (LinkMessages, SurvivesRandomAndMutatedPayloads)
{
    const juce::String seeds[] = {
        LinkMessages::sourceProperties (a, b, 10.5, -20.0, 45.0, juce::String::fromUTF8 ("Lead \xc3\xa9 Vocal"), "ff336699"),
        LinkMessages::overlay (a, true, 120, -80, 500, 250),
        LinkMessages::newConnection (a), LinkMessages::removeInstance (b), LinkMessages::overlayOwner ("none"),
    };

    // A fixed seed makes every run try the same 6000 payloads, so a failure can be reproduced.
    juce::Random random (20240917);
    int parsed = 0;

    for (int i = 0; i < 6000; ++i)
    {
        std::string payload;

        // Every third payload is up to 299 random bytes. The others start from a valid message and
        // apply 1 to 8 edits.
        if (i % 3 == 0)
        {
            payload.resize ((size_t) random.nextInt (300));
            for (auto& c : payload)
                c = (char) random.nextInt (256);
        }
        else
        {
            payload = seeds[(size_t) random.nextInt (5)].toStdString();
            const auto edits = 1 + random.nextInt (8);

            for (int e = 0; e < edits; ++e)
            {
                // The position may equal the payload size, so inserts can append. The overwrite
                // case checks the bound for that reason.
                const auto at = (size_t) random.nextInt ((int) payload.size() + 1);
                const char pick[] = { ' ', '\t', '\n', '\r', '\0', (char) 0xa0, (char) 0xc3, (char) 0xe2, (char) 0xf0, '.', 'e', '-' };

                switch (random.nextInt (4))
                {
                    // Only the first four picks (blank, tab, newline, carriage return) form these
                    // runs of up to 1999 separators.
                    case 0: payload.insert (at, (size_t) random.nextInt (2000), pick[random.nextInt (4)]); break; // a run of separators
                    case 1: payload.insert (at, 1, pick[random.nextInt ((int) sizeof (pick))]); break;
                    case 2: if (at < payload.size()) payload[at] = (char) random.nextInt (256); break;
                    default: payload.erase (at, (size_t) random.nextInt (8)); break;
                }
            }
        }

        // Whatever is accepted must be valid text with finite angles, and its name cannot be
        // longer than the whole payload.
        if (auto m = LinkMessages::parse (juce::MemoryBlock (payload.data(), payload.size())))
        {
            ++parsed;
            EXPECT_TRUE (LinkMessages::isValidText (payload.data(), payload.size()));
            EXPECT_TRUE (std::isfinite (m->azimuth) && std::isfinite (m->elevation) && std::isfinite (m->width));
            EXPECT_TRUE (m->trackName.toStdString().size() <= payload.size());
        }
    }

    // Without enough mutated payloads still parsing, the checks above would hold trivially and
    // prove nothing.
    EXPECT_GT (parsed, 20); // the mutations still leave messages to read
}
