/*
 * Sends each log or output line to standard error or standard output as a single write, newline
 * included, then flushes, so lines from processes sharing a stream stay whole.
 */
#include "platform/Diagnostics.h"

#include <iostream>
#include <string>

namespace platform
{

namespace
{
void writeWithNewline (std::ostream& stream, std::string_view line)
{
    std::string whole;
    whole.reserve (line.size() + 1);
    whole.append (line);
    whole.push_back ('\n');
    stream.write (whole.data(), static_cast<std::streamsize> (whole.size()));
    // Flushing here hands the line on at once rather than when the stream's buffer fills.
    stream.flush();
}
} // namespace

void writeLogLine (std::string_view line)
{
    writeWithNewline (std::cerr, line);
}

void writeOutputLine (std::string_view line)
{
    writeWithNewline (std::cout, line);
}

} // namespace platform
