#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace net
{

template <typename Signature>
class MoveOnlyFunction;

/** A callable that may own move-only state (a unique_ptr, a promise), which std::function
    cannot hold. Tasks handed between threads are of this type: they are moved into a queue,
    moved out again to run, and destroyed after they ran.

    A callable of up to inlineCapacity bytes whose move cannot throw lives inside the object,
    so that making, moving and destroying the task never touches the heap: a lambda holding a
    few pointers, or a string and a shared pointer. A larger one is kept on the heap. The whole
    object is 56 bytes, so that it fits with a counter in one cache line of a task ring.
*/
template <typename Result, typename... Args>
class MoveOnlyFunction<Result (Args...)>
{
public:
    static constexpr std::size_t inlineCapacity = 48;

    MoveOnlyFunction() noexcept = default;
    MoveOnlyFunction (std::nullptr_t) noexcept {}

    template <typename Callable,
              typename = std::enable_if_t<! std::is_same_v<std::decay_t<Callable>, MoveOnlyFunction>
                                          && std::is_invocable_r_v<Result, std::decay_t<Callable>&, Args...>>>
    MoveOnlyFunction (Callable&& callable)
    {
        using Function = std::decay_t<Callable>;

        if constexpr (fitsInline<Function>)
        {
            ::new (static_cast<void*> (storage)) Function (std::forward<Callable> (callable));
            operations = &inlineOperations<Function>;
        }
        else
        {
            ::new (static_cast<void*> (storage)) Function* (new Function (std::forward<Callable> (callable)));
            operations = &heapOperations<Function>;
        }
    }

    MoveOnlyFunction (MoveOnlyFunction&& other) noexcept { takeFrom (other); }

    MoveOnlyFunction& operator= (MoveOnlyFunction&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            takeFrom (other);
        }

        return *this;
    }

    MoveOnlyFunction (const MoveOnlyFunction&) = delete;
    MoveOnlyFunction& operator= (const MoveOnlyFunction&) = delete;

    ~MoveOnlyFunction() { reset(); }

    explicit operator bool() const noexcept { return operations != nullptr; }

    Result operator() (Args... args) { return operations->call (storage, std::forward<Args> (args)...); }

    /** True when a callable of this type is kept inside the object, without the heap. */
    template <typename Function>
    static constexpr bool fitsInline = sizeof (Function) <= inlineCapacity
                                    && alignof (Function) <= alignof (void*)
                                    && std::is_nothrow_move_constructible_v<Function>;

private:
    struct Operations
    {
        Result (*call) (std::byte* storage, Args&&... args);
        void (*moveTo) (std::byte* from, std::byte* to) noexcept;
        void (*destroy) (std::byte* storage) noexcept;
    };

    template <typename Function>
    static Function& inlineFunction (std::byte* storage) noexcept
    {
        return *std::launder (reinterpret_cast<Function*> (storage));
    }

    template <typename Function>
    static Function*& heapFunction (std::byte* storage) noexcept
    {
        return *std::launder (reinterpret_cast<Function**> (storage));
    }

    template <typename Function>
    static constexpr Operations inlineOperations {
        [] (std::byte* storage, Args&&... args) -> Result { return inlineFunction<Function> (storage) (std::forward<Args> (args)...); },
        [] (std::byte* from, std::byte* to) noexcept
        {
            ::new (static_cast<void*> (to)) Function (std::move (inlineFunction<Function> (from)));
            inlineFunction<Function> (from).~Function();
        },
        [] (std::byte* storage) noexcept { inlineFunction<Function> (storage).~Function(); }
    };

    template <typename Function>
    static constexpr Operations heapOperations {
        [] (std::byte* storage, Args&&... args) -> Result { return (*heapFunction<Function> (storage)) (std::forward<Args> (args)...); },
        [] (std::byte* from, std::byte* to) noexcept { ::new (static_cast<void*> (to)) Function* (heapFunction<Function> (from)); },
        [] (std::byte* storage) noexcept { delete heapFunction<Function> (storage); }
    };

    void takeFrom (MoveOnlyFunction& other) noexcept
    {
        if (other.operations == nullptr)
            return;

        other.operations->moveTo (other.storage, storage);
        operations = std::exchange (other.operations, nullptr);
    }

    void reset() noexcept
    {
        if (operations != nullptr)
            std::exchange (operations, nullptr)->destroy (storage);
    }

    alignas (void*) std::byte storage[inlineCapacity];
    const Operations* operations = nullptr;
};

} // namespace net
