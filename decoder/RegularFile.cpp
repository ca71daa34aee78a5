#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool RegularFile::isRegular (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

RegularFile::RegularFile (const juce::File& file)
{
    if (! isRegular (file))
        return;

    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (descriptor >= 0 && ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0)
    {
        size = (juce::uint64) info.st_size;
        return;
    }

    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

std::optional<juce::MemoryBlock> RegularFile::readAll (size_t maxBytes) const
{
    if (! isOpen() || size > maxBytes)
        return std::nullopt;

    juce::MemoryBlock bytes ((size_t) size);
    for (size_t got = 0; got < bytes.getSize();)
    {
        const auto n = ::pread (descriptor, bytes.begin() + got, bytes.getSize() - got, (off_t) got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt; // an error, or the file shrank meanwhile
        got += (size_t) n;
    }
    return bytes;
}

juce::String RegularFile::openedPath() const
{
    // Opening a descriptor's entry in /proc opens the file the descriptor
    // refers to, not whatever the original path names by then; a file's type
    // never changes, so what is opened through it is the checked regular file.
    return isOpen() ? "/proc/self/fd/" + juce::String (descriptor) : juce::String();
}
