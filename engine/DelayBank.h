// A power-of-two ring of N channels in one buffer, channel c occupying stride = length + 16 floats
// from c * stride, with one shared write position. Not copyable: copying a delay memory by accident
// would allocate on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "engine/RingMemory.h"

namespace veltrane {

inline uint32_t nextPowerOfTwo(uint64_t atLeast) {
    uint32_t n = 1;
    while (n < atLeast) n <<= 1;
    return n;
}

template <int Channels>
struct DelayBank {
    using Buffer = std::vector<float, RingAllocator<float>>;
    Buffer buffer;
    uint64_t stride = 0;
    uint32_t length = 0;
    uint32_t mask = 0;
    uint32_t writePos = 0;

    DelayBank() = default;
    DelayBank(const DelayBank&) = delete;
    DelayBank& operator=(const DelayBank&) = delete;

    // [preparation] Allocates a zeroed ring of the given power-of-two length, cut from the arena
    // when one is given (release the ring before the arena's chunks).
    void allocate(uint32_t powerOfTwoLength, RingArena* arena = nullptr) {
        length = powerOfTwoLength;
        mask = length - 1;
        stride = static_cast<uint64_t>(length) + 16;
        buffer = Buffer(static_cast<size_t>(stride) * Channels, 0.0f, RingAllocator<float>(arena));
        writePos = 0;
    }
    // [preparation] Gives the memory back; the ring is unusable until allocated again.
    void release() { Buffer().swap(buffer); }
    void clear() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
    }
    float* channel(int c) { return buffer.data() + static_cast<size_t>(stride) * static_cast<size_t>(c); }
    const float* channel(int c) const {
        return buffer.data() + static_cast<size_t>(stride) * static_cast<size_t>(c);
    }
    // The sample written `delay` writes before the current write position.
    float read(int c, uint32_t delay) const { return channel(c)[(writePos - delay) & mask]; }
};

using DelayBank16 = DelayBank<16>;
using StereoRing = DelayBank<2>;

}  // namespace veltrane
