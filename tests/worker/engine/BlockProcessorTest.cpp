/*
 * Drives a BlockProcessor directly against the recording plug-in, without the engine around it.
 * The fixture's load builds a fresh processor and plug-in, then configures, gathers the
 * parameters, prepares and starts them. Each test builds ShmMessage blocks with the BlockMessages
 * helpers and hands them to handleShmMessage. It then checks two things: the recorder's log of
 * value changes, process calls and resets, and what the processor wrote back into the same message
 * (audio, MIDI, latency and the reset flag). Refused messages are checked by the runtime_error
 * text the processor throws.
 */
#include "BlockMessages.h"
#include "RecordingPlugin.h"

#include "worker/engine/BlockProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace engine_test
{
namespace
{

using recording::Call;
using recording::TimedMidi;

// Returns pointers into the recorder's log, in call order. Use them before the log is cleared or
// changes.
std::vector<const Call*> callsOfKind (const recording::RecordingProcessor& recorder, Call::Kind kind)
{
    std::vector<const Call*> result;

    for (const auto& call : recorder.calls)
        if (call.kind == kind)
            result.push_back (&call);

    return result;
}

// Gives the sample count of each processBlock call in order. A block cut at automation changes
// shows up as several lengths that sum to the block size.
std::vector<int> processedLengths (const recording::RecordingProcessor& recorder)
{
    std::vector<int> lengths;

    for (const auto* call : callsOfKind (recorder, Call::Kind::processBlock))
        lengths.push_back (call->numSamples);

    return lengths;
}

// Reads back the events the processor wrote into the message. It takes the first numMidiEvents
// slots, trims each to its own size byte, and keeps the offsets in block time.
std::vector<TimedMidi> outputMidiOf (const ShmMessage& message)
{
    std::vector<TimedMidi> events;

    for (std::uint32_t i = 0; i < message.numMidiEvents; ++i)
    {
        const auto& event = message.midiEvents[i];
        events.push_back ({ int (event.sampleOffset), { event.data.begin(), event.data.begin() + event.size } });
    }

    return events;
}

std::string describe (const Call& call)
{
    switch (call.kind)
    {
        case Call::Kind::setValue: return "set " + std::to_string (call.parameterIndex) + "=" + juce::String (call.value, 2).toStdString();
        case Call::Kind::processBlock: return "process " + std::to_string (call.numSamples);
        case Call::Kind::reset: return "reset";
    }

    // Reached only for a kind the switch does not name; it gives an empty string.
    return {};
}

// Gives the whole log as text, with value changes, process calls and resets interleaved exactly as
// the plug-in saw them.
std::vector<std::string> describeCalls (const recording::RecordingProcessor& recorder)
{
    std::vector<std::string> log;

    for (const auto& call : recorder.calls)
        log.push_back (describe (call));

    return log;
}

/** A BlockProcessor driving the recording plug-in directly, configured, prepared and started
    as the engine does it, with every latency report kept. */
class BlockProcessorTest : public ::testing::Test
{
protected:
    // Safe to call again inside a case loop: every call replaces both objects, so each case starts
    // with an empty log. start receives the parameter list whose positions the automation lanes'
    // parameterIndex refers to.
    void load (recording::Setup setup = {}, int bufferSize = 128)
    {
        // The old plug-in is released before the old processor is replaced, the same order the
        // members give at destruction.
        plugin.reset();
        // The sample rate is 48000, which the transport tests use to turn quarter notes into
        // samples. Every latency the processor reports is appended for
        // ReportsALatencyChangeOnceWithTheNextBlock.
        processor = std::make_unique<BlockProcessor> (bufferSize, 48000, [this] (int samples) { latencies.push_back (samples); });
        plugin = std::make_unique<recording::RecordingProcessor> (setup);

        processor->configure (*plugin);
        // Cleared so the list matches the new plug-in rather than growing across reloads.
        parameters.clear();

        for (auto* parameter : plugin->getParameters())
            parameters.push_back (parameter);

        processor->prepare (*plugin);
        processor->start (*plugin, parameters);
    }

    // The processor may rewrite the message in place or throw when it refuses it.
    void process (ShmMessage& message) { processor->handleShmMessage (message); }

    recording::RecordingProcessor& recorder() { return *plugin; }

    // Keeps JUCE initialised while the fixture lives. As the first member it is built first and
    // destroyed last.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::vector<int> latencies;
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::unique_ptr<BlockProcessor> processor;

    // Gone before the processor whose play-head it reads.
    std::unique_ptr<recording::RecordingProcessor> plugin;
};

TEST_F (BlockProcessorTest, CutsTheBlockWhereverAnAutomationLaneChanges)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::uint32_t numSamples;
        std::uint32_t stride;
        std::vector<std::pair<std::uint32_t, std::vector<float>>> lanes;
        std::vector<int> expectedLengths;
    };

    // A block of 128 at stride 16 has eight sub-blocks. In the two-lane row, lane 0 changes at
    // sub-blocks 2 and 5 (samples 32 and 80) and lane 1 at sub-block 6 (sample 96). That gives 32,
    // 48, 16 and 32. With the stride equal to the block there is one sub-block, so the second
    // value is never reached. NaN differs from itself, so every entry cuts.
    const Case cases[] = {
        { "no automation", 128, 16, {}, { 128 } },
        { "unchanging lanes", 128, 16, { { 0, { 0.5f } }, { 1, { 0.25f } } }, { 128 } },
        { "stride equal to the block", 128, 128, { { 0, { 0.1f, 0.9f } } }, { 128 } },
        { "changes in two lanes", 128, 16,
          { { 0, { 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.3f } }, { 1, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.7f } } },
          { 32, 48, 16, 32 } },
        { "an index outside the table still cuts", 64, 16, { { 99, { 0.0f, 0.0f, 1.0f } } }, { 32, 32 } },
        { "a NaN never equals", 64, 16, { { 0, { 0.5f, nan, nan, 0.5f } } }, { 16, 16, 16, 16 } },
        { "a stride of 1 changing every sample", 8, 1, { { 0, { 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f } } },
          { 1, 1, 1, 1, 1, 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh load per case keeps the recorder's log to this block alone.
        load();

        auto block = makeBlock (c.numSamples, 1, 1, c.stride);

        for (const auto& [index, values] : c.lanes)
        {
            auto& automation = block->parameterAutomations[block->numParameterAutomations++];
            automation.parameterIndex = index;
            // Filling with the last value before copying the given ones makes the lane hold that
            // value to its end. Without it, trailing zeros would read as one more change.
            std::fill (automation.values.begin(), automation.values.end(), values.back());
            std::copy (values.begin(), values.end(), automation.values.begin());
        }

        process (*block);
        EXPECT_EQ (processedLengths (recorder()), c.expectedLengths);
    }
}

TEST_F (BlockProcessorTest, SetsEveryValidAutomationInTableOrderBeforeEachSegment)
{
    load();

    // 64 samples at stride 32 give two segments, and lane 1's change from 0.25 to 0.75 cuts
    // between them.
    auto block = makeBlock (64, 1, 1, 32);
    addAutomation (*block, 1, { 0.25f, 0.75f });
    addAutomation (*block, 7, { 0.5f, 0.5f });            // no parameter 7: not applied
    addAutomation (*block, 0xFFFFFFFF, { 0.5f, 0.5f });   // nor the largest index there is
    addAutomation (*block, 0, { 1.0f, 1.0f });

    process (*block);

    // Both valid lanes are set before every segment, in table order (1 before 0) rather than by
    // index. Lane 0 is set again even though its value never changes.
    const std::vector<std::string> expected { "set 1=0.25", "set 0=1.00", "process 32", "set 1=0.75", "set 0=1.00", "process 32" };
    EXPECT_EQ (describeCalls (recorder()), expected);
}

TEST_F (BlockProcessorTest, DeliversMidiAtSegmentOffsetsAndReturnsThePlugInsEventsInBlockTime)
{
    recording::Setup setup;
    // The recording plug-in adds these events in each of its process calls, with offsets relative
    // to that call.
    setup.midiToAdd = {
        { 5, { 0xB0, 1, 2 } },                          // at 5 within each segment
        { 0, { 0xF0, 1, 2, 3, 4, 0xF7 } },              // six bytes: too long to return
        { 500, { 0x90, 1, 1 } },                        // beyond the segment: dropped
    };
    load (setup);

    auto block = makeBlock (128, 1, 1, 32);
    addAutomation (*block, 0, { 0.0f, 0.0f, 0.0f, 1.0f });   // segments [0, 96) and [96, 128)
    // Added out of time order. The expectations below show each segment receiving its events
    // sorted by offset.
    addMidi (*block, 100, { 0x90, 64, 100 });
    addMidi (*block, 0, { 0x90, 60, 100 });
    addMidi (*block, 95, { 0x80, 60, 0 });
    addMidi (*block, 128, { 0x90, 61, 100 });                // at the end of the block: never delivered
    addMidi (*block, 96, { 0xC0, 5 });

    process (*block);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 2u);
    // The second segment starts at 96, so its events arrive shifted: 96 becomes 0 and 100 becomes
    // 4. The event at 128 is in neither segment.
    EXPECT_EQ (processes[0]->midi, (std::vector<TimedMidi> { { 0, { 0x90, 60, 100 } }, { 95, { 0x80, 60, 0 } } }));
    EXPECT_EQ (processes[1]->midi, (std::vector<TimedMidi> { { 0, { 0xC0, 5 } }, { 4, { 0x90, 64, 100 } } }));

    // Output offsets are the segment start plus the plug-in's own offset, so the controller at 5
    // appears at 5 and at 96 + 5 = 101. The six-byte system exclusive and the event at 500 appear
    // nowhere.
    const std::vector<TimedMidi> expectedOutput {
        { 0, { 0x90, 60, 100 } }, { 5, { 0xB0, 1, 2 } }, { 95, { 0x80, 60, 0 } },
        { 96, { 0xC0, 5 } }, { 100, { 0x90, 64, 100 } }, { 101, { 0xB0, 1, 2 } },
    };
    EXPECT_EQ (outputMidiOf (*block), expectedOutput);
}

