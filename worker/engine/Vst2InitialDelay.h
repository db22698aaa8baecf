#pragma once

/** The latency a VST2 plug-in states in its AEffect (initialDelay), given the AEffect as JUCE
    hands it out. Kept apart from JUCE's headers, which declare AEffect differently. */
int readVst2InitialDelay (const void* effect) noexcept;
