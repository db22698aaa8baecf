#include "worker/engine/QuorvelPlayhead.h"

#include <cmath>
#include <limits>

namespace
{

double quarterNotesOf (double samples, double sampleRate, double bpm)
{
    return samples / (sampleRate * 60.0) * bpm;
}

double samplesOf (double quarterNotes, double sampleRate, double bpm)
{
    return quarterNotes / bpm * 60.0 * sampleRate;
}

/** The page may send any 64-bit position and any finite tempo: counts beyond the range of a
    64-bit integer stop at its ends rather than overflow. */
std::int64_t addSamples (std::int64_t samples, int numSamples)
{
    constexpr auto last = std::numeric_limits<std::int64_t>::max();
    return samples > last - numSamples ? last : samples + numSamples;
}

std::int64_t toBarCount (double bars)
{
    // 2^63 is a double, the largest 64-bit integer is not.
    constexpr double beyondLast = 9223372036854775808.0;

    if (bars >= beyondLast)
        return std::numeric_limits<std::int64_t>::max();

    if (bars < -beyondLast)
        return std::numeric_limits<std::int64_t>::min();

    return std::int64_t (bars);
}

} // namespace

QuorvelPlayhead::QuorvelPlayhead()
{
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, 0.0 });
    position.setBpm (120.0);
    position.setTimeInSeconds (0.0);
    position.setTimeInSamples (0);
    position.setPpqPosition (0.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setBarCount (0);
    position.setIsPlaying (false);
    position.setIsRecording (false);
    position.setIsLooping (false);
}

void QuorvelPlayhead::moveTo (const Transport& transport, double sampleRate)
{
    const auto bpm = transport.bpm;

    position.setBpm (bpm);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.beatNumerator, transport.beatDenominator });
    position.setLoopPoints (juce::AudioPlayHead::LoopPoints {
        quarterNotesOf (double (transport.sampleLoopStart), sampleRate, bpm),
        quarterNotesOf (double (transport.sampleLoopEnd), sampleRate, bpm) });
    position.setIsPlaying (transport.playing);
    position.setIsRecording (transport.recording);
    position.setIsLooping (transport.looping);
    setTimeInSamples (transport.samplePosition, sampleRate, bpm);
}

void QuorvelPlayhead::advance (int numSamples, double sampleRate)
{
    if (! position.getIsPlaying())
        return;

    const auto samples = position.getTimeInSamples().orFallback (0);
    const auto bpm = position.getBpm().orFallback (0.0);
    const auto loop = position.getLoopPoints().orFallback (juce::AudioPlayHead::LoopPoints {});
    const auto quarterNotes = quarterNotesOf (double (samples), sampleRate, bpm);

    auto next = addSamples (samples, numSamples);

    const auto isInsideLoop = position.getIsLooping() && bpm > 0.0 && loop.ppqStart != loop.ppqEnd
                           && loop.ppqStart <= quarterNotes && quarterNotes <= loop.ppqEnd;

    // Only a segment that reaches the loop end wraps. Everything else moves by exactly the
    // segment, in whole samples: a round trip through quarter notes would truncate and lose
    // samples on most segments.
    if (isInsideLoop && quarterNotesOf (double (next), sampleRate, bpm) >= loop.ppqEnd)
    {
        const auto loopStart = samplesOf (loop.ppqStart, sampleRate, bpm);
        const auto loopLength = samplesOf (loop.ppqEnd, sampleRate, bpm) - loopStart;

        // Loop points that came from sample positions are whole samples up to rounding error,
        // so round rather than truncate the position after the wrap.
        next = std::llround (loopStart + std::fmod (double (next) - loopStart, loopLength));
    }

    setTimeInSamples (next, sampleRate, bpm);
}

void QuorvelPlayhead::setTimeInSamples (std::int64_t samples, double sampleRate, double bpm)
{
    const auto signature = position.getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
    const auto quarterNotes = quarterNotesOf (double (samples), sampleRate, bpm);

    // Positions are in quarter notes, so a bar of numerator beats of a 1/denominator note lasts
    // numerator × 4 ÷ denominator of them: 6/8 bars are 3 quarter notes long, 2/2 bars 4.
    const auto barLength = signature.numerator > 0 && signature.denominator > 0
                               ? double (signature.numerator) * 4.0 / double (signature.denominator)
                               : 0.0;
    const auto bars = barLength > 0.0 ? std::floor (quarterNotes / barLength) : 0.0;

    position.setTimeInSamples (samples);
    position.setTimeInSeconds (double (samples) / sampleRate);
    position.setPpqPosition (quarterNotes);
    position.setBarCount (toBarCount (bars));
    position.setPpqPositionOfLastBarStart (bars * barLength);
}
