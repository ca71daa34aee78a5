#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// A file opened for reading only when it is a regular file (a link to one is
// followed): never a FIFO, a device, a socket or a folder. The path is
// checked before it is opened, so that no device is ever opened; the open
// cannot block, and the opened descriptor is checked again, so that a FIFO
// or a device swapped in meanwhile is never waited on either.
class RegularFile
{
public:
    explicit RegularFile (const juce::File& file);
    ~RegularFile();

    // True when the path names a regular file now (a link to one is followed).
    static bool isRegular (const juce::File& file);

    bool isOpen() const noexcept { return descriptor >= 0; }

    // The whole file when it holds at most maxBytes; nothing when it is not
    // open, larger, or shrinks while it is read.
    std::optional<juce::MemoryBlock> readAll (size_t maxBytes) const;

    // A path that opens this very file again, as long as this object lives,
    // whatever is put at the original path meanwhile: for a library that
    // insists on opening by path.
    juce::String openedPath() const;

private:
    int descriptor = -1;
    juce::uint64 size = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFile)
};
