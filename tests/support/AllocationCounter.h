#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

/*  Counts the allocations a thread makes through operator new while it asks for it, so that a
    test can show a warmed-up real-time path allocates nothing.

    Include this header in exactly one source file of a test executable: it replaces the
    executable's operator new and delete. Every allocation still goes to malloc, counted or not.
    The plain, array and nothrow forms of new and delete are all replaced, so that a sanitizer
    never sees memory from its own operator new released through free; the aligned forms stay
    the library's, as a pair.
*/
namespace allocation_counting
{

/** Decides, on the allocating thread and with counting paused, whether a counted allocation
    belongs apart (for example one made by a loaded plug-in's own code). */
using SetAsidePredicate = bool (*)();

inline thread_local bool isCounting = false;
inline std::atomic<int> countedAllocations { 0 };
inline std::atomic<int> setAsideAllocations { 0 };
inline std::atomic<SetAsidePredicate> isSetAside { nullptr };

inline void* allocate (std::size_t size) noexcept
{
    if (isCounting)
    {
        // Paused while the predicate runs: whatever it allocates itself is not the test's.
        isCounting = false;
        const auto predicate = isSetAside.load();
        ++((predicate != nullptr && predicate()) ? setAsideAllocations : countedAllocations);
        isCounting = true;
    }

    return std::malloc (size == 0 ? 1 : size);
}

inline void* allocateOrThrow (std::size_t size)
{
    if (auto* memory = allocate (size))
        return memory;

    throw std::bad_alloc();
}

} // namespace allocation_counting

/** Counts the allocations the current thread makes through operator new while it lives. One
    counter at a time per executable. */
class AllocationCounter
{
public:
    /** isSetAside, when given, is asked about each allocation counted; those it claims are
        counted apart, in getSetAsideCount. */
    explicit AllocationCounter (allocation_counting::SetAsidePredicate isSetAside = nullptr)
    {
        allocation_counting::countedAllocations = 0;
        allocation_counting::setAsideAllocations = 0;
        allocation_counting::isSetAside = isSetAside;
        allocation_counting::isCounting = true;
    }

    ~AllocationCounter()
    {
        allocation_counting::isCounting = false;
        allocation_counting::isSetAside = nullptr;
    }

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** The allocations counted, less those set aside. */
    int getCount() const { return allocation_counting::countedAllocations; }

    int getSetAsideCount() const { return allocation_counting::setAsideAllocations; }
};

void* operator new (std::size_t size) { return allocation_counting::allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocation_counting::allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocation_counting::allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocation_counting::allocate (size); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
