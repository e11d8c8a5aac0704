// Four and eight floats on ARM's NEON unit, aarch64 and 32-bit ARMv7 alike, as small classes over the
// intrinsics of <arm_neon.h>. Included through Float4.h; see there for what every operation promises.
//
// The compiler's generic vector types would not do here: on ARMv7 it keeps their float arithmetic on the
// scalar VFP unit, lane by lane, because NEON always flushes subnormals and returns the default NaN.
// The audio frame runs every block with flush-to-zero set, under which VFP arithmetic on finite values
// gives exactly NEON's bits, so the kernel may use NEON there and still compute the samples of x86_64
// and aarch64. Sign changes and magnitudes are bit operations, which flush nothing on any target.
#pragma once

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

namespace veltrane {

// Integer lanes are exact on every vector unit, so four of them stay a generic vector.
typedef int32_t Int4 __attribute__((vector_size(16)));

inline uint32x4_t toMask(Int4 m) { return reinterpret_cast<uint32x4_t>(m); }
inline Int4 fromMask(uint32x4_t m) { return reinterpret_cast<Int4>(m); }

struct Float4 {
    float32x4_t v;
    Float4() = default;
    Float4(float32x4_t x) : v(x) {}
    Float4(float a, float b, float c, float d) : v{a, b, c, d} {}
    float operator[](int i) const { return v[i]; }
};

inline Float4 operator+(Float4 a, Float4 b) { return vaddq_f32(a.v, b.v); }
inline Float4 operator-(Float4 a, Float4 b) { return vsubq_f32(a.v, b.v); }
inline Float4 operator*(Float4 a, Float4 b) { return vmulq_f32(a.v, b.v); }
inline Float4 operator-(Float4 a) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a.v), vdupq_n_u32(0x80000000u)));
}
inline Float4 operator/(Float4 a, Float4 b) {
#if defined(__aarch64__)
    return vdivq_f32(a.v, b.v);
#else
    // ARMv7 NEON has no division; VFP divides each lane with the same rounding.
    return Float4{a[0] / b[0], a[1] / b[1], a[2] / b[2], a[3] / b[3]};
#endif
}
inline Float4& operator+=(Float4& a, Float4 b) { return a = a + b; }
inline Float4& operator-=(Float4& a, Float4 b) { return a = a - b; }
inline Float4& operator*=(Float4& a, Float4 b) { return a = a * b; }

inline Int4 operator>(Float4 a, Float4 b) { return fromMask(vcgtq_f32(a.v, b.v)); }
inline Int4 operator<(Float4 a, Float4 b) { return fromMask(vcltq_f32(a.v, b.v)); }
inline Int4 operator>=(Float4 a, Float4 b) { return fromMask(vcgeq_f32(a.v, b.v)); }
inline Int4 operator<=(Float4 a, Float4 b) { return fromMask(vcleq_f32(a.v, b.v)); }
inline Int4 operator==(Float4 a, Float4 b) { return fromMask(vceqq_f32(a.v, b.v)); }

inline Float4 load4(const float* p) { return vld1q_f32(p); }
inline void store4(float* p, Float4 v) { vst1q_f32(p, v.v); }
inline Float4 splat4(float x) { return vdupq_n_f32(x); }

// Lanes of a where the mask is set, of b elsewhere.
inline Float4 select(Int4 m, Float4 a, Float4 b) { return vbslq_f32(toMask(m), a.v, b.v); }

// x times lane `lane` of g, and acc + x times that lane rounded once; `lane` is a constant once the
// caller's loop is unrolled, so each is one multiply by an element (ARMv7 has no fused one: there the
// lane is duplicated first).
inline Float4 mulLane(Float4 x, Float4 g, int lane) {
#if defined(__aarch64__)
    switch (lane & 3) {
        case 0: return vmulq_laneq_f32(x.v, g.v, 0);
        case 1: return vmulq_laneq_f32(x.v, g.v, 1);
        case 2: return vmulq_laneq_f32(x.v, g.v, 2);
        default: return vmulq_laneq_f32(x.v, g.v, 3);
    }
#else
    switch (lane & 3) {
        case 0: return vmulq_lane_f32(x.v, vget_low_f32(g.v), 0);
        case 1: return vmulq_lane_f32(x.v, vget_low_f32(g.v), 1);
        case 2: return vmulq_lane_f32(x.v, vget_high_f32(g.v), 0);
        default: return vmulq_lane_f32(x.v, vget_high_f32(g.v), 1);
    }
#endif
}

