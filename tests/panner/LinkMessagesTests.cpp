#include "LinkMessages.h"

#include <gtest/gtest.h>

namespace
{
const juce::String a ("0123456789abcdef0123456789abcdef");
const juce::String b ("fedcba9876543210fedcba9876543210");

std::optional<LinkMessages::Message> parseText (const juce::String& text)
{
    return LinkMessages::parse (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}
} // namespace

TEST (LinkMessages, BuildsTheFiveMessages)
{
    EXPECT_EQ (LinkMessages::newConnection (a), "NewConnection " + a);
    EXPECT_EQ (LinkMessages::removeInstance (a), "RemoveInstance " + a);
    EXPECT_EQ (LinkMessages::overlayOwner ("none"), "OverlayOwner none");
    EXPECT_EQ (LinkMessages::overlay (a, true, 120, -80, 500, 250), "Overlay " + a + " 1 120 -80 500 250");
    EXPECT_EQ (LinkMessages::sourceProperties (a, b, 10.5, -20.0, 45.0, "Lead Vocal", "ff336699"),
               "SourceProperties " + a + " " + b + " 10.5 -20.0 45.0 TrackName Lead Vocal TrackColour ff336699");

    // Values never set are written as empty fields between their blanks.
    EXPECT_EQ (LinkMessages::sourceProperties (a, b, {}, {}, {}, {}, {}),
               "SourceProperties " + a + " " + b + "    TrackName  TrackColour ");
}

TEST (LinkMessages, ReadsASourceRecord)
{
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
        auto first = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, c.sent, "ff000000"));
        ASSERT_TRUE (first) << c.sent;
        EXPECT_EQ (first->trackName, c.received) << c.sent;

        auto again = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, first->trackName, first->trackColour));
        ASSERT_TRUE (again);
        EXPECT_EQ (again->trackName, first->trackName);
    }

    auto cut = parseText (LinkMessages::sourceProperties (a, b, 1.0, 2.0, 3.0, "stop TRACKCOLOUR 123", "ff000000"));
    ASSERT_TRUE (cut);
    EXPECT_EQ (cut->trackColour, "123");
}

TEST (LinkMessages, ReadsEmptyAnglesAsZeroAndLimitsTheRest)
{
    auto empty = parseText (LinkMessages::sourceProperties (a, b, {}, {}, {}, "x", ""));
    ASSERT_TRUE (empty);
    EXPECT_EQ (empty->azimuth, 0.0f);
    EXPECT_EQ (empty->elevation, 0.0f);
    EXPECT_EQ (empty->width, 0.0f);
    EXPECT_EQ (empty->trackColour, "");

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
    EXPECT_EQ (m->overlayWidth, 499);
    EXPECT_EQ (m->overlayHeight, 250);

    // atoi's reading of the integers, and geometry held to sane limits.
    auto odd = parseText ("Overlay " + a + " 7x -12px 99999999999999999999 -5 1e30");
    ASSERT_TRUE (odd);
    EXPECT_TRUE (odd->open);
    EXPECT_EQ (odd->x, -12);
    EXPECT_EQ (odd->y, LinkMessages::maxOverlayCoordinate);
    EXPECT_EQ (odd->overlayWidth, LinkMessages::minOverlaySize);
    EXPECT_EQ (odd->overlayHeight, LinkMessages::maxOverlaySize);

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

    auto released = parseText ("OverlayOwner none");
    ASSERT_TRUE (released);
    EXPECT_EQ (released->uuid, "none");
}

TEST (LinkMessages, RefusesMalformedMessages)
{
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

    const char binary[] = { 'N', 'e', 'w', '\0', '\xff', '\xfe', ' ', '\x01' };
    EXPECT_FALSE (LinkMessages::parse (juce::MemoryBlock (binary, sizeof (binary))));
}

TEST (LinkMessages, FramesCarryTheMagicNumberAndLength)
{
    const auto frame = LinkMessages::encodeFrame (juce::String ("NewConnection " + a));
    ASSERT_EQ (frame.getSize(), 8u + 14u + 32u);

    const auto* bytes = static_cast<const juce::uint8*> (frame.getData());
    EXPECT_EQ (bytes[0], 0x2c);
    EXPECT_EQ (bytes[1], 0x9e);
    EXPECT_EQ (bytes[2], 0xb4);
    EXPECT_EQ (bytes[3], 0xf2);
    EXPECT_EQ (LinkMessages::readFrameHeader (bytes), std::optional<juce::uint32> (46u));

    juce::uint8 header[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0, 0, 1, 0 }; // exactly 64 KiB
    EXPECT_EQ (LinkMessages::readFrameHeader (header), std::optional<juce::uint32> (65536u));

    header[4] = 1; // one byte over
    EXPECT_FALSE (LinkMessages::readFrameHeader (header));

    juce::uint8 huge[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0xff, 0xff, 0xff, 0xff };
    EXPECT_FALSE (LinkMessages::readFrameHeader (huge));

    juce::uint8 wrongMagic[8] = { 0x2d, 0x9e, 0xb4, 0xf2, 4, 0, 0, 0 };
    EXPECT_FALSE (LinkMessages::readFrameHeader (wrongMagic));

    juce::uint8 empty[8] = { 0x2c, 0x9e, 0xb4, 0xf2, 0, 0, 0, 0 };
    EXPECT_EQ (LinkMessages::readFrameHeader (empty), std::optional<juce::uint32> (0u));
}
