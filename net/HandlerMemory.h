#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace net
{

/** Memory for one chain of asynchronous operations that follow one another, such as the reads
    of a connection or its writes. Asio and Beast allocate the state of each step through the
    allocator associated with the completion handler, and free it before that handler runs, so
    one block serves the whole chain and a warmed-up connection leaves the heap alone. A request
    that does not fit, or that comes while the block is taken, goes to the heap as usual.

    Loop thread only. The allocators share its ownership, so that it outlives every operation
    that uses it, even one destroyed without running: give them an aliasing pointer into its
    owner.
*/
class HandlerMemory
{
public:
    HandlerMemory() = default;
    HandlerMemory (const HandlerMemory&) = delete;
    HandlerMemory& operator= (const HandlerMemory&) = delete;

    void* allocate (std::size_t size)
    {
        if (! isInUse && size <= sizeof (storage))
        {
            isInUse = true;
            return storage;
        }

        return ::operator new (size);
    }

    void deallocate (void* memory) noexcept
    {
        if (memory == storage)
            isInUse = false;
        else
            ::operator delete (memory);
    }

private:
    // Room for the largest step of a WebSocket read or write over TCP, with a margin: a write's
    // step alone holds Asio's table of up to 64 buffers (1 KiB).
    alignas (std::max_align_t) std::byte storage[4096];
    bool isInUse = false;
};

/** The allocator that hands out a HandlerMemory; bind it to a handler with
    boost::asio::bind_allocator. */
template <typename T>
class HandlerAllocator
{
public:
    using value_type = T;

    explicit HandlerAllocator (std::shared_ptr<HandlerMemory> memoryToUse) noexcept : memory (std::move (memoryToUse)) {}

    template <typename U>
    HandlerAllocator (const HandlerAllocator<U>& other) noexcept : memory (other.memory)
    {
    }

    T* allocate (std::size_t count)
    {
        static_assert (alignof (T) <= alignof (std::max_align_t), "the memory is aligned for ordinary types only");
        return static_cast<T*> (memory->allocate (sizeof (T) * count));
    }

    void deallocate (T* pointer, std::size_t) noexcept { memory->deallocate (pointer); }

    template <typename U>
    bool operator== (const HandlerAllocator<U>& other) const noexcept { return memory == other.memory; }

private:
    template <typename>
    friend class HandlerAllocator;

    std::shared_ptr<HandlerMemory> memory;
};

} // namespace net
