#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The transport as the page last set it, plus the audio processed since: what a hosted
    plug-in sees when it asks its play-head where it is.

    Musical positions are in quarter notes; a position in samples turns into quarter notes as
    samples ÷ (sampleRate × 60) × bpm, and a bar lasts numerator × 4 ÷ denominator quarter
    notes. A BlockProcessor owns one and changes it only on the
    worker server's thread (moveTo for a transport message, advance after each processed
    segment); the plug-in reads it from inside processBlock on that same thread.
*/
class QuorvelPlayhead : public juce::AudioPlayHead
{
public:
    /** The page's transport values, already checked: a tempo that is finite and positive and
        a time signature whose numbers are at least 1. */
    struct Transport
    {
        double bpm = 120.0;
        int beatNumerator = 4;
        int beatDenominator = 4;
        std::int64_t samplePosition = 0;
        std::int64_t sampleLoopStart = 0;
        std::int64_t sampleLoopEnd = 0;
        bool playing = false;
        bool recording = false;
        bool looping = false;
    };

    /** Stopped at sample 0 in 4/4 at 120 bpm, with no loop. */
    QuorvelPlayhead();

    juce::Optional<PositionInfo> getPosition() const override { return position; }
    bool canControlTransport() override { return false; }
    void transportPlay (bool) override {}
    void transportRecord (bool) override {}
    void transportRewind() override {}

    /** Jumps to the page's transport. */
    void moveTo (const Transport& transport, double sampleRate);

    /** Moves on by a processed segment of numSamples, only while playing. Inside an active loop
        a segment that ends before the loop end moves by exactly numSamples; one that reaches or
        crosses it continues from the loop start by the overshoot. */
    void advance (int numSamples, double sampleRate);

private:
    void setTimeInSamples (std::int64_t samples, double sampleRate, double bpm);

    PositionInfo position;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelPlayhead)
};