inline Float4 fmaLane(Float4 x, Float4 g, int lane, Float4 acc) {
#if defined(__aarch64__)
    switch (lane & 3) {
        case 0: return vfmaq_laneq_f32(acc.v, x.v, g.v, 0);
        case 1: return vfmaq_laneq_f32(acc.v, x.v, g.v, 1);
        case 2: return vfmaq_laneq_f32(acc.v, x.v, g.v, 2);
        default: return vfmaq_laneq_f32(acc.v, x.v, g.v, 3);
    }
#else
    switch (lane & 3) {
        case 0: return vfmaq_f32(acc.v, x.v, vdupq_lane_f32(vget_low_f32(g.v), 0));
        case 1: return vfmaq_f32(acc.v, x.v, vdupq_lane_f32(vget_low_f32(g.v), 1));
        case 2: return vfmaq_f32(acc.v, x.v, vdupq_lane_f32(vget_high_f32(g.v), 0));
        default: return vfmaq_f32(acc.v, x.v, vdupq_lane_f32(vget_high_f32(g.v), 1));
    }
#endif
}

inline Float4 fma4(Float4 a, Float4 b, Float4 c) { return vfmaq_f32(c.v, a.v, b.v); }
inline Float4 fms4(Float4 a, Float4 b, Float4 c) { return vfmsq_f32(c.v, a.v, b.v); }

inline Float4 magnitude4(Float4 v) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v.v), vdupq_n_u32(0x7FFFFFFFu)));
}

inline Float4 gather4(const float* base, Int4 index) {
    float32x4_t v = vld1q_dup_f32(base + index[0]);
    v = vld1q_lane_f32(base + index[1], v, 1);
    v = vld1q_lane_f32(base + index[2], v, 2);
    return vld1q_lane_f32(base + index[3], v, 3);
}

// older = base[index[l]] and newer = base[index[l] + 1], lane by lane: each lane's pair is one 64-bit
// load (at a byte offset taken straight from the lane), and the four pairs are unzipped into the two
// vectors.
inline void gatherPairs4(const float* base, Int4 index, Float4& newer, Float4& older) {
    const Int4 bytes = index << 2;
    const char* b = reinterpret_cast<const char*>(base);
    const float32x4_t first = vcombine_f32(vld1_f32(reinterpret_cast<const float*>(b + bytes[0])),
                                           vld1_f32(reinterpret_cast<const float*>(b + bytes[1])));
    const float32x4_t second = vcombine_f32(vld1_f32(reinterpret_cast<const float*>(b + bytes[2])),
                                            vld1_f32(reinterpret_cast<const float*>(b + bytes[3])));
#if defined(__aarch64__)
    older = vuzp1q_f32(first, second);
    newer = vuzp2q_f32(first, second);
#else
    const float32x4x2_t unzipped = vuzpq_f32(first, second);
    older = unzipped.val[0];
    newer = unzipped.val[1];
#endif
}

inline Int4 splatInt4(int32_t x) { return Int4{x, x, x, x}; }
inline Int4 select(Int4 m, Int4 a, Int4 b) { return m ? a : b; }
inline Int4 loadInt4(const int32_t* p) { return reinterpret_cast<Int4>(vld1q_s32(p)); }
inline void storeInt4(int32_t* p, Int4 v) { vst1q_s32(p, reinterpret_cast<int32x4_t>(v)); }
inline Float4 toFloat4(Int4 v) { return vcvtq_f32_s32(reinterpret_cast<int32x4_t>(v)); }
inline Int4 truncToInt4(Float4 v) { return reinterpret_cast<Int4>(vcvtq_s32_f32(v.v)); }

inline bool anyLaneSet(Int4 v) {
#if defined(__aarch64__)
    return vmaxvq_u32(toMask(v)) != 0;
#else
    const uint32x2_t pair = vorr_u32(vget_low_u32(toMask(v)), vget_high_u32(toMask(v)));
    return (vget_lane_u32(pair, 0) | vget_lane_u32(pair, 1)) != 0;
#endif
}

// The butterflies at distance 1: [x0 + x1, x0 - x1, x2 + x3, x2 - x3].
inline Float4 butterflyPairs(Float4 v) {
    const float32x4_t swapped = vrev64q_f32(v.v);
    return vtrnq_f32(vaddq_f32(v.v, swapped), vsubq_f32(v.v, swapped)).val[0];
}

// The butterflies at distance 2: [x0 + x2, x1 + x3, x0 - x2, x1 - x3].
inline Float4 butterflyHalves(Float4 v) {
    const float32x4_t swapped = vextq_f32(v.v, v.v, 2);
    return vcombine_f32(vget_low_f32(vaddq_f32(v.v, swapped)), vget_low_f32(vsubq_f32(v.v, swapped)));
}