TEST_F (BlockProcessorTest, AnEventWithoutDataBytesReachesThePlugInAsNothing)
{
    load();

    // The parser copies only an event's own bytes, so the slot of an event without any still
    // holds what an earlier block's event left there.
    for (const std::uint8_t leftOver : { 0xF0, 0xF7, 0x90, 0xFF })
    {
        SCOPED_TRACE (int (leftOver));
        // The fixture is loaded once for all four cases, so the log is cleared per case.
        recorder().calls.clear();

        auto block = makeBlock (32);
        addMidi (*block, 2, {});
        // The stale bytes form a complete note-on for 0x90 and a closed system exclusive for 0xF0.
        // A size of 0 must still keep them out.
        block->midiEvents[0].data = { leftOver, 60, 100, 0xF7, 0 };
        addMidi (*block, 3, { 0x90, 60, 100 });
        process (*block);

        const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
        ASSERT_EQ (processes.size(), 1u);
        EXPECT_EQ (processes[0]->midi, (std::vector<TimedMidi> { { 3, { 0x90, 60, 100 } } }));
    }
}

TEST_F (BlockProcessorTest, OnlyCompleteMidiMessagesReachThePlugIn)
{
    load();

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> delivered;   // empty: dropped
    };

    // A message is delivered only as far as its status byte requires. The last row shows trailing
    // bytes after a complete controller being cut off, while any short, broken or undefined
    // message is dropped whole.
    const Case cases[] = {
        { "system exclusive start alone", { 0xF0 }, {} },
        { "system exclusive without its end", { 0xF0, 0x7E, 0x01, 0x02, 0x03 }, {} },
        { "system exclusive broken by a status byte", { 0xF0, 0x7E, 0x90, 0xF7 }, {} },
        { "system exclusive end alone", { 0xF7 }, {} },
        { "note-on short of its velocity", { 0x90, 60 }, {} },
        { "program change without its program", { 0xC0 }, {} },
        { "a data byte where the note belongs", { 0x90, 0x80, 100 }, {} },
        { "a lone data byte", { 0x40 }, {} },
        { "an undefined status", { 0xF4, 1, 2 }, {} },
        { "0xFF, which JUCE reads as a meta event", { 0xFF, 0x2F, 0x00 }, {} },
        { "a complete system exclusive", { 0xF0, 0x7E, 0x01, 0xF7 }, { 0xF0, 0x7E, 0x01, 0xF7 } },
        { "an empty system exclusive", { 0xF0, 0xF7 }, { 0xF0, 0xF7 } },
        { "program change", { 0xC3, 5 }, { 0xC3, 5 } },
        { "song position", { 0xF2, 1, 2 }, { 0xF2, 1, 2 } },
        { "clock", { 0xF8 }, { 0xF8 } },
        { "bytes after a complete message", { 0xB0, 7, 100, 0x40, 0x40 }, { 0xB0, 7, 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        recorder().calls.clear();

        // Well-formed events on either side of the case's own.
        auto block = makeBlock (32);
        addMidi (*block, 1, { 0x90, 60, 100 });
        // addMidi takes an initializer list, so the case's vector is copied into the slot here
        // directly.
        auto& event = block->midiEvents[block->numMidiEvents++];
        event.sampleOffset = 10;
        event.size = std::uint8_t (c.bytes.size());
        std::copy (c.bytes.begin(), c.bytes.end(), event.data.begin());
        addMidi (*block, 20, { 0x80, 60, 0 });

        process (*block);

        // The neighbours at 1 and 20 must always arrive, so a dropped event never takes the events
        // around it along.
        std::vector<TimedMidi> expected { { 1, { 0x90, 60, 100 } } };

        if (! c.delivered.empty())
            expected.push_back ({ 10, c.delivered });

        expected.push_back ({ 20, { 0x80, 60, 0 } });

        const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
        ASSERT_EQ (processes.size(), 1u);
        EXPECT_EQ (processes[0]->midi, expected);
    }
}

TEST_F (BlockProcessorTest, ReturnsAtMost2048OutputEvents)
{
    recording::Setup setup;

    // Asks the plug-in for 3000 events; i % 64 keeps every offset inside the 64-sample block.
    for (int i = 0; i < 3000; ++i)
        setup.midiToAdd.push_back ({ i % 64, { 0x90, 60, 1 } });

    load (setup);
    auto block = makeBlock (64);
    process (*block);
    // Only ShmCapacity::midiEvents of them fit in the message's event table, and the reply is
    // capped there.
    EXPECT_EQ (block->numMidiEvents, ShmCapacity::midiEvents);
}

TEST_F (BlockProcessorTest, RoutesStereoIosThroughTheBusesThePlugInAccepts)
{
    recording::Setup setup;
    setup.gain = 2.0f;
    setup.canAddBuses = true;
    load (setup);

    auto block = makeBlock (16, 2, 2);
    process (*block);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 1u);
    // Two stereo ios each way become two stereo buses, so the plug-in sees four channels, with io
    // i on channels 2i and 2i + 1.
    ASSERT_EQ (processes[0]->numChannels, 4);

    for (std::size_t channel = 0; channel < 4; ++channel)
        for (std::size_t i = 0; i < 16; ++i)
        {
            ASSERT_EQ (processes[0]->input[channel][i], distinctSample (channel, i)) << channel << ", " << i;
            // The gain of 2 proves each output channel came back through the plug-in's matching
            // channel.
            ASSERT_EQ (block->audio[channel][i], 2.0f * distinctSample (channel, i)) << channel << ", " << i;
        }
}

