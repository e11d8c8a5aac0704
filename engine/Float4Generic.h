// Four and eight floats as the compiler's generic vector types: SSE/AVX on x86_64 (where the fused
// multiply-add, gathers, lane tests and masks are spelled out as the instructions they are), plain
// lane-wise code elsewhere. Included through Float4.h; see there for what every operation promises.
#pragma once


#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__FMA__) || defined(__AVX__))
#include <immintrin.h>
#endif

namespace veltrane {

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Four floats from base[index[l]]; the indices must be in range.
inline Float4 gather4(const float* base, Int4 index) {
#if defined(__x86_64__) && defined(__AVX2__)
    return reinterpret_cast<Float4>(_mm_i32gather_ps(base, reinterpret_cast<__m128i>(index), 4));
#else
    return Float4{base[index[0]], base[index[1]], base[index[2]], base[index[3]]};
#endif
}

inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// Eight floats, for loops whose lanes are independent samples: on x86_64 one AVX register, elsewhere
// two vectors or plain lane-wise code, with the same lane results either way.
typedef float Float8 __attribute__((vector_size(32)));

inline Float8 load8(const float* p) {
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

// Thirty-two floats as four eight-lane vectors.
inline void load32(const float* p, Float8 out[4]) {
    for (int j = 0; j < 4; ++j) out[j] = load8(p + 8 * j);
}

inline Float8 splat8(float x) { return Float8{x, x, x, x, x, x, x, x}; }

// a * b + c rounded once per lane. Written per lane so that the compiler keeps the single rounding:
// it emits one vector fused multiply-add where the target has one and scalar ones elsewhere.
// On x86_64 with FMA the compiler does not merge the four scalar calls, so the vector instruction is
// spelled out; it rounds each lane once, exactly as the scalar call does.
inline Float4 fma4(Float4 a, Float4 b, Float4 c) {
#if defined(__x86_64__) && defined(__FMA__)
    return reinterpret_cast<Float4>(_mm_fmadd_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b),
                                                 reinterpret_cast<__m128>(c)));
#else
    return Float4{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1]), std::fma(a[2], b[2], c[2]),
                  std::fma(a[3], b[3], c[3])};
#endif
}

// c - a * b rounded once per lane, as fma(-a, b, c).
inline Float4 fms4(Float4 a, Float4 b, Float4 c) {
#if defined(__x86_64__) && defined(__FMA__)
    return reinterpret_cast<Float4>(_mm_fnmadd_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b),
                                                  reinterpret_cast<__m128>(c)));
#else
    return fma4(-a, b, c);
#endif
}

inline Float4 select(Int4 m, Float4 a, Float4 b) { return m ? a : b; }

// x times lane `lane` of g, and acc + x times that lane rounded once.
inline Float4 mulLane(Float4 x, Float4 g, int lane) { return x * splat4(g[lane]); }
inline Float4 fmaLane(Float4 x, Float4 g, int lane, Float4 acc) { return fma4(x, splat4(g[lane]), acc); }

typedef int32_t Int8 __attribute__((vector_size(32)));

inline Float4 lowHalf(Float8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline Float4 highHalf(Float8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline Int4 lowHalf(Int8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline Int4 highHalf(Int8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline Float8 joinHalves(Float4 low, Float4 high) {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Whether any lane of a comparison result is set.
inline bool anyLaneSet(Int8 v) {
#if defined(__x86_64__) && defined(__AVX__)
    return _mm256_testz_si256(reinterpret_cast<__m256i>(v), reinterpret_cast<__m256i>(v)) == 0;
#else
    const Int4 any = lowHalf(v) | highHalf(v);
    return (any[0] | any[1] | any[2] | any[3]) != 0;
#endif
}

// |v| lane by lane: the sign bit cleared, as fabs does.
inline Float8 magnitude8(Float8 v) {
    return reinterpret_cast<Float8>(reinterpret_cast<Int8>(v) & (Int8{1, 1, 1, 1, 1, 1, 1, 1} * 0x7FFFFFFF));
}
// The bits of each lane as an integer.
inline Int8 bitsOf8(Float8 v) { return reinterpret_cast<Int8>(v); }

// One bit per lane of a comparison result, lane l as bit l.
inline uint32_t laneBits(Int8 v) {
#if defined(__x86_64__) && defined(__AVX__)
    return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(v)));
#else
    uint32_t bits = 0;
    for (int l = 0; l < 8; ++l) bits |= (v[l] != 0 ? 1u : 0u) << l;
    return bits;
#endif
}

inline Float8 fma8(Float8 a, Float8 b, Float8 c) {
#if defined(__x86_64__) && defined(__FMA__)
    return reinterpret_cast<Float8>(_mm256_fmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b),
                                                    reinterpret_cast<__m256>(c)));
#else
    return joinHalves(fma4(lowHalf(a), lowHalf(b), lowHalf(c)), fma4(highHalf(a), highHalf(b), highHalf(c)));
#endif
}

inline Float8 fms8(Float8 a, Float8 b, Float8 c) {
#if defined(__x86_64__) && defined(__FMA__)
    return reinterpret_cast<Float8>(_mm256_fnmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b),
                                                     reinterpret_cast<__m256>(c)));
#else
    return joinHalves(fms4(lowHalf(a), lowHalf(b), lowHalf(c)), fms4(highHalf(a), highHalf(b), highHalf(c)));
#endif
}

