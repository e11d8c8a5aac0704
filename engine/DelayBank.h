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
    // The lazy clear (clearLater): samples written since, the write position at the last count, the
    // granules swept, and one bit per granule and channel that is zeroed.
    bool lazy = false;
    uint32_t written = 0;
    uint32_t lastWritePos = 0;
    uint32_t swept = 0;
    std::vector<uint64_t> zeroed;
    static constexpr uint32_t kLazyMinimum = 1024;
    static constexpr uint32_t kGranule = 32;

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
        zeroed.assign(static_cast<size_t>(Channels) * wordsPerChannel(), uint64_t{0});
        writePos = 0;
        lazy = false;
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
    // since the clear or as zero, exactly as after clear(), provided that before each control cycle
    // keepClear is called with every span of delays the cycle reads: it zeroes, in granules of 32
    // samples, the positions of that span not written since the clear and not zeroed before. Reads
    // walk through the old memory at 32 samples per cycle, so a clear costs a cycle's span per delay,
    // and sweep() clears the rest ahead of them. Small rings are cleared at once.
    void clearLater() {
        if (length <= kLazyMinimum) {
            clear();
            return;
        }
        for (int c = 0; c < Channels; ++c) std::memset(channel(c) + length, 0, 16 * sizeof(float));  // headroom
        std::fill(zeroed.begin(), zeroed.end(), uint64_t{0});
        writePos = 0;
        lastWritePos = 0;
        written = 0;
        swept = 0;
        lazy = true;
    }
    // [audio thread] Counts the samples written since the last call (fewer than length between calls:
    // call it every control cycle). Ends the lazy state once every position was written or zeroed.
    void noteWrites() {
        if (!lazy) return;
        written = std::min<uint32_t>(length, written + ((writePos - lastWritePos) & mask));
        lastWritePos = writePos;
        if (written == length || swept * kGranule >= length - written) lazy = false;
    }
    // [audio thread] Channel c reads as cleared at the delays nearest .. farthest (samples behind the
    // write position, both included).
    void keepClear(int c, int64_t nearest, int64_t farthest) {
        if (!lazy) return;
        // Old positions are counted back from the clear's write position (0): u = 1 is the newest.
        const int64_t stale = static_cast<int64_t>(length) - written;
        const int64_t from = std::max<int64_t>(1, nearest - written);
        const int64_t to = std::min<int64_t>(farthest - static_cast<int64_t>(written), stale);
        if (to < from) return;
        const uint32_t first = static_cast<uint32_t>((from - 1) / kGranule);
        const uint32_t last = static_cast<uint32_t>((to - 1) / kGranule);
        const uint64_t* words = zeroed.data() + static_cast<size_t>(c) * wordsPerChannel();
        for (uint32_t g = first; g <= last;) {
            // Whole words of granules already zeroed are passed over at once.
            const uint64_t word = words[g / 64];
            if (word == ~uint64_t{0}) {
                g = (g / 64 + 1) * 64;
                continue;
            }
            if ((word >> (g % 64) & 1u) == 0) zeroGranule(c, g);
            ++g;
        }
    }
    // [audio thread] Zeroes the next `granules` granules of old memory of every channel, newest first.
    void sweep(uint32_t granules) {
        if (!lazy) return;
        const uint32_t stale = length - written;
        for (uint32_t n = 0; n < granules && swept * kGranule < stale; ++n, ++swept)
            for (int c = 0; c < Channels; ++c) zeroGranule(c, swept);
    }
    float* channel(int c) { return buffer.data() + static_cast<size_t>(stride) * static_cast<size_t>(c); }
    const float* channel(int c) const {
        return buffer.data() + static_cast<size_t>(stride) * static_cast<size_t>(c);
    }
    // The sample written `delay` writes before the current write position.
    float read(int c, uint32_t delay) const { return channel(c)[(writePos - delay) & mask]; }

private:
    size_t wordsPerChannel() const { return (length / kGranule + 63) / 64; }
    // Granule g of channel c: old positions u = 32g + 1 .. 32g + 32, those not yet written.
    void zeroGranule(int c, uint32_t g) {
        uint64_t& word = zeroed[static_cast<size_t>(c) * wordsPerChannel() + g / 64];
        const uint64_t bit = uint64_t{1} << (g % 64);
        if (word & bit) return;
        word |= bit;
        const uint32_t stale = length - written;
        const uint32_t first = g * kGranule + 1;
        if (first > stale) return;
        const uint32_t last = std::min(first + kGranule - 1, stale);
        std::memset(channel(c) + (length - last), 0, (last - first + 1) * sizeof(float));
    }
};

using DelayBank16 = DelayBank<16>;
using StereoRing = DelayBank<2>;

}  // namespace veltrane
