#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "protocol/ShmMessage.h"

/** Encodes a processed message as what the page receives, into replyBuffer, and returns the
    bytes of the reply, which stay valid until replyBuffer is next written.

    An audio block gives the binary reply frame, all little-endian: the block's tag (u32); its
    output MIDI events, each a sample offset (u32), a size (u8) and that many bytes; the end mark
    0xFFFFFFFF; then for each output io its left and then its right channel, numSamplesPerChannel
    f32 samples each. A transport message gives the JSON text {"samplesLatency": n}, to be sent as
    a text frame. Any other messageType throws std::runtime_error.

    The buffer grows to the largest reply and never shrinks, so once it has reached that size
    encoding a block allocates nothing. Called on the worker server's thread, which owns the buffer.
*/
std::span<const std::byte> shm_to_wire (const ShmMessage& message, std::vector<std::byte>& replyBuffer);
