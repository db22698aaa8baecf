#pragma once

#include <unistd.h>

#include <utility>

namespace platform
{

/** Owns one file descriptor and closes it when it goes; -1 owns nothing. */
class FileDescriptor
{
public:
    explicit FileDescriptor (int fd) noexcept : descriptor (fd) {}

    ~FileDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return descriptor; }
    bool isValid() const noexcept { return descriptor >= 0; }

    /** Hands the descriptor over to the caller, who closes it; this then owns nothing. */
    int release() noexcept { return std::exchange (descriptor, -1); }

private:
    int descriptor = -1;
};

} // namespace platform