TEST_F (BlockProcessorTest, ADirectionOfOneBusWiderThanStereoCarriesAnIoPerChannelPair)
{
    // As most VST2 plug-ins with a sidechain or several outputs show themselves: one bus of all
    // their channels each way. It is not narrowed to stereo, and io i is its channels 2i, 2i + 1.
    recording::Setup setup;
    setup.gain = 2.0f;
    setup.inputBus = juce::AudioChannelSet::quadraphonic();
    setup.outputBus = juce::AudioChannelSet::create5point1();
    setup.acceptsLayout = [] (const auto&) { return true; };
    load (setup);

    // Four ios each way: the input bus takes two, the output bus gives three.
    auto block = makeBlock (16, 4, 4);
    process (*block);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 1u);
    // The buffer is as wide as the wider of the two buses: six output channels.
    ASSERT_EQ (processes[0]->numChannels, 6);
    EXPECT_EQ (recorder().getChannelCountOfBus (true, 0), 4);
    EXPECT_EQ (recorder().getChannelCountOfBus (false, 0), 6);

    for (std::size_t i = 0; i < 16; ++i)
    {
        for (std::size_t channel = 0; channel < 4; ++channel)
        {
            ASSERT_EQ (processes[0]->input[channel][i], distinctSample (channel, i)) << channel << ", " << i;
            ASSERT_EQ (block->audio[channel][i], 2.0f * distinctSample (channel, i)) << channel << ", " << i;
        }

        // Io 2 comes from the output bus's last pair, which no input filled; io 3 has no bus
        // and keeps the request's samples.
        for (std::size_t channel = 4; channel < 6; ++channel)
        {
            ASSERT_EQ (processes[0]->input[channel][i], 0.0f) << channel << ", " << i;
            ASSERT_EQ (block->audio[channel][i], 0.0f) << channel << ", " << i;
        }

        for (std::size_t channel = 6; channel < 8; ++channel)
            ASSERT_EQ (block->audio[channel][i], distinctSample (channel, i)) << channel << ", " << i;
    }
}

