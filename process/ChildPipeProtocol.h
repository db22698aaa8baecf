#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** The wire protocol of juce::ChildProcessCoordinator and juce::ChildProcessWorker, which both
    ends of this program's child pipes speak, so that either end may be JUCE's own. */
namespace ChildPipeProtocol
{
inline constexpr juce::uint32 connectionHeader = 0x712baf04;
inline constexpr const char* startMessage = "__ipc_st";
inline constexpr const char* pingMessage = "__ipc_p_";
inline constexpr const char* killMessage = "__ipc_k_";
inline constexpr std::size_t specialMessageSize = 8;
inline constexpr int defaultTimeoutMs = 8000;
inline constexpr int pingIntervalMs = 1000;

inline bool isMessageType (const juce::MemoryBlock& message, const char* type)
{
    return message.getSize() == specialMessageSize && message.matches (type, specialMessageSize);
}

/** The pings a side may miss before it counts the other as gone. */
inline int pingsBeforeLoss (int timeoutMs) { return timeoutMs / pingIntervalMs + 1; }
} // namespace ChildPipeProtocol
