#include "worker/engine/StateDecoder.h"

#include "integrity/SignedState.h"
#include "integrity/StateIntegrityErrors.h"
#include "protocol/Base64Decoding.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace
{

/** The blob of a base64 text when its signature holds. JUCE's decoding rules: the bytes of the
    complete groups before the first bad one, and whether they make a signed state is the
    signature's to say. */
std::optional<std::string> decodeAndVerify (const std::string& encodedState)
{
    auto blob = decodeBase64 (encodedState);

    try
    {
        StateIntegrity::SignedState::readVerified (blob);
    }
    catch (const StateIntegrity::SignatureVerificationFailed&)
    {
        return std::nullopt;
    }

    return blob;
}

} // namespace

StateDecoder::StateDecoder (std::function<void (Decoded&&)> onDecodedToUse)
    : onDecoded (std::move (onDecodedToUse)),
      thread ([this] { run(); })
{
}

StateDecoder::~StateDecoder()
{
    stopping = true;
    wake.release();
    thread.join();

    delete newest.exchange (nullptr);
    freeReplaced();
}

std::uint64_t StateDecoder::submit (std::string encodedState)
{
    auto* pending = new Pending { ++submitted, std::move (encodedState), nullptr };
    const auto number = pending->number;

    if (auto* older = newest.exchange (pending, std::memory_order_acq_rel))
    {
        // Only this thread pushes, and the decoding thread only ever takes the whole stack.
        older->next = replaced.load (std::memory_order_relaxed);

        while (! replaced.compare_exchange_weak (older->next, older, std::memory_order_release, std::memory_order_relaxed))
        {
        }
    }

    wake.release();
    return number;
}

void StateDecoder::run()
{
    juce::Thread::setCurrentThreadName (threadName);

    for (;;)
    {
        wake.acquire();

        if (stopping)
            return;

        freeReplaced();
        std::unique_ptr<Pending> pending (newest.exchange (nullptr, std::memory_order_acq_rel));

        // A wake-up for a state that a later one replaced, and which was taken with it.
        if (pending == nullptr)
            continue;

        Decoded decoded { pending->number, std::nullopt, {} };

        try
        {
            decoded.blob = decodeAndVerify (pending->encodedState);
        }
        catch (const std::exception& error)
        {
            decoded.failure = error.what();
        }

        // Freed before onDecoded may wait. Every number gets its result, so that whatever
        // waits for it goes on.
        pending.reset();
        onDecoded (std::move (decoded));
    }
}

void StateDecoder::freeReplaced() noexcept
{
    for (auto* pending = replaced.exchange (nullptr, std::memory_order_acquire); pending != nullptr;)
        delete std::exchange (pending, pending->next);
}
