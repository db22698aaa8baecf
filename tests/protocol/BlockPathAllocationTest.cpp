/*
 * Checks that parsing block frames and encoding their replies call no operator new once the reply
 * buffer has grown to its largest reply. AllocationCounter, included in this file alone, counts
 * the allocations made while a counter exists. The first test shows that it counts. The second
 * warms up on a frame with every limit reached, then counts across small and largest frames.
 */
#include "protocol/BlockFrame.h"
#include "protocol/BlockFrameWriter.h"
#include "protocol/BlockReplyFrame.h"

// Replaces operator new for this whole executable: included in this one file only.
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

/** The largest block there is: every limit reached, so that later blocks need no more room. */
BlockFrameWriter largestFrame()
{
    BlockFrameWriter frame;
    frame.u32 (1);

    for (std::uint32_t i = 0; i < ShmCapacity::midiEvents; ++i)
        frame.midiEvent (i, { 0xF0, 1, 2, 3, 0xF7 });

    // Every automation slot at stride 64, each with runs at entries 0 and 64.
    frame.end().u32 (ShmCapacity::automations).u32 (64);

    for (std::uint32_t i = 0; i < ShmCapacity::automations; ++i)
        frame.u32 (i).run (0, 4, 0.1f).run (64, 1, 0.9f).end();

    // Four inputs and four outputs at 4096 samples: 8 × 4096 input floats in, and 8 + 4 × 4096 × 8
    // bytes of audio reply plus the events out.
    frame.u32 (4).u32 (4).u32 (4096).ramp (8 * 4096, 0.0f, 0.001f);
    return frame;
}

} // namespace

TEST (BlockPathAllocation, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto probe = std::make_unique<int> (1);
    // A single make_unique counted as exactly one allocation shows that the counter sees operator
    // new.
    EXPECT_EQ (counter.getCount(), 1);
}

TEST (BlockPathAllocation, WarmedUpParseAndReplyAllocateNothing)
{
    auto message = std::make_unique<ShmMessage>();
    std::vector<std::byte> replyBuffer;

    const auto largest = largestFrame();
    const auto small = BlockFrameWriter()
                           .u32 (2)
                           .midiEvent (0, { 0x90, 60, 100 })
                           .end()
                           .u32 (1)
                           .u32 (1)
                           .u32 (0)
                           .run (0, 128, 0.0f)
                           .end()
                           .u32 (1)
                           .u32 (1)
                           .u32 (128)
                           .ramp (256, 0.0f);

    // Warm-up: the reply buffer grows to the largest reply once.
    parseBlockFrame (largest.span(), *message);
    shm_to_wire (*message, replyBuffer);

    std::size_t replyBytes = 0;
    {
        AllocationCounter counter;

        // Going from small back to largest must not make the buffer reallocate, which the count of
        // zero confirms.
        for (const auto* frame : { &small, &largest, &small })
        {
            parseBlockFrame (frame->span(), *message);
            replyBytes += shm_to_wire (*message, replyBuffer).size();
        }

        EXPECT_EQ (counter.getCount(), 0);
    }

    // Confirms that the counted loop built full replies and not empty spans.
    EXPECT_GT (replyBytes, 100000u);
}
