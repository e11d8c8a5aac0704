// A power-of-two ring of N channels in one buffer, channel c occupying stride = length + 16 floats
// from c * stride, with one shared write position. Not copyable: copying a delay memory by accident
// would allocate on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The lazy clear (clearLater): samples written since, per channel the depth zeroed behind the
    // clear's write position, and the write position at the last count.
    bool lazy = false;
    uint32_t written = 0;
    uint32_t lastWritePos = 0;
    uint32_t cleared[Channels] = {};
    static constexpr uint32_t kLazyMinimum = 1024;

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
    void release() {
        Buffer().swap(buffer);
        lazy = false;
    }
    void clear() {
        if (!buffer.empty()) std::memset(buffer.data(), 0, buffer.size() * sizeof(float));  // 0.0f is all zero bits
        writePos = 0;
        lazy = false;
    }

    // A clear that zeroes only what is read. Afterwards every position a read reaches reads as written
    // since the clear or as zero, exactly as after clear(), provided that before each read that reaches
    // further than before, keepClear is called with that reach: it zeroes the not yet written
    // positions up to that many samples behind the write position. A clear of a large ring then costs
    // only what the current delays can read, and the rest is cleared when a longer delay needs it.
    // Small rings are cleared at once.
    void clearLater() {
        if (length <= kLazyMinimum) {
            clear();
            return;
        }
        for (int c = 0; c < Channels; ++c) {
            std::memset(channel(c) + length, 0, 16 * sizeof(float));  // the headroom past the ring
            cleared[c] = 0;
        }
        writePos = 0;
        lastWritePos = 0;
        written = 0;
        lazy = true;
    }
    // [audio thread] Counts the samples written since the last call (at most length - 1 between
    // calls: call it every control cycle). Ends the lazy state once every position was written.
    void noteWrites() {
        if (!lazy) return;
        written = std::min<uint32_t>(length, written + ((writePos - lastWritePos) & mask));
        lastWritePos = writePos;
        if (written == length) lazy = false;
    }
    // [audio thread] Channel c reads as cleared up to `reach` samples behind the write position.
    void keepClear(int c, uint32_t reach) {
        if (!lazy) return;
        reach = std::min(reach, length);
        const uint32_t safe = written + cleared[c];
        if (reach <= safe) return;
        // Distances safe + 1 .. reach: positions writePos - reach .. writePos - safe - 1, not yet written.
        float* base = channel(c);
        const uint32_t from = (writePos - reach) & mask;
        const uint32_t count = reach - safe;
        const uint32_t first = std::min(count, length - from);
        std::memset(base + from, 0, first * sizeof(float));
        if (count > first) std::memset(base, 0, (count - first) * sizeof(float));
        cleared[c] = reach - written;
    }
    // [audio thread] How far channel c reads as cleared without another keepClear.
    uint32_t clearReach(int c) const { return lazy ? std::min(length, written + cleared[c]) : length; }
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
