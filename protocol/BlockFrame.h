#pragma once

#include <cstddef>
#include <span>

#include "protocol/ShmMessage.h"

/** Reads one binary block frame from the page into message and makes it an audio block.

    The frame, all little-endian: the block's tag (u32); its MIDI events, each a sample offset
    (u32), a size (u8, at most 5) and that many bytes, ended by the u32 0xFFFFFFFF; the number of
    parameter automations (u32, at most 256) and their sample stride (u32); per automation its
    parameter index (u32) and its runs, each a first lane entry (u32), a count (u32) and that many
    f32 values, ended by a first entry of 0xFFFFFFFF; the numbers of input and output ios (u32
    each, at most 4) and of samples per channel (u32, at most 4096); then for each input io its
    left and then its right samples (f32). Bytes after the input audio are ignored.

    Each lane is rebuilt whole: zero before its first point, each point held until the next,
    the last one held to the end; points are placed in the order given.

    Throws std::runtime_error at the first field that breaks a limit or does not lie wholly inside
    the frame ("message too short"). Fields read before the failure stay in message; every field a
    block uses is rewritten by the next successful parse. Allocates nothing unless it throws.
    Called on the worker server's thread.
*/
void parseBlockFrame (std::span<const std::byte> frame, ShmMessage& message);
