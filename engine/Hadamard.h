// The unnormalised 16-point Walsh-Hadamard transform in place, natural (Sylvester) order, by the
// radix-2 butterfly with distances 1, 2, 4 and 8.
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

}  // namespace veltrane
