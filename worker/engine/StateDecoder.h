#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

/** Takes the page's signed states off the real-time server thread: the base64 text of each
    "loadState" is decoded and its signature checked on a thread of normal priority of its own,
    and only the result goes on to the engine.

    At most one state waits to be decoded: one that arrives while an older one still waits
    replaces it, so a flood of states costs a decoding or two and the newest state always gets
    through. States are numbered from 1 in the order they arrive; each result carries its
    state's number, and every lower number that got no result of its own was replaced.

    Threads: submit on one thread at a time (the server thread); onDecoded on the decoding
    thread. Make it on a thread of normal priority: the decoding thread inherits its scheduling.
*/
class StateDecoder
{
public:
    struct Decoded
    {
        std::uint64_t number = 0;

        /** The signed state blob when its signature holds; nothing when the blob is malformed
            (too short, or a signature that does not verify). */
        std::optional<std::string> blob;

        /** Why the text could not even be decoded (memory ran out); empty otherwise. */
        std::string failure;
    };

    /** The name of the decoding thread. */
    static constexpr const char* threadName = "State decoder";

    /** onDecoded takes each result on the decoding thread. It may wait (for room to hand the
        result on), as long as its owner makes it return before destroying this object, which
        joins the thread. Throws std::system_error when the thread cannot start. */
    explicit StateDecoder (std::function<void (Decoded&&)> onDecoded);

    /** Stops and joins the thread; a state still waiting is dropped. */
    ~StateDecoder();

    StateDecoder (const StateDecoder&) = delete;
    StateDecoder& operator= (const StateDecoder&) = delete;

    /** Hands over the base64 text of a signed state, replacing one that still waits, and
        returns the state's number. Never blocks and frees nothing: a replaced text is freed on
        the decoding thread. */
    std::uint64_t submit (std::string encodedState);

private:
    struct Pending
    {
        std::uint64_t number = 0;
        std::string encodedState;
        Pending* next = nullptr;
    };

    void run();
    void freeReplaced() noexcept;

    const std::function<void (Decoded&&)> onDecoded;

    /** The submitting thread's count. */
    std::uint64_t submitted = 0;

    /** The newest state, until the decoding thread takes it. */
    std::atomic<Pending*> newest { nullptr };

    /** States replaced before they were taken: pushed by the submitting thread, taken whole by
        the decoding thread, which frees them. */
    std::atomic<Pending*> replaced { nullptr };

    std::counting_semaphore<> wake { 0 };
    std::atomic<bool> stopping { false };

    /** Declared last, so started after everything it reads; the destructor joins it. */
    std::thread thread;
};
