// Runs of a call in the sixteen channels of a delay ring: copying them in and out, placing a call's
// writes straight into a ring, finding each channel's delayed run, and turning sixteen runs between the
// rings' channel-major layout and the sample loop's sample-major one. Used by the vectorised kernel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/Float4.h"
#include "engine/ReverbEngine.h"

namespace veltrane {

// Copies count samples into a ring channel from position `from`, wrapping at its length.
inline void writeRing(float* ring, uint32_t mask, uint32_t from, const float* src, int count) {
    const uint32_t at = from & mask;
    if (count == kMaxKernelSamples && at + kMaxKernelSamples <= mask + 1u) {
        std::memcpy(ring + at, src, sizeof(float) * kMaxKernelSamples);  // a fixed size copies inline
    } else {
        for (int k = 0; k < count; ++k) ring[(at + static_cast<uint32_t>(k)) & mask] = src[k];
    }
}

// Whether none of sixteen delays exceeds length - count.
inline bool delaysWithin(const uint32_t* delay, uint32_t length, int count) {
    // A ring shorter than a call, or too long for signed lanes, takes the sample-wise paths.
    if (length < static_cast<uint32_t>(count) || length > 0x7FFFFFFFu) return false;
    const uint32_t limit = length - static_cast<uint32_t>(count);
    // The limit is below 2^31 and a delay of 2^31 or more shows as negative, so signed lanes compare them.
    Int8 outside = splatInt8(0);
    for (int h = 0; h < 2; ++h) {
        const Int8 d = loadInt8(reinterpret_cast<const int32_t*>(delay) + 8 * h);
        outside |= (d > splatInt8(static_cast<int32_t>(limit))) | (d < splatInt8(0));
    }
    return !anyLaneSet(outside);
}

// Copies count samples of a ring channel from position `from` in at most two parts.
inline void copyRun(const float* ring, uint32_t length, uint32_t mask, uint32_t from, float* dst, int count) {
    const uint32_t at = from & mask;
    const uint32_t first = std::min(length - at, static_cast<uint32_t>(count));
    std::memcpy(dst, ring + at, sizeof(float) * first);
    std::memcpy(dst + first, ring, sizeof(float) * (static_cast<uint32_t>(count) - first));
}

// Sixteen channel addresses of a ring, four to a vector, as the pointers they are (a vector multiply of
// addresses would be slow where the vector unit has no 64-bit multiply).
typedef uintptr_t Address4 __attribute__((vector_size(4 * sizeof(uintptr_t))));
static_assert(sizeof(Address4) == 4 * sizeof(float*), "four pointers per vector");

// The addresses of base + c * stride for c = 0 .. 15.
inline void channelStarts(const float* base, size_t stride, Address4 out[4]) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t bytes = static_cast<uintptr_t>(stride) * sizeof(float);
    Address4 start = Address4{b, b + bytes, b + 2 * bytes, b + 3 * bytes};
    const Address4 step = Address4{1, 1, 1, 1} * (4 * bytes);
    for (int q = 0; q < 4; ++q) {
        out[q] = start;
        start += step;
    }
}

// Where a call's sixteen channel runs go: straight into the ring from position `from` when the call is
// whole vectors long and its span does not wrap, otherwise into `staging`, copied in by commitRuns.
struct RunTarget {
    float* dst[16];
    bool direct;
};

inline RunTarget runTarget(DelayBank16& ring, uint32_t from, float staging[16][kMaxKernelSamples], int count) {
    // The ring's fields are read once: a store through t.dst could otherwise alias its buffer pointer.
    RunTarget t;
    t.direct = (count & 7) == 0 && from + static_cast<uint32_t>(count) <= ring.length;
    if (t.direct) {
        float* channel = ring.buffer.data() + from;
        const size_t stride = static_cast<size_t>(ring.stride);
        for (int c = 0; c < 16; ++c, channel += stride) t.dst[c] = channel;
    } else {
        for (int c = 0; c < 16; ++c) t.dst[c] = staging[c];
    }
    return t;
}

