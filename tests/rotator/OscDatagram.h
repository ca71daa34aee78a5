/*
 * Builds OSC 1.0 datagrams byte by byte for the tests, with each call returning the builder so
 * that a message reads in order: address, tags, then arguments. Integers are written high byte
 * first, strings get a terminating zero and padding to a multiple of 4, blobs get a size prefix
 * and padding, and element prefixes a nested packet with its byte size.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

// Builds datagrams as OSC 1.0 lays them out.
struct Osc
{
    std::vector<unsigned char> bytes;

    Osc& raw (std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back ((unsigned char) v);
        return *this;
    }

    Osc& text (std::string_view s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        // The do loop always adds at least one zero, so "abcd" takes 8 bytes.
        do
            bytes.push_back (0);
        while (bytes.size() % 4 != 0);
        return *this;
    }

    // Takes 64 bits so that both uint32 bit patterns and negative values fit; only the low 32 bits
    // are written, so -2 gives ff ff ff fe.
    Osc& int32 (std::int64_t v) { return raw ({ (int) (v >> 24) & 0xff, (int) (v >> 16) & 0xff, (int) (v >> 8) & 0xff, (int) v & 0xff }); }

    Osc& float32 (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return int32 (bits);
    }

    Osc& blob (const void* data, size_t size)
    {
        int32 ((std::int64_t) size);
        bytes.insert (bytes.end(), (const unsigned char*) data, (const unsigned char*) data + size);
        // No terminator, unlike text: a 4-byte blob gets no padding and a 3-byte blob gets one
        // zero.
        while (bytes.size() % 4 != 0)
            bytes.push_back (0);
        return *this;
    }

    Osc& bundleHeader (std::uint64_t timeTag) { return text ("#bundle").int32 ((std::int64_t) (timeTag >> 32)).int32 ((std::int64_t) (timeTag & 0xffffffff)); }

    Osc& element (const Osc& content)
    {
        int32 ((std::int64_t) content.bytes.size());
        bytes.insert (bytes.end(), content.bytes.begin(), content.bytes.end());
        return *this;
    }
};
