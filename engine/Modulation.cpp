// The random source of the line modulation: a Catmull-Rom spline through random points per line,
// sampled once per control cycle; the kernel follows it linearly in between.
#include <algorithm>
#include <cmath>

#include "engine/Float4.h"
#include "engine/ModulationBank.h"

namespace veltrane {

namespace {

constexpr float kSplineLimit = 1.2f;

}  // namespace

void ModulationBank::updateModulation(float rate, float depth) {
    const float cycles = static_cast<float>(interval);
    const float inc = rate * cycles / static_cast<float>(sampleRate);
    // Phases and new random points, line by line: the draws share one generator.
    for (int c = 0; c < 16; ++c) {
        if (lineModulated[c] != 1) continue;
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
    }
    // The splines of eight lines at a time: Catmull-Rom through p1 (t = 0) and p2 (t = 1), its Horner
    // steps fused, limited to +-kSplineLimit. Unmodulated lines glide back to rest.
    for (int g = 0; g < 2; ++g) {
        alignas(32) float points[4][8];
        alignas(32) float modulated[8];
        for (int l = 0; l < 8; ++l) {
            for (int i = 0; i < 4; ++i) points[i][l] = history[8 * g + l][i];
            modulated[l] = lineModulated[8 * g + l] == 1 ? 1.0f : 0.0f;
        }
        const Float8 p0 = load8(points[0]), p1 = load8(points[1]), p2 = load8(points[2]), p3 = load8(points[3]);
        const Float8 t = load8(phase + 8 * g);
        const Float8 c1 = (p2 - p0) * splat8(0.5f);
        const Float8 c2 = p0 - splat8(2.5f) * p1 + splat8(2.0f) * p2 - splat8(0.5f) * p3;
        const Float8 c3 = (p3 - p0) * splat8(0.5f) + (p1 - p2) * splat8(1.5f);
        Float8 v = fma8(t, fma8(t, fma8(t, c3, c2), c1), p1);
        v = select(v < splat8(-kSplineLimit), splat8(-kSplineLimit), select(splat8(kSplineLimit) < v, splat8(kSplineLimit), v));
        const Float8 offset = load8(modOffset + 8 * g);
        const Float8 glide = fma8(v, splat8(depth), -offset) / splat8(cycles);
        const Float8 rest = -offset / splat8(cycles);
        store8(modIncrement + 8 * g, select(load8(modulated) == splat8(1.0f), glide, rest));
    }
}

}  // namespace veltrane