inline void commitRuns(DelayBank16& ring, const RunTarget& t, uint32_t from, int count) {
    if (t.direct) return;
    for (int c = 0; c < 16; ++c) writeRing(ring.channel(c), ring.mask, from, t.dst[c], count);
}

// Points src[c] at base + c * stride + ((w - delay[c]) & mask) for all sixteen channels at once and
// returns a bit per channel whose run starts past `last` and so wraps.
inline uint32_t locateRuns(const float* base, size_t stride, uint32_t w, uint32_t mask, uint32_t last,
                    const uint32_t* delay, const float* src[16]) {
    // Positions and delays are below 2^31, so signed lanes hold and compare them correctly.
    Int8 from[2];
    Int8 outside[2];
    for (int h = 0; h < 2; ++h) {
        const Int8 d = loadInt8(reinterpret_cast<const int32_t*>(delay) + 8 * h);
        from[h] = (splatInt8(static_cast<int32_t>(w)) - d) & splatInt8(static_cast<int32_t>(mask));
        outside[h] = from[h] > splatInt8(static_cast<int32_t>(last));
    }
    Address4 start[4];
    channelStarts(base, stride, start);
    for (int q = 0; q < 4; ++q) {
        const Int4 f = q % 2 == 0 ? lowHalf(from[q / 2]) : highHalf(from[q / 2]);
        const Address4 at = start[q] + (__builtin_convertvector(f, Address4) << 2);
        std::memcpy(src + 4 * q, &at, sizeof at);
    }
    return laneBits(outside[0]) | laneBits(outside[1]) << 8;
}

// Completes the call's writes into a ring, points src[c] at each channel's run delayed by delay[c] and
// advances the ring. No delay may exceed length - count, so that no run reaches into the span the call
// overwrote. A run that wraps is copied into staging[c]; the padding past count of a run that does not
// reads the slack behind the channel.
inline void commitAndLocateRuns(DelayBank16& ring, const RunTarget& t, const uint32_t* delay, int count,
                         float staging[16][kMaxKernelSamples], const float* src[16]) {
    const uint32_t w = ring.writePos;
    commitRuns(ring, t, w, count);
    const float* const base = ring.buffer.data();
    const size_t stride = static_cast<size_t>(ring.stride);
    const uint32_t mask = ring.mask;
    const uint32_t length = ring.length;
    ring.writePos = (w + static_cast<uint32_t>(count)) & mask;
    const uint32_t wraps = locateRuns(base, stride, w, mask, length - static_cast<uint32_t>(count), delay, src);
    for (uint32_t rest = wraps; rest != 0; rest &= rest - 1) {
        const int c = __builtin_ctz(rest);
        const uint32_t from = (w - delay[c]) & mask;
        copyRun(base + static_cast<size_t>(c) * stride, length, mask, from, staging[c], count);
        src[c] = staging[c];
    }
}

// Sixteen channels of a call from channel-major (as the rings hold them) to sample-major (as the
// sample loop takes them, two vectors per sample), 8 x 8 blocks at a time. `src` points at each
// channel's run of 8 * runs samples; `dst` at each channel's run for the reverse direction.
inline void gatherRuns(const float* const src[16], float out[kMaxKernelSamples][16], int runs) {
#if defined(__ARM_NEON)
    // Four channels by four samples at a time: a transpose that stays within the register file.
    for (int k = 0; k < 8 * runs; k += 4) {
        for (int g = 0; g < 16; g += 4) {
            Float4 r0 = load4(src[g] + k), r1 = load4(src[g + 1] + k), r2 = load4(src[g + 2] + k),
                   r3 = load4(src[g + 3] + k);
            transpose4(r0, r1, r2, r3);
            store4(&out[k][g], r0);
            store4(&out[k + 1][g], r1);
            store4(&out[k + 2][g], r2);
            store4(&out[k + 3][g], r3);
        }
    }
#else
    for (int j = 0; j < runs; ++j) {
        for (int h = 0; h < 2; ++h) {
            Float8 r[8];
            for (int i = 0; i < 8; ++i) r[i] = load8(src[8 * h + i] + 8 * j);
            transpose8(r);
            for (int i = 0; i < 8; ++i) store8(&out[8 * j + i][8 * h], r[i]);
        }
    }
#endif
}