TEST_F (BlockProcessorTest, AMonoBusHearsTheAverageAndSpeaksAtHalfLevelOnBothSides)
{
    recording::Setup setup;
    setup.inputBus = juce::AudioChannelSet::mono();
    setup.outputBus = juce::AudioChannelSet::mono();
    setup.acceptsLayout = [] (const juce::AudioProcessor::BusesLayout& layout)
    {
        return layout.getMainInputChannelSet() == juce::AudioChannelSet::mono()
            && layout.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    };
    load (setup);

    auto block = makeBlock (8);

    for (std::size_t i = 0; i < 8; ++i)
    {
        // Left and right differ, so the expected average shows both sides were mixed.
        block->audio[0][i] = 1.0f;
        block->audio[1][i] = 0.5f;
    }

    process (*block);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 1u);
    ASSERT_EQ (processes[0]->numChannels, 1);

    for (std::size_t i = 0; i < 8; ++i)
    {
        // The mono input is (1 + 0.5) / 2 = 0.75. The plug-in's 0.75 returns to each side halved,
        // as 0.375.
        EXPECT_EQ (processes[0]->input[0][i], 0.75f);
        EXPECT_EQ (block->audio[0][i], 0.375f);
        EXPECT_EQ (block->audio[1][i], 0.375f);
    }
}

