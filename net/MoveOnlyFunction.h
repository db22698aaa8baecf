#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace net
{

template <typename Signature>
class MoveOnlyFunction;

/** A callable that may own move-only state (a unique_ptr, a promise), which std::function
    cannot hold. Tasks handed between threads are of this type: they are moved into a queue,
    moved out again to run, and destroyed after they ran.
*/
template <typename Result, typename... Args>
class MoveOnlyFunction<Result (Args...)>
{
public:
    MoveOnlyFunction() noexcept = default;
    MoveOnlyFunction (std::nullptr_t) noexcept {}

    template <typename Callable,
              typename = std::enable_if_t<! std::is_same_v<std::decay_t<Callable>, MoveOnlyFunction>
                                          && std::is_invocable_r_v<Result, std::decay_t<Callable>&, Args...>>>
    MoveOnlyFunction (Callable&& callable)
        : holder (std::make_unique<Holder<std::decay_t<Callable>>> (std::forward<Callable> (callable)))
    {
    }

    MoveOnlyFunction (MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator= (MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction (const MoveOnlyFunction&) = delete;
    MoveOnlyFunction& operator= (const MoveOnlyFunction&) = delete;

    explicit operator bool() const noexcept { return holder != nullptr; }

    Result operator() (Args... args) { return holder->call (std::forward<Args> (args)...); }

private:
    struct Callable
    {
        virtual ~Callable() = default;
        virtual Result call (Args...) = 0;
    };

    template <typename Function>
    struct Holder final : Callable
    {
        explicit Holder (Function&& f) : function (std::move (f)) {}
        explicit Holder (const Function& f) : function (f) {}
        Result call (Args... args) override { return function (std::forward<Args> (args)...); }
        Function function;
    };

    std::unique_ptr<Callable> holder;
};

} // namespace net