inline void scatterRuns(const float in[kMaxKernelSamples][16], float* const dst[16], int runs) {
#if defined(__ARM_NEON)
    for (int k = 0; k < 8 * runs; k += 4) {
        for (int g = 0; g < 16; g += 4) {
            Float4 r0 = load4(&in[k][g]), r1 = load4(&in[k + 1][g]), r2 = load4(&in[k + 2][g]),
                   r3 = load4(&in[k + 3][g]);
            transpose4(r0, r1, r2, r3);
            store4(dst[g] + k, r0);
            store4(dst[g + 1] + k, r1);
            store4(dst[g + 2] + k, r2);
            store4(dst[g + 3] + k, r3);
        }
    }
#else
    for (int j = 0; j < runs; ++j) {
        for (int h = 0; h < 2; ++h) {
            Float8 r[8];
            for (int i = 0; i < 8; ++i) r[i] = load8(&in[8 * j + i][8 * h]);
            transpose8(r);
            for (int i = 0; i < 8; ++i) store8(dst[8 * h + i] + 8 * j, r[i]);
        }
    }
#endif
}

// A ring whose every delay is at least the call's length and at most the ring's: no read of this call
// reaches a sample the call writes, so all reads can be taken before the sample loop and all writes
// stored after it, each as whole runs per channel.
inline bool readsPrecedeWrites(const DelayBank16& ring, const uint32_t* delay, int count) {
    for (int c = 0; c < 16; ++c) {
        if (delay[c] < static_cast<uint32_t>(count) || delay[c] > ring.length) return false;
    }
    return true;
}

// The call's reads of every channel at its delay, sample-major. A channel whose run does not wrap is
// transposed straight out of the ring (the padding past count reads the slack behind the channel);
// one that wraps is first copied in two parts. Samples past count are not used.
inline void readAhead(const DelayBank16& ring, const uint32_t* delay, int count, int runs,
               float staging[16][kMaxKernelSamples], float out[kMaxKernelSamples][16]) {
    const uint32_t w = ring.writePos;
    const float* const base = ring.buffer.data();
    const size_t stride = static_cast<size_t>(ring.stride);
    const uint32_t mask = ring.mask;
    const uint32_t length = ring.length;
    const float* src[16];
    for (int c = 0; c < 16; ++c) {
        const uint32_t at = (w - delay[c]) & mask;
        const float* channel = base + static_cast<size_t>(c) * stride;
        if (at + static_cast<uint32_t>(count) <= length) {
            src[c] = channel + at;
        } else {
            copyRun(channel, length, mask, at, staging[c], count);
            for (int k = count; k < 8 * runs; ++k) staging[c][k] = 0.0f;
            src[c] = staging[c];
        }
    }
    gatherRuns(src, out, runs);
}

// Stores the call's sample-major writes into the ring from position `from` and advances it past them.
// Whole runs go straight into the channels when the call's span does not wrap; otherwise they are
// staged and copied, so that nothing past count is written.
inline void writeBehind(DelayBank16& ring, uint32_t from, float in[kMaxKernelSamples][16], int count, int runs,
                 float staging[16][kMaxKernelSamples]) {
    const uint32_t at = from & ring.mask;
    const bool direct = (count & 7) == 0 && at + static_cast<uint32_t>(count) <= ring.length;
    for (int k = count; k < 8 * runs; ++k) {
        for (int c = 0; c < 16; ++c) in[k][c] = 0.0f;
    }
    float* const base = ring.buffer.data() + at;
    const size_t stride = static_cast<size_t>(ring.stride);
    float* dst[16];
    for (int c = 0; c < 16; ++c) dst[c] = direct ? base + static_cast<size_t>(c) * stride : staging[c];
    scatterRuns(in, dst, runs);
    if (!direct) {
        for (int c = 0; c < 16; ++c) writeRing(ring.channel(c), ring.mask, from, staging[c], count);
    }
    ring.writePos = (from + static_cast<uint32_t>(count)) & ring.mask;
}

}  // namespace veltrane
