// The random source of the line modulation: a Catmull-Rom spline through random points per line,
// sampled once per control cycle; the kernel follows it linearly in between.
#include <algorithm>
#include <cmath>

#include "engine/ModulationBank.h"

namespace veltrane {

namespace {

constexpr float kSplineLimit = 1.2f;

// Catmull-Rom through p1 (t = 0) and p2 (t = 1), Horner steps fused.
float catmullRom(const float p[4], float t) {
    const float c1 = (p[2] - p[0]) * 0.5f;
    const float c2 = p[0] - 2.5f * p[1] + 2.0f * p[2] - 0.5f * p[3];
    const float c3 = (p[3] - p[0]) * 0.5f + (p[1] - p[2]) * 1.5f;
    return std::fma(t, std::fma(t, std::fma(t, c3, c2), c1), p[1]);
}

}  // namespace

void ModulationBank::updateModulation(float rate, float depth) {
    const float cycles = static_cast<float>(interval);
    const float inc = rate * cycles / static_cast<float>(sampleRate);
    for (int c = 0; c < 16; ++c) {
        if (lineModulated[c] != 1) {
            modIncrement[c] = -modOffset[c] / cycles;
            continue;
        }
        phase[c] = std::fma(inc, rateScale[c], phase[c]);
        while (phase[c] >= 1.0f) {
            phase[c] -= 1.0f;
            uint32_t x = rngState;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            rngState = x;
            const float r = static_cast<float>(2.0 * (static_cast<double>(x >> 8) / 16777216.0) - 1.0);
            float* h = history[c];
            h[0] = h[1];
            h[1] = h[2];
            h[2] = h[3];
            h[3] = r;
        }
        const float v = std::clamp(catmullRom(history[c], phase[c]), -kSplineLimit, kSplineLimit);
        modIncrement[c] = std::fma(v, depth, -modOffset[c]) / cycles;
    }
}

}  // namespace veltrane
