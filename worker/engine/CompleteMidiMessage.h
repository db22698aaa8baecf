#pragma once

#include <cstddef>
#include <cstdint>

/** The length of the complete MIDI 1.0 message at the start of an event's bytes, or 0 when
    they do not start with one.

    A complete message is a status byte followed by exactly the data bytes MIDI 1.0 gives it
    (each below 0x80), or a system-exclusive message from 0xF0 up to and including its 0xF7.
    Bytes after a complete message are not part of it. Undefined status bytes (0xF4, 0xF5, 0xF9,
    0xFD), a lone 0xF7 and 0xFF are never complete: JUCE's MIDI buffers read 0xFF as the start of
    a file's meta event, not as a reset.

    Plug-ins and JUCE's format layers trust the length of what they are handed: a lone 0xF0
    becomes a system-exclusive message of 0xFFFFFFFF bytes on its way to a VST3 plug-in. No
    allocation and no system call: it runs on the audio path. */
std::size_t completeMidiMessageLength (const std::uint8_t* bytes, std::size_t size) noexcept;
