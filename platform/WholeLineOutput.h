#pragma once

#include <streambuf>

namespace platform
{

/** A stream buffer that writes each line to its descriptor with one write(2) call, so that
    lines from several threads, and from other processes writing to the same pipe or file,
    arrive whole instead of interleaving in the middle. Each thread gathers its own line until
    the newline; a partial line waits for its end, even through std::flush, and is written when
    its thread ends. Any thread may write to it at any time. */
class WholeLineBuffer : public std::streambuf
{
public:
    explicit WholeLineBuffer (int descriptor);

protected:
    int_type overflow (int_type character) override;
    std::streamsize xsputn (const char* text, std::streamsize count) override;

private:
    void append (const char* text, std::size_t count);

    const int descriptor;
};

/** Gives std::cout and std::cerr a WholeLineBuffer each, for the rest of the process: the host
    and its scanner and worker children share the host's standard error. Call it once, at the
    start of the process. */
void writeWholeLines();

} // namespace platform
