// Marsaglia's xorshift generator on a 32-bit state (shifts 13, 17, 5). Every random choice of the
// engine uses a fixed seed, so every instance sounds the same at every preparation.
#pragma once

#include <cstdint>

namespace veltrane {

struct Xorshift32 {
    uint32_t state;

    explicit Xorshift32(uint32_t seed) : state(seed) {}

    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // +1 when the new state's top bit is clear, else -1.
    float signDraw() { return (next() & 0x80000000u) ? -1.0f : 1.0f; }
    // A value in [0, 1) from the top 24 bits of the new state.
    double unitDraw() { return static_cast<double>(next() >> 8) / 16777216.0; }
};

}  // namespace veltrane
