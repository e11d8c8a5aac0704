// A one-pole glide towards a target, stepped once per sample, that lands exactly on the target.
#pragma once

#include <cmath>

namespace veltrane {

struct Smoother {
    float coef = 1.0f;
    float current = 0.0f;
    float target = 0.0f;

    void step() {
        if (current == target) return;
        const float n = std::fma(target - current, coef, current);
        if (n == current) {
            current = target;
            return;
        }
        const float magnitude = std::fabs(target);
        const float tol = magnitude > 1.0f ? magnitude * 1e-6f : 1e-6f;
        current = std::fabs(target - n) <= tol ? target : n;
    }
    void snap() { current = target; }
    bool settled() const { return current == target; }
};

// 1 - exp(-1 / (rate * seconds)): the per-sample coefficient of a one-pole with that time constant.
inline float smoothingCoefficient(double sampleRate, double seconds) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * seconds)));
}

}  // namespace veltrane
