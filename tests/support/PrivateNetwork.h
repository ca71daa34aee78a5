#pragma once

namespace lumo::test
{
// Moves the calling thread, and the threads it starts from now on, into a
// network of its own whose only interface is its loopback, up: the panners'
// fixed port is then free of every other panner on the machine. False when
// the system refuses (it takes root). Needs no JUCE.
bool enterPrivateNetwork();
} // namespace lumo::test
