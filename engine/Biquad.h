// A biquad section in transposed direct form II (a0 normalised to 1).
#pragma once

namespace veltrane {

struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    float step(float x) {
        const float y = b0 * x + z1;
        z1 = z2 + (b1 * x - a1 * y);
        z2 = b2 * x - a2 * y;
        return y;
    }
    // Another filter's coefficients; this filter's state stays.
    void takeCoefficients(const Biquad& from) {
        b0 = from.b0;
        b1 = from.b1;
        b2 = from.b2;
        a1 = from.a1;
        a2 = from.a2;
    }
    void setPassThrough() {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
};

}  // namespace veltrane
