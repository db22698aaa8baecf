/*
 * Checks the block frame parser against byte frames built by hand. A frame holds a tag, a MIDI
 * event list closed by an end mark, an automation count and stride, then automations whose run
 * lists each close with an end mark, then input, output and sample counts and the input audio.
 * BlockFrameWriter builds each frame and parseOutcome feeds it to parseBlockFrame, turning a
 * refusal into its exception text so that each table row compares one string. One ShmMessage
 * serves a whole test, so the tests also show what a parse overwrites and what it leaves alone.
 * The random test encodes each parsed message with shm_to_wire and checks the length of the reply.
 */
#include "protocol/BlockFrame.h"

#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "protocol/BlockFrameWriter.h"
#include "protocol/BlockReplyFrame.h"

namespace
{

using Writer = BlockFrameWriter;

// Returns "parsed" on success, otherwise the runtime_error text; an exception of any other type
// escapes and fails the test.
std::string parseOutcome (std::span<const std::byte> frame, ShmMessage& message)
{
    try
    {
        parseBlockFrame (frame, message);
        return "parsed";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

// Starts a frame with tag 1 and count events, event i at sample offset i carrying the bytes 0, 1,
// … size - 1. The end mark is left off so that a row can close the list or overrun it.
Writer withMidiEvents (std::size_t count, std::uint8_t size)
{
    Writer writer;
    writer.u32 (1);
    for (std::size_t i = 0; i < count; ++i)
    {
        writer.u32 (static_cast<std::uint32_t> (i)).u8 (size);
        for (std::uint8_t b = 0; b < size; ++b)
            writer.u8 (b);
    }
    return writer;
}

/** A frame with one automation (parameter 0, stride 1) whose runs the caller adds. */
Writer withOneAutomation()
{
    Writer writer;
    // Tag 1, an empty event list, one automation, stride 1 and parameter index 0, so the next word
    // read is a run's start.
    writer.u32 (1).end().u32 (1).u32 (1).u32 (0);
    return writer;
}

// Takes the writer by value so that a temporary chain can end in a plain byte vector for the
// table.
std::vector<std::byte> bytesOf (Writer writer) { return writer.bytes; }

} // namespace

TEST (BlockFrame, FramesAreRefusedWithTheTextOfTheirFirstBrokenField)
{
    struct Case
    {
        const char* name;
        std::vector<std::byte> frame;
        std::string expected;
    };

    // Rows are read in frame order, and each expected text names the first check that fails. "257
    // automations" has no stride after its count yet is refused as too many, "event of 255 bytes,
    // no data" is refused as too long before the missing data matters, and "2049th event" is
    // refused on its sample offset alone. Runs are checked entry by entry: start 4000 with count
    // 96 ends exactly at entry 4096 and parses, count 97 is too long, while start 100 with a count
    // near 2^32 runs out of bytes first, at entry 114.
    const Case cases[] = {
        { "empty frame", {}, "message too short" },
        { "shorter than the tag", { std::byte { 1 }, std::byte { 2 }, std::byte { 3 } }, "message too short" },
        { "tag and end mark only", bytesOf (Writer().u32 (7).end()), "message too short" },
        { "smallest complete frame", bytesOf (Writer::startWithoutEvents().noAudio()), "parsed" },
        { "stride missing", bytesOf (Writer().u32 (7).end().u32 (0)), "message too short" },
        { "bytes after the audio", bytesOf (Writer::startWithoutEvents().noAudio().u32 (99).u8 (1)), "parsed" },

        // MIDI
        { "event list without end mark", bytesOf (Writer().u32 (7).midiEvent (0, { 0x90, 60, 100 })), "message too short" },
        { "event data cut short", bytesOf (Writer().u32 (7).u32 (0).u8 (3).data ({ 0x90 })), "message too short" },
        { "event size missing", bytesOf (Writer().u32 (7).u32 (0)), "message too short" },
        { "2048 events", bytesOf (withMidiEvents (2048, 1).end().u32 (0).u32 (1).noAudio()), "parsed" },
        { "2049th event, frame cut right after it", bytesOf (withMidiEvents (2048, 0).u32 (5)), "too many midi events" },
        { "event of 5 bytes", bytesOf (withMidiEvents (1, 5).end().u32 (0).u32 (1).noAudio()), "parsed" },
        { "event of 0 bytes", bytesOf (withMidiEvents (1, 0).end().u32 (0).u32 (1).noAudio()), "parsed" },
        { "event of 6 bytes", bytesOf (withMidiEvents (1, 6).end().u32 (0).u32 (1).noAudio()), "midi event too long" },
        { "event of 255 bytes, no data", bytesOf (Writer().u32 (7).u32 (0).u8 (255)), "midi event too long" },

        // Automations
        { "257 automations", bytesOf (Writer().u32 (7).end().u32 (257)), "too many parameter automations" },
        { "runs list not ended", bytesOf (withOneAutomation().run (0, 1, 1.0f)), "message too short" },
        { "run values cut short", bytesOf (withOneAutomation().u32 (0).u32 (3).f32 (1.0f)), "message too short" },
        { "run reaching the lane's end", bytesOf (withOneAutomation().run (4000, 96, 1.0f).end().noAudio()), "parsed" },
        { "run one past the lane's end", bytesOf (withOneAutomation().run (4000, 97, 1.0f).end().noAudio()), "parameter automation too long" },
        { "run past the end, frame ends with the lane", bytesOf (withOneAutomation().run (4000, 96, 1.0f).u32 (0)),
          "message too short" },
        { "run past the end, values end with the lane", bytesOf (withOneAutomation().u32 (4000).u32 (97).ramp (96, 1.0f)),
          "parameter automation too long" },
        { "empty run beyond the lane", bytesOf (withOneAutomation().u32 (5000).u32 (0).end().noAudio()), "parsed" },
        { "run starting at the lane's end", bytesOf (withOneAutomation().run (4096, 1, 1.0f).end().noAudio()), "parameter automation too long" },
        { "run whose end wraps past 2^32", bytesOf (withOneAutomation().run (0xFFFFFFF0, 0x20, 1.0f).end().noAudio()),
          "parameter automation too long" },
        { "run with a count near 2^32", bytesOf (withOneAutomation().u32 (100).u32 (0xFFFFFFF0).ramp (10, 1.0f).end().noAudio()),
          "message too short" },
        { "run near the end with a count near 2^32", bytesOf (withOneAutomation().u32 (4095).u32 (0xFFFFFFFF).ramp (8, 1.0f)),
          "parameter automation too long" },

        // Ios and audio
        { "five inputs, frame ends before the outputs", bytesOf (Writer::startWithoutEvents().u32 (5)), "message too short" },
        { "five inputs", bytesOf (Writer::startWithoutEvents().u32 (5).u32 (0).u32 (0)), "too many ios" },
        { "five outputs", bytesOf (Writer::startWithoutEvents().u32 (0).u32 (5).u32 (0)), "too many ios" },
        { "samples per channel missing", bytesOf (Writer::startWithoutEvents().u32 (0).u32 (0)), "message too short" },
        { "4097 samples per channel", bytesOf (Writer::startWithoutEvents().u32 (0).u32 (0).u32 (4097)), "too many samples per channel" },
        { "four full inputs", bytesOf (Writer::startWithoutEvents().u32 (4).u32 (4).u32 (4096).ramp (8 * 4096, 0.0f)), "parsed" },
        { "input audio cut short", bytesOf (Writer::startWithoutEvents().u32 (1).u32 (0).u32 (4).ramp (7, 0.0f)), "message too short" },
    };

    // One heap-allocated message serves every row, since only the outcome text is compared.
    auto message = std::make_unique<ShmMessage>();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A frame may carry bytes after its audio, as "bytes after the audio" shows; only running
        // short before a field is refused.
        EXPECT_EQ (parseOutcome (c.frame, *message), c.expected);
    }
}

TEST (BlockFrame, FieldsLandInTheMessage)
{
    auto message = std::make_unique<ShmMessage>();
    // The message starts as a transport message with a reset requested. Parsing switches the type
    // to audioBlock but leaves resetRequested as it was.
    message->messageType = ShmMessageType::transport;
    message->resetRequested = true;

    // The offset 0xFFFFFFFE is one below the end mark and so still an event. The parameter index
    // 0xFFFFFFFF equals the end mark, but it sits where the count says an automation begins, so it
    // is read as an index.
    const auto frame = Writer()
                           .u32 (0xCAFEF00D)
                           .midiEvent (3, { 0x90, 60, 100 })
                           .midiEvent (0xFFFFFFFE, {})
                           .midiEvent (10, { 0xF0, 1, 2, 3, 0xF7 })
                           .end()
                           .u32 (1)
                           .u32 (32)
                           .u32 (0xFFFFFFFF) // parameter index
                           .run (0, 1, 0.5f)
                           .end()
                           .u32 (2)
                           .u32 (3)
                           .u32 (4)
                           .ramp (4, 1.0f)   // io 0 left
                           .ramp (4, 11.0f)  // io 0 right
                           .ramp (4, 21.0f)  // io 1 left
                           .ramp (4, 31.0f); // io 1 right

    // parseBlockFrame throws on a refusal, so the test fails if this frame is refused.
    parseBlockFrame (frame.span(), *message);

    EXPECT_EQ (message->messageType, ShmMessageType::audioBlock);
    EXPECT_TRUE (message->resetRequested);
    EXPECT_EQ (message->blockTag, 0xCAFEF00D);

    // ASSERT stops the test here, so the event checks never index past what was parsed.
    ASSERT_EQ (message->numMidiEvents, 3u);
    EXPECT_EQ (message->midiEvents[0].sampleOffset, 3u);
    EXPECT_EQ (message->midiEvents[0].size, 3);
    EXPECT_EQ (message->midiEvents[0].data[0], 0x90);
    EXPECT_EQ (message->midiEvents[0].data[2], 100);
    EXPECT_EQ (message->midiEvents[1].sampleOffset, 0xFFFFFFFEu);
    EXPECT_EQ (message->midiEvents[1].size, 0);
    EXPECT_EQ (message->midiEvents[2].size, 5);
    EXPECT_EQ (message->midiEvents[2].data[4], 0xF7);

    ASSERT_EQ (message->numParameterAutomations, 1u);
    EXPECT_EQ (message->parameterSampleStride, 32u);
    EXPECT_EQ (message->parameterAutomations[0].parameterIndex, 4294967295u);
    // The index must stay unsigned so that 0xFFFFFFFF reads back as 4294967295 and not as -1.
    static_assert (std::is_unsigned_v<decltype (ShmParameterAutomation::parameterIndex)>);

    // Two ios with four samples give four channels in the order io 0 left, io 0 right, io 1 left,
    // io 1 right. So audio[1][3] is 11 + 3 = 14 and audio[3][3] is 31 + 3 = 34. The three outputs
    // add no audio to the frame.
    EXPECT_EQ (message->numInputs, 2u);
    EXPECT_EQ (message->numOutputs, 3u);
    EXPECT_EQ (message->numSamplesPerChannel, 4u);
    EXPECT_EQ (message->audio[0][0], 1.0f);
    EXPECT_EQ (message->audio[1][3], 14.0f);
    EXPECT_EQ (message->audio[2][0], 21.0f);
    EXPECT_EQ (message->audio[3][3], 34.0f);
}

TEST (BlockFrame, LanesHoldEachPointUntilTheNext)
{
    struct Case
    {
        const char* name;
        Writer runs;
        std::vector<std::pair<std::size_t, float>> expected; // (first entry, value) up to the next pair
    };

    // Each lane is expected to hold a point's value up to the entry where the next pair starts,
    // with 0 before the first point. A later run that lands lower takes over from its entry
    // onward. In "points out of order" the 2.0 at entry 20 is gone and entries 10 to 4095 hold
    // 1.0. In "overlapping runs" the run's 2 and 3 at entries 6 and 7 give way to the 9 held from
    // entry 6 on.
    const Case cases[] = {
        { "no runs", Writer().end(), { { 0, 0.0f } } },
        { "two points", Writer().run (10, 1, 1.0f).run (20, 1, 2.0f).end(), { { 0, 0.0f }, { 10, 1.0f }, { 20, 2.0f } } },
        { "point at entry 0", Writer().run (0, 1, 3.0f).end(), { { 0, 3.0f } } },
        { "run to the lane's end", Writer().run (4094, 2, 5.0f).end(), { { 0, 0.0f }, { 4094, 5.0f }, { 4095, 6.0f } } },
        { "empty run beyond the lane", Writer().u32 (5000).u32 (0).end(), { { 0, 0.0f } } },
        { "points out of order", Writer().run (20, 1, 2.0f).run (10, 1, 1.0f).end(), { { 0, 0.0f }, { 10, 1.0f } } },
        { "lower point then higher", Writer().run (30, 1, 3.0f).run (10, 1, 1.0f).run (20, 1, 2.0f).end(),
          { { 0, 0.0f }, { 10, 1.0f }, { 20, 2.0f } } },
        { "overlapping runs", Writer().run (5, 3, 1.0f).run (6, 1, 9.0f).end(), { { 0, 0.0f }, { 5, 1.0f }, { 6, 9.0f } } },
    };

    auto message = std::make_unique<ShmMessage>();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A lane is rebuilt whole, whatever an earlier block left in it.
        message->parameterAutomations[0].values.fill (-1.0f);

        // The runs under test go between the automation head and the empty io counts, because each
        // row's writer holds only runs and their end mark.
        auto frame = withOneAutomation();
        frame.bytes.insert (frame.bytes.end(), c.runs.bytes.begin(), c.runs.bytes.end());
        frame.noAudio();
        // ASSERT keeps a refused frame from going on to a lane check.
        ASSERT_EQ (parseOutcome (frame.span(), *message), "parsed");

        const auto& lane = message->parameterAutomations[0].values;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            // Each pair's range runs to the next pair's first entry, and the last pair's range
            // runs to the lane's end, so every entry is checked.
            const auto end = i + 1 < c.expected.size() ? c.expected[i + 1].first : lane.size();
            for (auto entry = c.expected[i].first; entry < end; ++entry)
                ASSERT_EQ (lane[entry], c.expected[i].second) << "entry " << entry;
        }
    }
}

