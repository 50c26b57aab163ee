#include "calvor/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace calvor::files
{

namespace
{
bool isRegularWithin (const struct stat& info, juce::int64 maxBytes) noexcept
{
    return S_ISREG (info.st_mode) && info.st_size >= 0 && (juce::int64) info.st_size <= maxBytes;
}
} // namespace

bool isRegularFileWithin (const juce::File& file, juce::int64 maxBytes)
{
    struct stat info;
    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return isRegularWithin (info, maxBytes);
}

bool loadRegularFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes)
{
    data.reset();
    if (! isRegularFileWithin (file, maxBytes))
        return false;

    // Should the entry have been swapped since the check, a non-blocking open still cannot hang,
    // and the second check refuses whatever it now is.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info;
    bool ok = ::fstat (fd, &info) == 0 && isRegularWithin (info, maxBytes);

    if (ok)
    {
        data.setSize ((size_t) info.st_size + 1);
        size_t total = 0;
        while (total < data.getSize())
        {
            const auto got = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                ok = got == 0;
                break;
            }
            total += (size_t) got;
        }
        // One byte more than the size seen means the file grew: refuse rather than chase it.
        ok = ok && total <= (size_t) info.st_size && (juce::int64) total <= maxBytes;
        data.setSize (ok ? total : 0);
    }

    ::close (fd);
    return ok;
}

} // namespace calvor::files
