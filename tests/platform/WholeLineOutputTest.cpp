/*
 * Tests platform::WholeLineBuffer, a stream buffer that writes to a file descriptor. Each test
 * gets an anonymous temporary file: mkstemp creates it, unlink removes its name at once, and
 * TearDown's close releases it. written() reads the whole file back. One test writes lines in
 * pieces from eight threads through a unit-buffered stream and checks that every line arrives
 * whole and in order within its thread. The other checks that a partial line is held back until
 * its newline, or until the thread that wrote it ends.
 */
#include "platform/WholeLineOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

/** Everything written to a temporary file through one WholeLineBuffer. */
class WholeLineOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char path[] = "/tmp/derido-lines-XXXXXX";
        descriptor = ::mkstemp (path);
        ASSERT_GE (descriptor, 0);
        ::unlink (path);
    }

    void TearDown() override { ::close (descriptor); }

    std::string written() const
    {
        std::string text;
        char chunk[65536];
        ssize_t count;

        // pread takes an explicit offset, so reading back never moves the file offset the buffer's
        // writes go to; the loop ends at end of file (0) or on an error (-1).
        for (off_t offset = 0; (count = ::pread (descriptor, chunk, sizeof (chunk), offset)) > 0; offset += count)
            text.append (chunk, static_cast<std::size_t> (count));

        return text;
    }

    int descriptor = -1;
};

TEST_F (WholeLineOutputTest, LinesWrittenPieceByPieceFromManyThreadsArriveWhole)
{
    platform::WholeLineBuffer buffer (descriptor);
    std::ostream stream (&buffer);
    stream << std::unitbuf;   // as std::cerr: every piece is flushed at once

    constexpr int threadCount = 8, linesPerThread = 400;
    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&stream, t] {
            for (int i = 0; i < linesPerThread; ++i)
                stream << "thread " << t << " line " << i << " of " << linesPerThread << std::endl;
        });

    for (auto& thread : threads)
        thread.join();

    std::istringstream lines (written());
    std::vector<int> nextLine (threadCount, 0);
    int count = 0;

    for (std::string line; std::getline (lines, line); ++count)
    {
        int t = -1, i = -1, of = -1;
        char tail = 0;
        // sscanf returns exactly 3 only for a clean line: text from another thread spliced after
        // the last number fills tail and gives 4, and a cut or mixed prefix gives fewer.
        ASSERT_EQ (std::sscanf (line.c_str(), "thread %d line %d of %d%c", &t, &i, &of, &tail), 3) << "a broken line: " << line;
        ASSERT_TRUE (t >= 0 && t < threadCount) << line;
        EXPECT_EQ (i, nextLine[(std::size_t) t]++) << line;
        EXPECT_EQ (of, linesPerThread) << line;
    }

    // 8 threads × 400 lines = 3200 lines, so none was lost or written twice.
    EXPECT_EQ (count, threadCount * linesPerThread);
}

TEST_F (WholeLineOutputTest, APartialLineWaitsForItsEndAndIsWrittenWhenItsThreadEnds)
{
    platform::WholeLineBuffer buffer (descriptor);
    std::ostream stream (&buffer);

    // The writes run on their own thread so that joining it ends that thread, which is when the
    // unfinished line has to come out.
    std::thread ([&] {
        stream << "first " << std::flush;
        // A flush alone writes nothing while the line still lacks its newline.
        EXPECT_EQ (written(), "");
        stream << "line\nsecond, unfinished";
        EXPECT_EQ (written(), "first line\n");
    }).join();

    EXPECT_EQ (written(), "first line\nsecond, unfinished");
}

} // namespace
