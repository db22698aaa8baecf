#include "platform/WholeLineOutput.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace platform
{

namespace
{
void writeAll (int descriptor, const char* data, std::size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        data += written;
        size -= static_cast<std::size_t> (written);
    }
}

/** The lines this thread is gathering, one per descriptor. A line left without its newline
    when the thread ends is written then, so nothing is lost. */
struct PendingLines
{
    ~PendingLines()
    {
        for (auto& [descriptor, line] : lines)
            if (! line.empty())
                writeAll (descriptor, line.data(), line.size());
    }

    std::string& of (int descriptor)
    {
        for (auto& [lineDescriptor, line] : lines)
            if (lineDescriptor == descriptor)
                return line;

        return lines.emplace_back (descriptor, std::string()).second;
    }

    std::vector<std::pair<int, std::string>> lines;
};

thread_local PendingLines pendingLines;
} // namespace

WholeLineBuffer::WholeLineBuffer (int descriptorToUse)
    : descriptor (descriptorToUse)
{
    // No put area: every character comes through overflow or xsputn, which keep it per thread.
    setp (nullptr, nullptr);
}

WholeLineBuffer::int_type WholeLineBuffer::overflow (int_type character)
{
    if (traits_type::eq_int_type (character, traits_type::eof()))
        return traits_type::not_eof (character);

    const auto c = traits_type::to_char_type (character);
    append (&c, 1);
    return character;
}

std::streamsize WholeLineBuffer::xsputn (const char* text, std::streamsize count)
{
    append (text, static_cast<std::size_t> (count));
    return count;
}

void WholeLineBuffer::append (const char* text, std::size_t count)
{
    auto& line = pendingLines.of (descriptor);
    line.append (text, count);

    // Everything up to the last newline goes out in one call; the rest waits for its end.
    const auto end = line.rfind ('\n');

    if (end == std::string::npos)
        return;

    writeAll (descriptor, line.data(), end + 1);
    line.erase (0, end + 1);
}

void writeWholeLines()
{
    // Never destroyed: threads may still write while the process ends.
    static auto* const standardOutput = new WholeLineBuffer (STDOUT_FILENO);
    static auto* const standardError = new WholeLineBuffer (STDERR_FILENO);

    std::cout.flush();
    std::cout.rdbuf (standardOutput);
    std::cerr.rdbuf (standardError);
}

} // namespace platform