TEST_F (BlockProcessorTest, ChannelsNoInputFillsStartSilentInEveryBlock)
{
    load();

    // A block with input leaves audio in the work buffer; one without inputs must not hear it,
    // and an output io the request carried no input for must not return an earlier block's audio.
    auto withInput = makeBlock (32, 1, 1);
    process (*withInput);

    auto withoutInput = makeBlock (32, 0, 1);
    process (*withoutInput);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 2u);

    // Every channel of the second call is silent, not only the first.
    for (const auto& channel : processes[1]->input)
        for (auto sample : channel)
            ASSERT_EQ (sample, 0.0f);

    for (std::size_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ (withoutInput->audio[0][i], 0.0f);
        EXPECT_EQ (withoutInput->audio[1][i], 0.0f);
    }
}

TEST_F (BlockProcessorTest, AResetSendsAllNotesOffWithinThePreparedSizeThenResetsBeforeTheBlock)
{
    struct Case
    {
        const char* name;
        int bufferSize;
        int expectedResetLength;
    };

    // The all-notes-off pass lasts 64 samples, or the prepared buffer size when that is smaller: a
    // buffer of 512 gives 64, and 32 gives 32.
    for (const auto& c : { Case { "large buffer", 512, 64 }, Case { "buffer below 64 samples", 32, 32 } })
    {
        SCOPED_TRACE (c.name);
        load ({}, c.bufferSize);

        auto block = makeBlock (16);
        block->resetRequested = true;
        process (*block);

        // A handled reset clears the flag in the message.
        EXPECT_FALSE (block->resetRequested);
        EXPECT_EQ (describeCalls (recorder()), (std::vector<std::string> { "process " + std::to_string (c.expectedResetLength), "reset", "process 16" }));
        // The plug-in stays prepared with the load buffer size, which the reset pass never
        // exceeds.
        EXPECT_EQ (recorder().preparedBlockSize, c.bufferSize);

        // The pass is the log's first call and carries a note-off for each of the 128 notes, all
        // at offset 0 with velocity 0x40.
        const auto& resetMidi = recorder().calls.front().midi;
        ASSERT_EQ (resetMidi.size(), 128u);

        for (int note = 0; note < 128; ++note)
            EXPECT_EQ (resetMidi[std::size_t (note)], (TimedMidi { 0, { 0x80, std::uint8_t (note), 0x40 } }));
    }
}

