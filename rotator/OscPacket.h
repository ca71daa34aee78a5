#pragma once

#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <variant>

// One OSC 1.0 datagram read from untrusted bytes into the framework's message
// and bundle types. Every size, string and nesting level is checked here
// first: the framework's own parser crashes on an address byte above 0x7F and
// copies nested bundles at every level, so datagrams never reach it.
namespace OscPacket
{
// A refused datagram, one message or one bundle.
using Content = std::variant<std::monostate, juce::OSCMessage, juce::OSCBundle>;

// Larger than any UDP datagram over IPv4.
constexpr size_t maxSize = 65536;

// Bundles within bundles, the outermost one counting 1. Far deeper than any
// sender nests; it bounds the recursion that reads, handles and destroys a
// bundle. Element and argument counts need no limit of their own: each takes
// at least four bytes of a datagram no larger than maxSize.
constexpr int maxBundleDepth = 1024;

// Refuses anything the framework's receiver would refuse, and besides a type
// the framework does not know and bundles nested deeper than maxBundleDepth.
// A message whose address or a string argument has a byte outside printable
// ASCII is refused too, but inside a bundle it is dropped alone: the rest of
// the bundle still comes (senders put a device or user name beside the angles).
Content parse (const void* data, size_t size);
} // namespace OscPacket
