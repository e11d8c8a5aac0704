// Four and eight floats in vector registers: AVX on x86_64, NEON on aarch64 and 32-bit ARM. Every
// operation works lane by lane with the rounding of the scalar operation it replaces (the fused ones,
// fma and fms, round once, as std::fma does), so a vectorised loop gives the same bits as the scalar
// loop on every target, under the flush-to-zero mode in which the audio frame runs.
//
// What the kernel may use on every target:
//   Float4, Float8 (floats), Int4, Int8 (32-bit integers and lane masks, all bits set where true);
//   + - * / and comparisons lane by lane; select(mask, a, b) for lanes of a where the mask is set;
//   load/store/splat, fma (a * b + c) and fms (c - a * b), magnitude8, bitsOf8, gathers, toFloat8/truncToInt8,
//   lowHalf/highHalf/joinHalves, anyLaneSet/laneBits, the Hadamard transforms and the transposes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include "engine/Float4Neon.h"
#else
#include "engine/Float4Generic.h"
#endif

namespace veltrane {

// The unnormalised 16-point Walsh-Hadamard transform of sixteen values held as four vectors (lane l of
// vector g is value 4g + l): distances 1 and 2 inside the vectors, then 4 and 8 across them, the same
// stages in the same order as the scalar transform.
inline void transform16x4(Float4 v[4]) {
    for (int g = 0; g < 4; ++g) v[g] = butterflyHalves(butterflyPairs(v[g]));
    Float4 a = v[0] + v[1], b = v[0] - v[1], c = v[2] + v[3], d = v[2] - v[3];
    v[0] = a + c;
    v[1] = b + d;
    v[2] = a - c;
    v[3] = b - d;
}

}  // namespace veltrane
