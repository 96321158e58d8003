// qb::HostInfo: what the host's transport is doing during one audio block. Built afresh for every block by the
// processing frame on the audio thread and passed by const reference; never shared between threads.
#pragma once

#include <cstdint>

namespace qb
{
struct HostInfo
{
    double bpm = 120.0;           // tempo in quarter notes per minute
    bool hasBpm = false;          // the host gave a usable tempo
    bool playing = false;         // the transport is running
    bool hasPosition = false;     // the host gave a usable musical position
    double ppq = 0.0;             // position of the block's first sample, in quarter notes from the song's start
    std::int32_t numerator = 4;   // beats per bar
    std::int32_t denominator = 4; // note value of one beat (4 = quarter note)
};
} // namespace qb
