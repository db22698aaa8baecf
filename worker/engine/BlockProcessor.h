#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "worker/engine/QuorvelPlayhead.h"
#include "worker/engine/StatedLatency.h"
#include "protocol/ShmMessage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

/** Runs the page's audio blocks and transport messages through the plug-in, in place: checks
    each message, maps the page's stereo ios onto the plug-in's buses, cuts a block wherever an
    automation lane changes, passes complete MIDI in and the plug-in's MIDI back, keeps the
    play-head the plug-in reads, and reports the plug-in's latency when it changed.

    The engine owns one. On the message thread it configures and prepares a new plug-in and then
    starts processing it; from then on the worker server's thread calls handleShmMessage, which
    allocates nothing, takes no lock and makes no system call once the buses have settled.
    stop() ends that before the plug-in is destroyed; the server thread must no longer be inside
    handleShmMessage when the processor itself is destroyed.
*/
class BlockProcessor
{
public:
    /** Server thread: the plug-in's latency in samples, after it changed. */
    using LatencyReport = std::function<void (int samples)>;

    BlockProcessor (int bufferSize, int sampleRate, LatencyReport onLatencyChanged);

    BlockProcessor (const BlockProcessor&) = delete;
    BlockProcessor& operator= (const BlockProcessor&) = delete;

    //==============================================================================
    // Message thread, in this order, for a newly created plug-in

    /** Single precision, real-time, this play-head, and only the main buses in stereo (or as
        one bus wider than stereo where the plug-in has that). Before the plug-in is prepared. */
    void configure (juce::AudioPluginInstance& instance);

    /** Prepares the plug-in at the worker's rate and block size, and the work buffers for it. */
    void prepare (juce::AudioPluginInstance& instance);

    /** Publishes the prepared plug-in to the server thread. parametersByIndex maps an automation
        lane's index to its parameter (null where none); it must stay as it is while processing. */
    void start (juce::AudioPluginInstance& instance, std::span<juce::AudioProcessorParameter* const> parametersByIndex);

    /** The server thread no longer reaches the plug-in after its next message. */
    void stop() noexcept;

    //==============================================================================
    // Any thread

    /** True when the plug-in given is the one blocks are processed through. */
    bool isProcessing (const juce::AudioProcessor* processor) const noexcept;

    /** The plug-in said its latency changed: reported with the next block even when the value
        stayed the same. */
    void noteLatencyChanged() noexcept { latencyChanged = true; }

    //==============================================================================
    // Server thread

    /** Processes an audio block in place, or moves the play-head to a transport message and
        writes the plug-in's latency into it. Throws std::runtime_error with the texts below
        for a message it refuses; a refused message changes nothing. Before start, a block goes
        back with only its unfilled outputs silenced and a transport is not answered. */
    void handleShmMessage (ShmMessage& message);

    static constexpr const char* badBlockTypeText = "Bad block type";
    static constexpr const char* badBlockSizeText = "block.numSamplesPerChannel must be between 1 and bufferSize";
    static constexpr const char* badStrideText = "block.parameterSampleStride must be between 1 and block.numSamplesPerChannel";
    static constexpr const char* indivisibleBlockText = "block.numSamplesPerChannel must be divisible by block.parameterSampleStride";
    static constexpr const char* blockOverCapacityText = "block exceeds its capacities";
    static constexpr const char* badTempoText = "transport.bpm must be a finite number above 0";
    static constexpr const char* badTimeSignatureText = "transport.beatNumerator and transport.beatDenominator must be at least 1";

private:
    /** The input and output channels of one io in the process buffer, -1 where absent: an io
        without a left and right or a centre channel has no bus. The last io of a bus with an
        odd number of channels has only a left. */
    struct IoChannels
    {
        int left = -1;
        int right = -1;
        int centre = -1;
    };

    using IoRoutes = std::array<IoChannels, ShmCapacity::ios>;

    void moveToTransport (ShmMessage& message);
    void reportLatencyIfChanged();
    void processBlock (ShmMessage& message, juce::AudioPluginInstance& instance);
    static IoRoutes routesOfBuses (juce::AudioPluginInstance& instance, bool isInput);
    void reconfigureBuses (juce::AudioPluginInstance& instance, int numInputs, int numOutputs);
    void ensureProcessBufferFits (juce::AudioPluginInstance& instance);
    void runResetPass (juce::AudioPluginInstance& instance);
    void applyAutomation (const ShmMessage& message, int start);
    void processSegment (ShmMessage& message, juce::AudioPluginInstance& instance, int start, int length,
                         const IoRoutes& inputs, const IoRoutes& outputs);

    const int bufferSize;
    const int sampleRate;
    const LatencyReport onLatencyChanged;

    /** Set on the message thread before the plug-in is published, read on the server thread. */
    std::atomic<juce::AudioPluginInstance*> processingInstance { nullptr };
    std::span<juce::AudioProcessorParameter* const> parametersByIndex;
    std::unique_ptr<StatedLatency> statedLatency;

    QuorvelPlayhead playHead;
    std::atomic<bool> latencyChanged { false };

    // The server thread's working state, sized on the message thread before the plug-in is
    // published.
    juce::AudioBuffer<float> processBuffer { 2, 1024 };
    juce::MidiBuffer segmentMidi;
    juce::MidiBuffer resetMidi;
    std::array<ShmMidiEvent, ShmCapacity::midiEvents> outputMidi {};
    std::uint32_t numOutputMidi = 0;

    /** The latency the page was last told of. */
    int reportedLatency = 0;
    int lastNumInputs = -1;
    int lastNumOutputs = -1;
};