inline void transpose4(Float4& r0, Float4& r1, Float4& r2, Float4& r3) {
    const float32x4x2_t a = vtrnq_f32(r0.v, r1.v);
    const float32x4x2_t b = vtrnq_f32(r2.v, r3.v);
    r0 = vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0]));
    r1 = vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1]));
    r2 = vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0]));
    r3 = vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1]));
}

// Eight lanes as two vectors.
struct Float8 {
    Float4 lo, hi;
    Float8() = default;
    Float8(Float4 l, Float4 h) : lo(l), hi(h) {}
    Float8(float a, float b, float c, float d, float e, float f, float g, float h) : lo(a, b, c, d), hi(e, f, g, h) {}
    float operator[](int i) const { return i < 4 ? lo[i] : hi[i - 4]; }
};

struct Int8 {
    Int4 lo, hi;
    Int8() = default;
    Int8(Int4 l, Int4 h) : lo(l), hi(h) {}
    Int8(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h)
        : lo(Int4{a, b, c, d}), hi(Int4{e, f, g, h}) {}
    int32_t operator[](int i) const { return i < 4 ? lo[i] : hi[i - 4]; }
};

inline Float8 operator+(Float8 a, Float8 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Float8 operator-(Float8 a, Float8 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Float8 operator*(Float8 a, Float8 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Float8 operator/(Float8 a, Float8 b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline Float8 operator-(Float8 a) { return {-a.lo, -a.hi}; }
inline Float8& operator+=(Float8& a, Float8 b) { return a = a + b; }
inline Float8& operator-=(Float8& a, Float8 b) { return a = a - b; }
inline Float8& operator*=(Float8& a, Float8 b) { return a = a * b; }
inline Int8 operator>(Float8 a, Float8 b) { return {a.lo > b.lo, a.hi > b.hi}; }
inline Int8 operator<(Float8 a, Float8 b) { return {a.lo < b.lo, a.hi < b.hi}; }
inline Int8 operator>=(Float8 a, Float8 b) { return {a.lo >= b.lo, a.hi >= b.hi}; }
inline Int8 operator<=(Float8 a, Float8 b) { return {a.lo <= b.lo, a.hi <= b.hi}; }
inline Int8 operator==(Float8 a, Float8 b) { return {a.lo == b.lo, a.hi == b.hi}; }

inline Int8 operator+(Int8 a, Int8 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Int8 operator-(Int8 a, Int8 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Int8 operator*(Int8 a, Int8 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Int8 operator&(Int8 a, Int8 b) { return {a.lo & b.lo, a.hi & b.hi}; }
inline Int8 operator|(Int8 a, Int8 b) { return {a.lo | b.lo, a.hi | b.hi}; }
inline Int8 operator~(Int8 a) { return {~a.lo, ~a.hi}; }
inline Int8& operator|=(Int8& a, Int8 b) { return a = a | b; }
inline Int8 operator>(Int8 a, Int8 b) { return {a.lo > b.lo, a.hi > b.hi}; }
inline Int8 operator<(Int8 a, Int8 b) { return {a.lo < b.lo, a.hi < b.hi}; }
inline Int8 operator==(Int8 a, Int8 b) { return {a.lo == b.lo, a.hi == b.hi}; }

inline Float8 load8(const float* p) { return {load4(p), load4(p + 4)}; }
inline void store8(float* p, Float8 v) {
    store4(p, v.lo);
    store4(p + 4, v.hi);
}
// Thirty-two floats as four eight-lane vectors, in as few loads as the target has.
inline void load32(const float* p, Float8 out[4]) {
#if defined(__aarch64__)
    const float32x4x4_t a = vld1q_f32_x4(p), b = vld1q_f32_x4(p + 16);
    out[0] = {a.val[0], a.val[1]};
    out[1] = {a.val[2], a.val[3]};
    out[2] = {b.val[0], b.val[1]};
    out[3] = {b.val[2], b.val[3]};
#else
    for (int j = 0; j < 4; ++j) out[j] = load8(p + 8 * j);
#endif
}
inline Float8 splat8(float x) { return {splat4(x), splat4(x)}; }
inline Int8 splatInt8(int32_t x) { return {Int4{x, x, x, x}, Int4{x, x, x, x}}; }
inline Int8 loadInt8(const int32_t* p) { return {fromMask(vreinterpretq_u32_s32(vld1q_s32(p))),
                                                 fromMask(vreinterpretq_u32_s32(vld1q_s32(p + 4)))}; }
inline void storeInt8(int32_t* p, Int8 v) {
    vst1q_s32(p, vreinterpretq_s32_u32(toMask(v.lo)));
    vst1q_s32(p + 4, vreinterpretq_s32_u32(toMask(v.hi)));
}

inline Float8 select(Int8 m, Float8 a, Float8 b) { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
inline Int8 select(Int8 m, Int8 a, Int8 b) { return {(m.lo & a.lo) | (~m.lo & b.lo), (m.hi & a.hi) | (~m.hi & b.hi)}; }

inline Float8 fma8(Float8 a, Float8 b, Float8 c) { return {fma4(a.lo, b.lo, c.lo), fma4(a.hi, b.hi, c.hi)}; }
inline Float8 fms8(Float8 a, Float8 b, Float8 c) { return {fms4(a.lo, b.lo, c.lo), fms4(a.hi, b.hi, c.hi)}; }
inline Float8 magnitude8(Float8 v) { return {magnitude4(v.lo), magnitude4(v.hi)}; }
// The bits of each lane as an integer.
inline Int8 bitsOf8(Float8 v) {
    return {fromMask(vreinterpretq_u32_f32(v.lo.v)), fromMask(vreinterpretq_u32_f32(v.hi.v))};
}

// Conversions as C converts: int to float rounded to nearest, float to int truncated towards zero.
inline Float8 toFloat8(Int8 v) {
    return {vcvtq_f32_s32(reinterpret_cast<int32x4_t>(v.lo)), vcvtq_f32_s32(reinterpret_cast<int32x4_t>(v.hi))};
}
inline Int8 truncToInt8(Float8 v) {
    return {reinterpret_cast<Int4>(vcvtq_s32_f32(v.lo.v)), reinterpret_cast<Int4>(vcvtq_s32_f32(v.hi.v))};
}

inline Float4 lowHalf(Float8 v) { return v.lo; }
inline Float4 highHalf(Float8 v) { return v.hi; }
inline Int4 lowHalf(Int8 v) { return v.lo; }
inline Int4 highHalf(Int8 v) { return v.hi; }
inline Float8 joinHalves(Float4 low, Float4 high) { return {low, high}; }

inline bool anyLaneSet(Int8 v) { return anyLaneSet(v.lo | v.hi); }

inline uint32_t laneBits(Int8 v) {
    const uint32x4_t weights = {1u, 2u, 4u, 8u};
    const uint32x4_t bits = vorrq_u32(vandq_u32(toMask(v.lo), weights), vshlq_n_u32(vandq_u32(toMask(v.hi), weights), 4));
#if defined(__aarch64__)
    return vaddvq_u32(bits);
#else
    const uint32x2_t pair = vpadd_u32(vget_low_u32(bits), vget_high_u32(bits));
    return vget_lane_u32(pair, 0) + vget_lane_u32(pair, 1);
#endif
}

inline Float8 gather8(const float* base, Int8 index) { return {gather4(base, index.lo), gather4(base, index.hi)}; }
inline void gatherPairs8(const float* base, Int8 index, Float8& newer, Float8& older) {
    gatherPairs4(base, index.lo, newer.lo, older.lo);
    gatherPairs4(base, index.hi, newer.hi, older.hi);
}

// The four-lane transform of Float4.h on the four quarters: the same butterflies in the same order.
inline void transform16x4(Float4 v[4]);
inline void transform16x8(Float8 v[2]) {
    Float4 q[4] = {v[0].lo, v[0].hi, v[1].lo, v[1].hi};
    transform16x4(q);
    v[0] = {q[0], q[1]};
    v[1] = {q[2], q[3]};
}

// An 8 x 8 transpose as four 4 x 4 ones: the off-diagonal quarters change places.
inline void transpose8(Float8 r[8]) {
    Float4 a[4] = {r[0].lo, r[1].lo, r[2].lo, r[3].lo};
    Float4 b[4] = {r[0].hi, r[1].hi, r[2].hi, r[3].hi};
    Float4 c[4] = {r[4].lo, r[5].lo, r[6].lo, r[7].lo};
    Float4 d[4] = {r[4].hi, r[5].hi, r[6].hi, r[7].hi};
    transpose4(a[0], a[1], a[2], a[3]);
    transpose4(b[0], b[1], b[2], b[3]);
    transpose4(c[0], c[1], c[2], c[3]);
    transpose4(d[0], d[1], d[2], d[3]);
    for (int j = 0; j < 4; ++j) {
        r[j] = {a[j], c[j]};
        r[4 + j] = {b[j], d[j]};
    }
}

}  // namespace veltrane
