// Vectors of four or eight lanes behind one set of names, so that a loop can be written once for the
// width that suits the target.
#pragma once

#include <cstdint>

#include "engine/Float4.h"

namespace veltrane {

// Four lanes: NEON's width.
struct FourLanes {
    typedef Float4 F;
    typedef Int4 I;
    static constexpr int kWidth = 4;
    static F load(const float* p) { return load4(p); }
    static void store(float* p, F v) { store4(p, v); }
    static F splat(float x) { return splat4(x); }
    static I loadInt(const int32_t* p) { return loadInt4(p); }
    static void storeInt(int32_t* p, I v) { storeInt4(p, v); }
    static I splatInt(int32_t x) { return splatInt4(x); }
    static F toFloat(I v) { return toFloat4(v); }
    static I truncToInt(F v) { return truncToInt4(v); }
    static F fma(F a, F b, F c) { return fma4(a, b, c); }
    static F fms(F a, F b, F c) { return fms4(a, b, c); }
    static F gather(const float* base, I index) { return gather4(base, index); }
    static void gatherPairs(const float* base, I index, F& newer, F& older) {
        gatherPairs4(base, index, newer, older);
    }

    // Sixteen per-channel gains, for loops with the samples as lanes: x * gain c and acc + x * gain c
    // (rounded once). With NEON four vectors of four gains, multiplied by element, where c must be a
    // constant once the loop over channels is unrolled; elsewhere each gain spread over a vector.
#if !defined(__ARM_NEON)
    struct Gains {
        F g[16];
        Gains() = default;
        explicit Gains(const float* gain) {
            for (int c = 0; c < 16; ++c) g[c] = splat4(gain[c]);
        }
    };
    static F scale(F x, const Gains& gains, int c) { return x * gains.g[c]; }
    static F scaleAdd(F x, const Gains& gains, int c, F acc) { return fma4(gains.g[c], x, acc); }
#else
    struct Gains {
        F g[4];
        Gains() = default;
        explicit Gains(const float* gain) {
            for (int q = 0; q < 4; ++q) g[q] = load4(gain + 4 * q);
        }
    };
    static F scale(F x, const Gains& gains, int c) { return mulLane(x, gains.g[c / 4], c % 4); }
    static F scaleAdd(F x, const Gains& gains, int c, F acc) { return fmaLane(x, gains.g[c / 4], c % 4, acc); }
#endif
};

// Eight lanes: one AVX register.
struct EightLanes {
    typedef Float8 F;
    typedef Int8 I;
    static constexpr int kWidth = 8;
    static F load(const float* p) { return load8(p); }
    static void store(float* p, F v) { store8(p, v); }
    static F splat(float x) { return splat8(x); }
    static I loadInt(const int32_t* p) { return loadInt8(p); }
    static void storeInt(int32_t* p, I v) { storeInt8(p, v); }
    static I splatInt(int32_t x) { return splatInt8(x); }
    static F toFloat(I v) { return toFloat8(v); }
    static I truncToInt(F v) { return truncToInt8(v); }
    static F fma(F a, F b, F c) { return fma8(a, b, c); }
    static F fms(F a, F b, F c) { return fms8(a, b, c); }
    static F gather(const float* base, I index) { return gather8(base, index); }
    static void gatherPairs(const float* base, I index, F& newer, F& older) {
        gatherPairs8(base, index, newer, older);
    }

    // Sixteen per-channel gains, each spread over a vector once, so that a loop multiplies by them
    // straight from memory.
    struct Gains {
        F g[16];
        Gains() = default;
        explicit Gains(const float* gain) {
            for (int c = 0; c < 16; ++c) g[c] = splat8(gain[c]);
        }
    };
    static F scale(F x, const Gains& gains, int c) { return x * gains.g[c]; }
    static F scaleAdd(F x, const Gains& gains, int c, F acc) { return fma8(gains.g[c], x, acc); }
};

// The kernel's own width: a group of lines in the sample loop, a run of samples in the block loops. On
// ARM four lanes, which leave a register file of 16 (armhf) or 32 (aarch64) vectors room for sixteen
// channels at once; eight on x86_64.
#if defined(__ARM_NEON)
typedef FourLanes KernelLanes;
#else
typedef EightLanes KernelLanes;
#endif

}  // namespace veltrane