TEST_F (BlockProcessorTest, ThePlugInRunsWithDenormalsFlushedAndTheThreadGetsItsModeBack)
{
    load();

    // A decaying tail computed in denormals costs a plug-in many times its normal time.
    auto block = makeBlock (64, 1, 1, 32);
    addAutomation (*block, 0, { 0.0f, 1.0f });
    block->resetRequested = true;

    // The thread's mode is read before and compared after, so the processor must restore whatever
    // it found, on or off.
    const auto threadModeBefore = juce::FloatVectorOperations::areDenormalsDisabled();
    process (*block);

    const auto processes = callsOfKind (recorder(), Call::Kind::processBlock);
    ASSERT_EQ (processes.size(), 3u) << "the reset pass and two segments";

    for (const auto* call : processes)
        EXPECT_TRUE (call->denormalsDisabled);

    EXPECT_EQ (juce::FloatVectorOperations::areDenormalsDisabled(), threadModeBefore);
}

TEST_F (BlockProcessorTest, ARefusedBlockChangesNothingAndKeepsTheResetForTheNextBlock)
{
    load ({}, 128);

    struct Case
    {
        const char* name;
        std::uint32_t messageType;
        std::uint32_t numSamples;
        std::uint32_t stride;
        const char* expectedError;
    };

    // Each row breaks one rule: type 7 is unknown, and 0 or 129 samples lie outside 1 to the
    // buffer size of 128. The stride must be from 1 to the block length, and 64 is not a multiple
    // of 24. Every row after the first uses type 0, which passes the type check, so each fails on
    // its own rule.
    const Case cases[] = {
        { "unknown type", 7, 64, 64, BlockProcessor::badBlockTypeText },
        { "no samples", 0, 0, 1, BlockProcessor::badBlockSizeText },
        { "longer than the buffer", 0, 129, 1, BlockProcessor::badBlockSizeText },
        { "stride 0", 0, 64, 0, BlockProcessor::badStrideText },
        { "stride longer than the block", 0, 64, 65, BlockProcessor::badStrideText },
        { "stride not dividing the block", 0, 64, 24, BlockProcessor::indivisibleBlockText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto block = makeBlock (c.numSamples, 1, 1, c.stride == 0 ? 0 : c.stride);
        // Written again because makeBlock turns a stride of 0 into the block length.
        block->parameterSampleStride = c.stride;
        block->messageType = c.messageType;
        block->resetRequested = true;
        // The audio is copied to show that a refused block writes nothing back.
        const auto before = block->audio;

        try
        {
            process (*block);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), c.expectedError);
        }

        // The reset flag survives each refusal, so a later accepted block still performs it.
        EXPECT_TRUE (block->resetRequested);
        EXPECT_EQ (block->audio, before);
    }

    // None of the refused blocks reached the plug-in in any way.
    EXPECT_TRUE (recorder().calls.empty());

    auto valid = makeBlock (64);
    valid->resetRequested = true;
    process (*valid);
    // The kept reset runs with the next valid block: a note-off pass of min(64, 128) = 64 samples,
    // then the reset, then the block.
    EXPECT_EQ (describeCalls (recorder()), (std::vector<std::string> { "process 64", "reset", "process 64" }));
}

TEST_F (BlockProcessorTest, ReportsALatencyChangeOnceWithTheNextBlock)
{
    load();
    auto block = makeBlock (32);

    process (*block);
    // Nothing is reported for the first block, because the latency has not changed.
    EXPECT_TRUE (latencies.empty());

    recorder().changeLatency (48);
    process (*block);
    process (*block);

    // Two blocks after the change still give a single report of 48.
    EXPECT_EQ (latencies, std::vector<int> { 48 });
}

TEST_F (BlockProcessorTest, MovesThePlayHeadByEachSegmentWhilePlaying)
{
    load();

    auto message = makeBlock (128, 1, 1, 32);
    // A transport message at sample 1000. Its reply carries the plug-in's latency, which is 0 in
    // the default setup.
    makeTransport (*message, 120.0f, 1000);
    process (*message);
    EXPECT_EQ (message->samplesLatency, 0);

    auto block = makeBlock (128, 1, 1, 32);
    addAutomation (*block, 0, { 0.0f, 0.0f, 0.0f, 1.0f });   // segments of 96 and 32
    process (*block);
    process (*block);

    // The play-head time is read at the start of each segment: 1000, then 1000 + 96 = 1096, then
    // 1128 for the second block, then 1128 + 96 = 1224.
    EXPECT_EQ (recorder().playHeadTimes, (std::vector<std::int64_t> { 1000, 1096, 1128, 1224 }));
}

