#pragma once

#include <unistd.h>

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

private:
    int descriptor = -1;
};

} // namespace platform
