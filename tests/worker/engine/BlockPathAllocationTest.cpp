#include "BlockMessages.h"
#include "EngineHarness.h"

#include "worker/protocol/BlockFrame.h"
#include "worker/protocol/BlockFrameWriter.h"
#include "worker/protocol/BlockReplyFrame.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>

/*  This test executable counts the allocations made through operator new on a thread while that
    thread asks for it; every allocation goes to malloc as before. The plain, array and nothrow
    forms of new and delete are all replaced, so that a sanitizer never sees memory from its own
    operator new released through free; the aligned forms stay the library's, as a pair.

    A plug-in's library calls the same operator new. The JUCE 7.0.5 VST3 wrapper inside the gain
    fixture copies a channel map in every process call, which no host can prevent, so an
    allocation made from code inside a loaded plug-in bundle is counted apart from the others.
*/
namespace
{

thread_local bool isCountingAllocations = false;
std::atomic<int> countedAllocations { 0 };
std::atomic<int> pluginAllocations { 0 };

bool isCalledFromAPlugIn()
{
    void* frames[64];
    const auto count = backtrace (frames, 64);

    for (int i = 0; i < count; ++i)
    {
        Dl_info info {};

        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, ".vst3/") != nullptr)
            return true;
    }

    return false;
}

void* allocate (std::size_t size) noexcept
{
    if (isCountingAllocations)
    {
        isCountingAllocations = false;
        ++(isCalledFromAPlugIn() ? pluginAllocations : countedAllocations);
        isCountingAllocations = true;
    }

    return std::malloc (size == 0 ? 1 : size);
}

void* allocateOrThrow (std::size_t size)
{
    if (auto* memory = allocate (size))
        return memory;

    throw std::bad_alloc();
}

/** Counts the allocations the current thread makes while it lives. */
class AllocationCounter
{
public:
    AllocationCounter()
    {
        // The first backtrace loads the unwinder, which allocates.
        void* frames[4];
        backtrace (frames, 4);

        countedAllocations = 0;
        pluginAllocations = 0;
        isCountingAllocations = true;
    }

    ~AllocationCounter() { isCountingAllocations = false; }

    /** Allocations outside any plug-in's own code. */
    int getCount() const { return countedAllocations; }

    int getPlugInCount() const { return pluginAllocations; }
};

} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { std::free (memory); }

namespace engine_test
{
namespace
{

/** A block as the page sends it: stereo in and out, notes, and the gain automated in steps. */
BlockFrameWriter automatedFrame (std::uint32_t tag, int numSamples, int stride)
{
    BlockFrameWriter frame;
    frame.u32 (tag).midiEvent (0, { 0x90, 60, 100 }).midiEvent (std::uint32_t (numSamples - 1), { 0x80, 60, 0 }).end();
    frame.u32 (1).u32 (std::uint32_t (stride));
    frame.u32 (0);

    for (int k = 0; k < numSamples / stride; ++k)
        frame.run (std::uint32_t (k), 1, 0.25f + 0.05f * float (k % 3));

    frame.end();
    frame.u32 (1).u32 (1).u32 (std::uint32_t (numSamples)).ramp (std::size_t (2 * numSamples), -0.5f, 0.001f);
    return frame;
}

BlockFrameWriter plainFrame (std::uint32_t tag, int numSamples)
{
    auto frame = BlockFrameWriter::startWithoutEvents (tag);
    frame.u32 (1).u32 (1).u32 (std::uint32_t (numSamples)).ramp (std::size_t (2 * numSamples), 0.0f, 0.002f);
    return frame;
}

TEST (EngineBlockPathAllocation, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto probe = std::make_unique<int> (1);
    EXPECT_EQ (counter.getCount(), 1);
}

TEST (EngineBlockPathAllocation, WarmedUpBlocksThroughTheGainPlugInAllocateNothingOutsideThePlugIn)
{
    auto harness = EngineHarness::gain (128);
    ASSERT_TRUE (harness->waitUntilLoaded());

    auto message = std::make_unique<ShmMessage>();
    std::vector<std::byte> replyBuffer;

    const auto automated = automatedFrame (1, 128, 16);
    const auto plain = plainFrame (2, 128);
    const auto shorter = plainFrame (3, 32);

    auto transport = std::make_unique<ShmMessage>();
    makeTransport (*transport, 128.0f, 0);

    const auto processEach = [&] (bool withReset)
    {
        std::size_t replyBytes = 0;

        for (const auto* frame : { &automated, &plain, &shorter, &automated })
        {
            message->resetRequested = withReset;
            parseBlockFrame (frame->span(), *message);
            harness->worker->handleShmMessage (*message);
            replyBytes += shm_to_wire (*message, replyBuffer).size();
        }

        harness->worker->handleShmMessage (*transport);
        return replyBytes;
    };

    // Warm-up: the buses settle, the reply buffer and the plug-in's own buffers reach their size.
    processEach (true);
    processEach (false);

    std::size_t replyBytes = 0;
    {
        AllocationCounter counter;

        for (int i = 0; i < 20; ++i)
            replyBytes += processEach (i % 5 == 0);

        EXPECT_EQ (counter.getCount(), 0);
        std::cout << "The gain plug-in's own code allocated " << counter.getPlugInCount() << " times in those blocks" << std::endl;
    }

    EXPECT_GT (replyBytes, 20u * (3 * 128 + 32) * 8);
    EXPECT_GT (message->numMidiEvents, 0u) << "the gain plug-in passes notes through";
}

} // namespace
} // namespace engine_test