TEST (BlockFrame, RunsPastTheLaneEndPlaceWhatFitsAndWriteNothingBeyond)
{
    auto message = std::make_unique<ShmMessage>();
    auto& lane = message->parameterAutomations[0].values;

    // Start 4000 with 97 values: entries 4000 to 4095 take 1 through 96 before the 97th value is
    // refused. The frame is refused with its lane partly written, while entry 3999 and the second
    // automation stay zero.
    EXPECT_EQ (parseOutcome (withOneAutomation().run (4000, 97, 1.0f).end().noAudio().span(), *message), "parameter automation too long");
    EXPECT_EQ (lane[3999], 0.0f);
    EXPECT_EQ (lane[4000], 1.0f);
    EXPECT_EQ (lane[4095], 96.0f);
    EXPECT_EQ (message->parameterAutomations[1].parameterIndex, 0u);
    EXPECT_EQ (message->parameterAutomations[1].values[0], 0.0f);

    // A start near 2^32 must not wrap round to the lane's first entries.
    lane.fill (7.0f);
    // In 32-bit arithmetic 0xFFFFFFF0 + 0x10 wraps to entry 0, and the run's end wraps to entry
    // 0x10. Both entries keep the 7.0 fill, so nothing is written.
    EXPECT_EQ (parseOutcome (withOneAutomation().run (0xFFFFFFF0, 0x20, 1.0f).end().noAudio().span(), *message), "parameter automation too long");
    EXPECT_EQ (lane[0], 7.0f);
    EXPECT_EQ (lane[0x10], 7.0f);
}

