/*
 * Holds messages in a ring of slots starting at head, count of them live; push fills the slot
 * after the last and takeNext swaps out the one at head, so buffers pass back and forth between
 * queue and writer. A message's bytes count from push until writeFinished.
 */
#include "net/SendQueue.h"

#include <utility>

namespace net
{

namespace
{
// A buffer grown past this for one large message (a state blob) is not kept for reuse.
constexpr std::size_t largestReusedBuffer = 1 << 20;
}

void SendQueue::push (std::string_view message, OpCode opCode)
{
    if (count == ring.size())
        grow();

    auto& slot = ring[(head + count) % ring.size()];
    slot.data.assign (message.data(), message.size());
    slot.opCode = opCode;
    ++count;
    bufferedBytes += message.size();
}

bool SendQueue::takeNext (Message& message)
{
    if (count == 0)
        return false;

    auto& slot = ring[head];
    std::swap (slot.data, message.data);
    message.opCode = slot.opCode;

    // The slot now holds the caller's previous buffer; one grown past 1 MiB is freed.
    if (slot.data.capacity() > largestReusedBuffer)
        std::string().swap (slot.data);

    head = (head + 1) % ring.size();
    --count;
    return true;
}

void SendQueue::writeFinished (std::size_t bytes)
{
    // Clamped, so a write that finishes after clear() leaves zero instead of wrapping.
    bufferedBytes -= std::min (bytes, bufferedBytes);
}

void SendQueue::clear()
{
    ring.clear();
    head = 0;
    count = 0;
    bufferedBytes = 0;
}

void SendQueue::grow()
{
    std::vector<Message> larger (ring.empty() ? 8 : ring.size() * 2);

    // Called only when full; unrolls from head, so with 8 slots and head 5, slots 5,6,7,0…4 land
    // in 0…7.
    for (std::size_t i = 0; i < count; ++i)
        larger[i] = std::move (ring[(head + i) % ring.size()]);

    ring = std::move (larger);
    head = 0;
}

} // namespace net