inline Float8 select(Int8 m, Float8 a, Float8 b) { return m ? a : b; }
inline Int8 select(Int8 m, Int8 a, Int8 b) { return m ? a : b; }

inline Int8 splatInt8(int32_t x) { return Int8{x, x, x, x, x, x, x, x}; }

inline Int8 loadInt8(const int32_t* p) {
    Int8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeInt8(int32_t* p, Int8 v) { std::memcpy(p, &v, sizeof v); }

// Conversions as C converts: int to float rounded to nearest, float to int truncated towards zero.
inline Float8 toFloat8(Int8 v) { return __builtin_convertvector(v, Float8); }
inline Int8 truncToInt8(Float8 v) { return __builtin_convertvector(v, Int8); }

inline Int4 splatInt4(int32_t x) { return Int4{x, x, x, x}; }
inline Int4 select(Int4 m, Int4 a, Int4 b) { return m ? a : b; }

inline Int4 loadInt4(const int32_t* p) {
    Int4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeInt4(int32_t* p, Int4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 toFloat4(Int4 v) { return __builtin_convertvector(v, Float4); }
inline Int4 truncToInt4(Float4 v) { return __builtin_convertvector(v, Int4); }

inline bool anyLaneSet(Int4 v) {
#if defined(__x86_64__) && defined(__AVX__)
    return _mm_testz_si128(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(v)) == 0;
#else
    return (v[0] | v[1] | v[2] | v[3]) != 0;
#endif
}

// older = base[index[l]] and newer = base[index[l] + 1], lane by lane.
inline void gatherPairs4(const float* base, Int4 index, Float4& newer, Float4& older) {
    older = gather4(base, index);
    newer = gather4(base, index + Int4{1, 1, 1, 1});
}

inline Float8 gather8(const float* base, Int8 index) {
#if defined(__x86_64__) && defined(__AVX2__)
    return reinterpret_cast<Float8>(_mm256_i32gather_ps(base, reinterpret_cast<__m256i>(index), 4));
#else
    return joinHalves(gather4(base, lowHalf(index)), gather4(base, highHalf(index)));
#endif
}

inline void gatherPairs8(const float* base, Int8 index, Float8& newer, Float8& older) {
    older = gather8(base, index);
    newer = gather8(base, index + Int8{1, 1, 1, 1, 1, 1, 1, 1});
}

// The Hadamard butterflies at distance 1 and 2 inside one vector, in the order and with the rounding
// of the scalar butterfly: a + b and a - b, where a - b is computed as a + (-b), which is the same value.
inline Float4 butterflyPairs(Float4 v) {
    const Float4 a = __builtin_shufflevector(v, v, 0, 0, 2, 2);
    const Float4 b = __builtin_shufflevector(v, v, 1, 1, 3, 3);
    return a + b * Float4{1.0f, -1.0f, 1.0f, -1.0f};
}

inline Float4 butterflyHalves(Float4 v) {
    const Float4 a = __builtin_shufflevector(v, v, 0, 1, 0, 1);
    const Float4 b = __builtin_shufflevector(v, v, 2, 3, 2, 3);
    return a + b * Float4{1.0f, 1.0f, -1.0f, -1.0f};
}

inline void transform16x4(Float4 v[4]);

// The same transform held as two eight-lane vectors (lane l of vector h is value 8h + l): distances 1,
// 2 and 4 inside the vectors, then 8 across them, each output computed as in the four-lane version.
inline void transform16x8(Float8 v[2]) {
    for (int h = 0; h < 2; ++h) {
        Float8 x = v[h];
        x = __builtin_shufflevector(x, x, 0, 0, 2, 2, 4, 4, 6, 6) +
            __builtin_shufflevector(x, x, 1, 1, 3, 3, 5, 5, 7, 7) * Float8{1, -1, 1, -1, 1, -1, 1, -1};
        x = __builtin_shufflevector(x, x, 0, 1, 0, 1, 4, 5, 4, 5) +
            __builtin_shufflevector(x, x, 2, 3, 2, 3, 6, 7, 6, 7) * Float8{1, 1, -1, -1, 1, 1, -1, -1};
        x = __builtin_shufflevector(x, x, 0, 1, 2, 3, 0, 1, 2, 3) +
            __builtin_shufflevector(x, x, 4, 5, 6, 7, 4, 5, 6, 7) * Float8{1, 1, 1, 1, -1, -1, -1, -1};
        v[h] = x;
    }
    const Float8 a = v[0] + v[1], b = v[0] - v[1];
    v[0] = a;
    v[1] = b;
}

// Transposes an 8 x 8 block held in eight vectors: lane j of row i becomes lane i of row j.
inline void transpose8(Float8 r[8]) {
    Float8 t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * i + 1] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 2; ++i) {
        const Float8* p = t + 4 * i;  // rows 4i .. 4i + 3 as pairs
        u[4 * i + 0] = __builtin_shufflevector(p[0], p[2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * i + 1] = __builtin_shufflevector(p[0], p[2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * i + 2] = __builtin_shufflevector(p[1], p[3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * i + 3] = __builtin_shufflevector(p[1], p[3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = __builtin_shufflevector(u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
        r[4 + j] = __builtin_shufflevector(u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Transposes a 4 x 4 block held in four vectors: lane j of row i becomes lane i of row j.
inline void transpose4(Float4& r0, Float4& r1, Float4& r2, Float4& r3) {
    const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Float4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

}  // namespace veltrane
