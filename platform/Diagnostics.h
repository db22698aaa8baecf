#pragma once

#include <sstream>
#include <string_view>

namespace platform
{

/** The one way every role reports. A line is put together from its pieces first and then
    leaves as one write, with its newline: the host and its children share standard error, and
    the tests and the user read it line by line.

    logLine writes to standard error (what went wrong, and what the process did);
    outputLine writes to standard output (the lines a supervising process or a user follows),
    flushed at once. */
void writeLogLine (std::string_view line);
void writeOutputLine (std::string_view line);

template <typename... Pieces>
void logLine (const Pieces&... pieces)
{
    std::ostringstream line;
    (line << ... << pieces);
    writeLogLine (line.str());
}

template <typename... Pieces>
void outputLine (const Pieces&... pieces)
{
    std::ostringstream line;
    (line << ... << pieces);
    writeOutputLine (line.str());
}

} // namespace platform