TEST_F (BlockProcessorTest, CountsBarsInQuarterNotesOfTheTimeSignaturesLength)
{
    // 120 bpm at 48 kHz: a quarter note is 24000 samples. A bar lasts numerator × 4 ÷ denominator
    // quarter notes; the positions lie inside bars, away from rounding at a bar line.
    struct Case
    {
        int numerator;
        int denominator;
        double quarterNotes;
        std::int64_t expectedBar;
        double expectedBarStart;
    };

    const Case cases[] = {
        { 4, 4, 9.0, 2, 8.0 },
        { 3, 4, 7.5, 2, 6.0 },
        { 6, 8, 4.5, 1, 3.0 },
        { 2, 2, 6.0, 1, 4.0 },
        { 7, 8, 8.0, 2, 7.0 },
        { 12, 8, 13.0, 2, 12.0 },
    };

    load();
    constexpr std::int64_t approach = 3000;   // an eighth of a quarter note, played in blocks
    auto block = makeBlock (128);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.numerator) + "/" + std::to_string (c.denominator));
        // For 4/4 at 9 quarter notes the target is 216000 samples. With four quarter notes to a
        // bar, that is bar 2 counted from 0, starting at quarter note 8.
        const auto target = std::int64_t (c.quarterNotes * 24000.0);

        const auto expectBar = [&] (const char* path)
        {
            SCOPED_TRACE (path);
            const auto position = *recorder().getPlayHead()->getPosition();
            EXPECT_EQ (*position.getTimeInSamples(), target);
            EXPECT_EQ (*position.getBarCount(), c.expectedBar);
            EXPECT_DOUBLE_EQ (*position.getPpqPositionOfLastBarStart(), c.expectedBarStart);
        };

        auto transport = std::make_unique<ShmMessage>();
        transport->setTransport ({ 120.0f, c.numerator, c.denominator, target, 0, 0, true, false, false });
        // The same sample is checked twice. It is first set straight from a transport message,
        // then reached by playing blocks from 3000 samples earlier, so a set position and an
        // advanced one must count bars alike.
        process (*transport);
        expectBar ("the transport message");

        transport->setTransport ({ 120.0f, c.numerator, c.denominator, target - approach, 0, 0, true, false, false });
        process (*transport);

        for (auto remaining = approach; remaining > 0; remaining -= 128)
        {
            // The last block is shortened to what remains (3000 = 23 × 128 + 56). Making the
            // stride equal to the length keeps one segment per block.
            block->numSamplesPerChannel = block->parameterSampleStride = std::uint32_t (std::min<std::int64_t> (remaining, 128));
            process (*block);
        }

        expectBar ("the advance");
    }
}

TEST_F (BlockProcessorTest, RefusesATransportThePlayHeadCannotCountWith)
{
    recording::Setup setup;
    setup.latencySamples = 12;
    load (setup);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float bpm;
        int numerator;
        int denominator;
        const char* expectedError;
    };

    const Case cases[] = {
        { "tempo 0", 0.0f, 4, 4, BlockProcessor::badTempoText },
        { "negative tempo", -120.0f, 4, 4, BlockProcessor::badTempoText },
        { "tempo NaN", nan, 4, 4, BlockProcessor::badTempoText },
        { "infinite tempo", infinity, 4, 4, BlockProcessor::badTempoText },
        { "numerator 0", 120.0f, 0, 4, BlockProcessor::badTimeSignatureText },
        { "negative denominator", 120.0f, 3, -8, BlockProcessor::badTimeSignatureText },
    };

    auto message = std::make_unique<ShmMessage>();
    makeTransport (*message, 90.0f, 4800);
    process (*message);
    // An accepted transport replies with the setup's latency of 12.
    EXPECT_EQ (message->samplesLatency, 12);
    // The accepted position is kept to show that a refused transport leaves the play-head as it
    // was.
    const auto accepted = *recorder().getPlayHead()->getPosition();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a valid 4/4 transport at another position, then breaks one field.
        makeTransport (*message, c.bpm, 96000);
        message->transport.beatNumerator = c.numerator;
        message->transport.beatDenominator = c.denominator;

        try
        {
            process (*message);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), c.expectedError);
        }

        // After a refusal the reply's latency field reads 0, not the 12 the accepted transport
        // gave.
        EXPECT_EQ (message->samplesLatency, 0);
        EXPECT_TRUE (*recorder().getPlayHead()->getPosition() == accepted);
    }
}

} // namespace
} // namespace engine_test
