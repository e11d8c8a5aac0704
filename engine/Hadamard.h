// The unnormalised 16-point Walsh-Hadamard transform in place, natural (Sylvester) order, by the
// radix-2 butterfly with distances 1, 2, 4 and 8: on sixteen floats, and on sixteen vectors whose lanes
// are separate samples, with the same butterflies.
#pragma once

namespace veltrane {

inline void transform16(float* v) {
    for (int distance = 1; distance < 16; distance <<= 1) {
        for (int start = 0; start < 16; start += distance << 1) {
            for (int i = start; i < start + distance; ++i) {
                const float a = v[i];
                const float b = v[i + distance];
                v[i] = a + b;
                v[i + distance] = a - b;
            }
        }
    }
}

// The Hadamard butterflies of one distance among the vectors from x[first] to x[first + 2 * Distance - 1]
// and onward in blocks, each lane a separate sample.
template <int Distance, int Count, typename Vector>
__attribute__((always_inline)) inline void butterflies(Vector* x) {
#pragma GCC unroll 16
    for (int first = 0; first < Count; first += 2 * Distance) {
#pragma GCC unroll 8
        for (int i = first; i < first + Distance; ++i) {
            const Vector a = x[i];
            const Vector b = x[i + Distance];
            x[i] = a + b;
            x[i + Distance] = a - b;
        }
    }
}

// The 16-point transform of one sample per lane: every output is computed with the butterflies of the
// scalar transform, stage by stage. Each half of eight channels takes its first three stages before the
// other half starts, which the butterflies allow (they never cross the halves before the last stage)
// and which keeps the values in flight within the vector registers.
template <typename Vector>
__attribute__((always_inline)) inline void transform16Samples(Vector x[16]) {
    for (int half = 0; half < 16; half += 8) {
        butterflies<1, 8>(x + half);
        butterflies<2, 8>(x + half);
        butterflies<4, 8>(x + half);
    }
    butterflies<8, 16>(x);
}

}  // namespace veltrane
