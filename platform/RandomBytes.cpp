/*
 * Opens the random source on each call and reads all requested bytes from it without stream
 * buffering.
 */
#include "platform/RandomBytes.h"

#include <cstdio>
#include <memory>

namespace platform
{

namespace
{
struct FileCloser
{
    void operator() (std::FILE* file) const noexcept { std::fclose (file); }
};
} // namespace

bool readRandomBytes (unsigned char* bytes, std::size_t size, const char* randomSource)
{
    const std::unique_ptr<std::FILE, FileCloser> source { std::fopen (randomSource, "rb") };

    if (source == nullptr)
        return false;

    std::setvbuf (source.get(), nullptr, _IONBF, 0);
    // A short read, from end of file or an error, fails.
    return std::fread (bytes, 1, size, source.get()) == size;
}

} // namespace platform
