#pragma once

#include <cstdint>
#include <cstring>
#include <string>

/** A block frame with tag 1, a stereo block in and a stereo block out of blockSize samples, no
    MIDI and no automation: what the worker benchmarks send (1052 bytes at 128 samples). */
inline std::string makePlainBlockFrame (std::uint32_t blockSize)
{
    std::string frame;

    const auto appendU32 = [&frame] (std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            frame.push_back (static_cast<char> (value >> (8 * i)));
    };

    appendU32 (1);             // tag
    appendU32 (0xFFFFFFFF);    // no MIDI events
    appendU32 (0);             // no automations
    appendU32 (blockSize);     // stride
    appendU32 (1);             // one io in
    appendU32 (1);             // one io out
    appendU32 (blockSize);

    for (std::uint32_t i = 0; i < 2 * blockSize; ++i)
    {
        const float sample = 0.001f * float (i % 100);
        std::uint32_t bits = 0;
        std::memcpy (&bits, &sample, sizeof bits);
        appendU32 (bits);
    }

    return frame;
}
