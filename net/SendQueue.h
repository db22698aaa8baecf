#pragma once

#include "net/Connection.h"

#include <string>
#include <vector>

namespace net
{

/** The ordered send queue of one connection. Message buffers are reused, so a connection
    that keeps sending messages of similar size stops allocating once warmed up.
*/
class SendQueue
{
public:
    struct Message
    {
        std::string data;
        OpCode opCode = OpCode::text;
    };

    /** Appends a copy of the message. */
    void push (std::string_view message, OpCode opCode);

    /** Moves the oldest message into the argument, whose old buffer the queue keeps for
        reuse; false when empty. Its bytes stay counted until writeFinished.
    */
    bool takeNext (Message& message);

    /** A message taken with takeNext has been written (or failed). */
    void writeFinished (std::size_t bytes);

    /** Bytes queued or being written. */
    std::size_t getBufferedBytes() const noexcept { return bufferedBytes; }

    bool isEmpty() const noexcept { return count == 0; }

    void clear();

private:
    void grow();

    std::vector<Message> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t bufferedBytes = 0;
};

} // namespace net
