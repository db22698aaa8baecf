/*
 * Checks the play-head that the engine's plug-ins query: its defaults, how moveTo turns a
 * transport into samples, seconds, quarter notes and bars, and how advance moves it by each
 * processed segment. Inside a loop, a segment's overshoot past the loop end continues from the
 * loop start, while positions outside the loop run on. Values beyond a 64-bit count stop at its
 * maximum rather than wrapping. Every test starts from a fresh play-head and uses the helpers' 120
 * bpm at 48 kHz, so one quarter note is 24000 samples.
 */
#include <gtest/gtest.h>

#include "worker/engine/QuorvelPlayhead.h"

#include <limits>

namespace
{

constexpr double sampleRate = 48000.0;

/** 120 bpm at 48 kHz: one quarter note is 24000 samples. */
QuorvelPlayhead::Transport playingAt (std::int64_t samplePosition)
{
    QuorvelPlayhead::Transport transport;
    transport.bpm = 120.0;
    transport.samplePosition = samplePosition;
    transport.playing = true;
    return transport;
}

QuorvelPlayhead::Transport loopingAt (std::int64_t samplePosition)
{
    auto transport = playingAt (samplePosition);
    transport.looping = true;
    transport.sampleLoopStart = 4 * 24000;   // quarter note 4
    transport.sampleLoopEnd = 8 * 24000;     // quarter note 8
    return transport;
}

std::int64_t samplesOf (const QuorvelPlayhead& playHead)
{
    // Dereferences both optionals, so the play-head is expected always to report a position with a
    // time in samples.
    return *playHead.getPosition()->getTimeInSamples();
}

TEST (QuorvelPlayhead, StartsStoppedAtZeroIn44At120Bpm)
{
    QuorvelPlayhead playHead;
    const auto position = *playHead.getPosition();

    EXPECT_EQ (*position.getTimeInSamples(), 0);
    EXPECT_EQ (*position.getBpm(), 120.0);
    EXPECT_EQ (position.getTimeSignature()->numerator, 4);
    EXPECT_EQ (position.getTimeSignature()->denominator, 4);
    EXPECT_EQ (*position.getBarCount(), 0);
    EXPECT_FALSE (position.getIsPlaying());
    EXPECT_FALSE (position.getFrameRate().hasValue());
    EXPECT_FALSE (position.getHostTimeNs().hasValue());

    // A stopped play-head ignores the segment, so the time stays 0 rather than becoming 128.
    playHead.advance (128, sampleRate);
    EXPECT_EQ (samplesOf (playHead), 0) << "a stopped play-head does not move";
}

TEST (QuorvelPlayhead, TakesTheTransportInQuarterNotesAndBars)
{
    QuorvelPlayhead playHead;
    // 180000 samples: 180000 / 48000 is 3.75 s, and 180000 / 24000 is 7.5 quarter notes. A 3/8 bar
    // is 1.5 quarter notes, so 7.5 / 1.5 gives 5 whole bars, the last starting at 5 × 1.5 = 7.5.
    auto transport = loopingAt (7 * 24000 + 12000);   // quarter note 7.5
    transport.beatNumerator = 3;
    transport.beatDenominator = 8;
    transport.recording = true;
    playHead.moveTo (transport, sampleRate);

    const auto position = *playHead.getPosition();
    EXPECT_EQ (*position.getTimeInSamples(), 180000);
    EXPECT_DOUBLE_EQ (*position.getTimeInSeconds(), 3.75);
    EXPECT_DOUBLE_EQ (*position.getPpqPosition(), 7.5);
    EXPECT_EQ (*position.getBarCount(), 5) << "a 3/8 bar lasts 1.5 quarter notes";
    EXPECT_DOUBLE_EQ (*position.getPpqPositionOfLastBarStart(), 7.5);
    EXPECT_DOUBLE_EQ (position.getLoopPoints()->ppqStart, 4.0);
    EXPECT_DOUBLE_EQ (position.getLoopPoints()->ppqEnd, 8.0);
    EXPECT_EQ (position.getTimeSignature()->numerator, 3);
    EXPECT_TRUE (position.getIsPlaying());
    EXPECT_TRUE (position.getIsRecording());
    EXPECT_TRUE (position.getIsLooping());
}

TEST (QuorvelPlayhead, InsideALoopEveryAdvanceAddsExactlyTheSegmentLength)
{
    // Converting each advance to quarter notes and back truncated some of them by a sample.
    for (int segment : { 1, 7, 128, 480 })
    {
        SCOPED_TRACE (segment);
        QuorvelPlayhead playHead;
        // Three samples past the loop start keeps the position off the quarter-note grid. 150
        // advances of at most 480 add 72000 and end at 168003, still before the loop end at
        // 192000, so no case wraps.
        const std::int64_t start = 4 * 24000 + 3;
        playHead.moveTo (loopingAt (start), sampleRate);

        const int advances = 150;

        for (int i = 0; i < advances; ++i)
            playHead.advance (segment, sampleRate);

        EXPECT_EQ (samplesOf (playHead), start + std::int64_t (advances) * segment);
    }
}

TEST (QuorvelPlayhead, ASegmentThatCrossesTheLoopEndContinuesFromTheLoopStartByTheOvershoot)
{
    struct Case
    {
        const char* name;
        std::int64_t start;
        int segment;
        std::int64_t expected;
    };

    // The loop runs from 96000 to 192000 and its end is exclusive. 191936 + 128 reaches 192064, 64
    // past the end, so it lands on 96064; landing exactly on 192000 wraps to 96000; 191871 + 128
    // stops at 191999. Only a position inside the loop or on its end wraps: 192001 runs on to
    // 192129, and 95800 runs on to 95928.
    const Case cases[] = {
        { "overshoot of 64", 8 * 24000 - 64, 128, 4 * 24000 + 64 },
        { "ends exactly on the loop end", 8 * 24000 - 128, 128, 4 * 24000 },
        { "ends just before the loop end", 8 * 24000 - 129, 128, 8 * 24000 - 1 },
        { "starting on the loop end", 8 * 24000, 100, 4 * 24000 + 100 },
        { "beyond the loop end runs on", 8 * 24000 + 1, 128, 8 * 24000 + 129 },
        { "before the loop start runs on", 4 * 24000 - 200, 128, 4 * 24000 - 72 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvelPlayhead playHead;
        playHead.moveTo (loopingAt (c.start), sampleRate);
        playHead.advance (c.segment, sampleRate);
        EXPECT_EQ (samplesOf (playHead), c.expected);
    }
}

TEST (QuorvelPlayhead, PositionsAtTheEndsOfTheCountsStopThereRatherThanWrapIntoThePast)
{
    // The page may send any 64-bit position and any finite tempo.
    const auto last = std::numeric_limits<std::int64_t>::max();

    QuorvelPlayhead playHead;
    // last - 100 + 128 would pass the maximum by 28, so the time must saturate at last while the
    // derived quarter notes and bars stay positive.
    playHead.moveTo (playingAt (last - 100), sampleRate);
    playHead.advance (128, sampleRate);

    auto position = *playHead.getPosition();
    EXPECT_EQ (*position.getTimeInSamples(), last);
    EXPECT_GT (*position.getPpqPosition(), 0.0);
    EXPECT_GT (*position.getBarCount(), 0);

    // A tempo so fast that the bars no longer fit a 64-bit count.
    auto transport = playingAt (48000);
    // One second at 1e30 bpm is about 1.7e28 quarter notes, over 4e27 bars of four. That is far
    // past the largest 64-bit count of about 9.2e18, so the bar count saturates.
    transport.bpm = 1.0e30;
    playHead.moveTo (transport, sampleRate);

    position = *playHead.getPosition();
    EXPECT_EQ (*position.getBarCount(), last);
}

TEST (QuorvelPlayhead, WithoutLoopingItRunsOnAndCountsBars)
{
    QuorvelPlayhead playHead;
    playHead.moveTo (playingAt (0), sampleRate);

    for (int i = 0; i < 750; ++i)
        playHead.advance (128, sampleRate);   // 96000 samples: four quarter notes, one bar

    const auto position = *playHead.getPosition();
    EXPECT_EQ (*position.getTimeInSamples(), 96000);
    EXPECT_DOUBLE_EQ (*position.getPpqPosition(), 4.0);
    // The bar count is the number of bars completed: 0 at the start, and 1 after exactly one 4/4
    // bar, with the last bar starting at quarter note 4.
    EXPECT_EQ (*position.getBarCount(), 1);
    EXPECT_DOUBLE_EQ (*position.getPpqPositionOfLastBarStart(), 4.0);
    EXPECT_DOUBLE_EQ (*position.getTimeInSeconds(), 2.0);
}

} // namespace