TEST (BlockFrame, RandomFramesAreParsedOrRefusedWithoutHarm)
{
    // Every refusal text the parser gives. Any other text, or an exception of another type
    // escaping parseOutcome, fails the test.
    const std::set<std::string> knownErrors { "message too short", "too many midi events", "midi event too long",
                                              "too many parameter automations", "parameter automation too long",
                                              "too many ios", "too many samples per channel" };

    // A fixed seed makes the 4000 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 random (20240611);
    // Draws from 0 to limit - 1, so limit must be at least 1: with 0, limit - 1 wraps to the
    // largest uint32 value.
    const auto below = [&] (std::uint32_t limit) { return std::uniform_int_distribution<std::uint32_t> (0, limit - 1) (random); };
    const auto chance = [&] (int percent) { return below (100) < static_cast<std::uint32_t> (percent); };
    const auto anyWord = [&] { return static_cast<std::uint32_t> (random()); };

    auto message = std::make_unique<ShmMessage>();
    std::vector<std::byte> replyBuffer;
    int parsed = 0;

    for (int round = 0; round < 4000; ++round)
    {
        Writer frame;
        frame.u32 (anyWord());

        // 2% of frames carry 2049 events to reach the event limit; the others carry 0 to 5.
        for (auto events = chance (2) ? 2049u : below (6); events > 0; --events)
        {
            // Sizes are mostly 0 to 6, on both sides of the largest accepted size of 5, and now
            // and then any byte value.
            const auto size = static_cast<std::uint8_t> (chance (10) ? below (256) : below (7));
            // An offset drawn from any word can equal the end mark and close the list early, so
            // the bytes that follow are read as later fields.
            frame.u32 (chance (5) ? anyWord() : below (64)).u8 (size);
            for (std::uint8_t b = 0; b < size; ++b)
                frame.u8 (static_cast<std::uint8_t> (below (256)));
        }

        // The declared automation count, sometimes 257, is drawn apart from the number of
        // automations written below, so the parser often reads the fields out of step.
        frame.end().u32 (chance (3) ? 257 : below (4)).u32 (chance (10) ? anyWord() : below (65));

        for (auto automations = below (4); automations > 0; --automations)
        {
            frame.u32 (chance (20) ? anyWord() : below (16));
            for (auto runs = below (4); runs > 0; --runs)
            {
                const auto start = chance (10) ? anyWord() : below (4200);
                const auto count = chance (10) ? anyWord() : below (40);
                // At most 64 values follow a run. A large count leaves the run short, and the
                // parser reads the fields after it as values.
                frame.u32 (start).u32 (count).ramp (std::min<std::uint32_t> (count, 64), 0.0f, 0.25f);
            }
            frame.end();
        }

        const auto inputs = chance (5) ? 5u : below (5);
        const auto samples = chance (3) ? 4097u : below (65);
        // The audio is inputs × 2 channels × samples floats, with inputs capped at 4, so a
        // five-input frame carries only four inputs' audio.
        frame.u32 (inputs).u32 (chance (5) ? 5u : below (5)).u32 (samples).ramp (std::min (inputs, 4u) * 2 * samples, 0.0f);

        auto& bytes = frame.bytes;
        // 30% of frames are cut to a random length, possibly zero, and 30% get 1 to 4 random bytes
        // overwritten.
        if (chance (30))
            bytes.resize (below (static_cast<std::uint32_t> (bytes.size()) + 1));
        // The empty check keeps below's limit at 1 or more after a frame is cut to nothing.
        for (auto flips = chance (30) ? below (4) + 1 : 0u; flips > 0 && ! bytes.empty(); --flips)
            bytes[below (static_cast<std::uint32_t> (bytes.size()))] = static_cast<std::byte> (below (256));

        const auto outcome = parseOutcome (frame.span(), *message);
        if (outcome != "parsed")
        {
            ASSERT_TRUE (knownErrors.contains (outcome)) << outcome;
            continue;
        }

        ++parsed;
        // Each count of a parsed frame must lie within the message's capacities.
        ASSERT_LE (message->numMidiEvents, ShmCapacity::midiEvents);
        ASSERT_LE (message->numParameterAutomations, ShmCapacity::automations);
        ASSERT_LE (message->numInputs, ShmCapacity::ios);
        ASSERT_LE (message->numOutputs, ShmCapacity::ios);
        ASSERT_LE (message->numSamplesPerChannel, ShmCapacity::samplesPerChannel);

        // The reply is 8 bytes of tag and end mark, 5 bytes plus data for each event, and 8 bytes
        // per sample for each output (two 4-byte channels). numOutputs is widened to size_t before
        // the product. One output, 64 samples and one 3-byte event give 8 + 512 + 8 = 528.
        std::size_t expectedLength = 8 + std::size_t { message->numOutputs } * message->numSamplesPerChannel * 8;
        for (std::uint32_t i = 0; i < message->numMidiEvents; ++i)
        {
            ASSERT_LE (message->midiEvents[i].size, ShmCapacity::midiEventData);
            expectedLength += 5 + message->midiEvents[i].size;
        }

        ASSERT_EQ (shm_to_wire (*message, replyBuffer).size(), expectedLength);
    }

    // The generator must reach both sides, or the test proves little.
    EXPECT_GT (parsed, 200);
    // Both bounds make sure that parsed frames and refused frames are each common.
    EXPECT_LT (parsed, 3800);
}
