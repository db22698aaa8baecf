#include "BlockMessages.h"
#include "EngineHarness.h"

#include "protocol/BlockFrame.h"
#include "protocol/BlockFrameWriter.h"
#include "protocol/BlockReplyFrame.h"

// Replaces operator new for this whole executable: included in this one file only.
#include "support/AllocationCounter.h"

#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>

/*  A plug-in's library calls the same operator new as the engine. The JUCE 7.0.5 VST3 wrapper
    inside the gain fixture copies a channel map in every process call, which no host can
    prevent, so an allocation made from code inside a loaded plug-in bundle is counted apart
    from the others.
*/
namespace
{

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

/** The predicate above, once the unwinder it uses is loaded: the first backtrace allocates. */
allocation_counting::SetAsidePredicate plugInCode()
{
    void* frames[4];
    backtrace (frames, 4);
    return isCalledFromAPlugIn;
}

} // namespace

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
    AllocationCounter counter { plugInCode() };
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
        AllocationCounter counter { plugInCode() };

        for (int i = 0; i < 20; ++i)
            replyBytes += processEach (i % 5 == 0);

        EXPECT_EQ (counter.getCount(), 0);
        std::cout << "The gain plug-in's own code allocated " << counter.getSetAsideCount() << " times in those blocks" << std::endl;
    }

    EXPECT_GT (replyBytes, 20u * (3 * 128 + 32) * 8);
    EXPECT_GT (message->numMidiEvents, 0u) << "the gain plug-in passes notes through";
}

} // namespace
} // namespace engine_test
