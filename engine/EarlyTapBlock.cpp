// Rendering the early reflections from the pre-delayed input: direct first-order taps plus darker,
// low-passed later taps, crossfading from the set in use to a new set over a fixed number of samples.
#include <cstdint>

#include "engine/EarlyReflections.h"

namespace veltrane {

void addTapSamples(const StereoRing& ring, int channel, uint32_t w, const float* before, uint32_t delay, float g,
                   int count, float* sum) {
    const float* input = ring.channel(channel);
    const uint32_t start = w - delay;
    if (delay <= ring.length - static_cast<uint32_t>(count)) {
        for (int k = 0; k < count; ++k) sum[k] += g * input[(start + static_cast<uint32_t>(k)) & ring.mask];
        return;
    }
    for (int k = 0; k < count; ++k) {
        const uint32_t offset = (start + static_cast<uint32_t>(k) - w) & ring.mask;
        const bool notYetWritten = offset < static_cast<uint32_t>(count) && offset > static_cast<uint32_t>(k);
        const float x = notYetWritten ? before[offset] : input[(start + static_cast<uint32_t>(k)) & ring.mask];
        sum[k] += g * x;
    }
}

namespace {

// What the ring held at w .. w + count - 1 before this call's input overwrote it.
struct Overwritten {
    float value[2][32];
};

// The tap sums of one set over count samples; the ring already holds this call's input from w on.
void sumTaps(const StereoRing& ring, uint32_t w, const Overwritten& before, const EarlyTapSet& set, int count,
             EarlyTapSums& out) {
    for (int o = 0; o < 2; ++o) {
        float* direct = out.direct[o];
        float* filtered = out.filtered[o];
        for (int k = 0; k < count; ++k) direct[k] = filtered[k] = 0.0f;
        for (int i = 0; i < 2; ++i) {
            const int32_t n = set.firstOrder[o][i];
            for (int t = 0; t < kEarlyTaps; ++t) {
                const float g = set.gain[o][i][t];
                const bool first = t < n;
                if (!first && g == 0.0f) continue;
                addTapSamples(ring, i, w, before.value[i], static_cast<uint32_t>(set.delay[o][i][t]), g, count,
                              first ? direct : filtered);
            }
        }
    }
}

}  // namespace

void EarlyReflections::renderEarly(const float* preL, const float* preR, int count, float* earlyL, float* earlyR) {
    const uint32_t w = ring.writePos;
    float* left = ring.channel(0);
    float* right = ring.channel(1);
    Overwritten before{};  // only entries below count are read; zeroed to keep the compiler sure of it
    for (int k = 0; k < count; ++k) {
        before.value[0][k] = left[(w + static_cast<uint32_t>(k)) & ring.mask];
        before.value[1][k] = right[(w + static_cast<uint32_t>(k)) & ring.mask];
    }
    for (int k = 0; k < count; ++k) {
        left[(w + static_cast<uint32_t>(k)) & ring.mask] = preL[k];
        right[(w + static_cast<uint32_t>(k)) & ring.mask] = preR[k];
    }

    const bool fading = fadePos >= 0;
    EarlyTapSums current;
    EarlyTapSums next;
    sumTaps(ring, w, before, tapSets[activeSet], count, current);
    if (fading) sumTaps(ring, w, before, tapSets[1 - activeSet], count, next);

    ring.writePos = (w + static_cast<uint32_t>(count)) & ring.mask;

    mixTapSums(current, next, count, earlyL, earlyR);
}

void EarlyReflections::mixTapSums(const EarlyTapSums& current, const EarlyTapSums& next, int count, float* earlyL,
                                  float* earlyR) {
    const bool fading = fadePos >= 0;
    bool ended = false;
    // Held in locals for the call: the outputs could otherwise alias the filter states.
    float low0 = lowpassState[0], low1 = lowpassState[1];
    const float coef = lowpassCoef;
    if (!fading) {
        // The common case, the same steps without the crossfade's tests.
        for (int k = 0; k < count; ++k) {
            low0 += (current.filtered[0][k] - low0) * coef;
            low1 += (current.filtered[1][k] - low1) * coef;
            earlyL[k] = current.direct[0][k] + low0;
            earlyR[k] = current.direct[1][k] + low1;
        }
        lowpassState[0] = low0;
        lowpassState[1] = low1;
        return;
    }
    for (int k = 0; k < count; ++k) {
        float d0, d1, f0, f1;
        if (fading && !ended) {
            // Shaped f * f * (3 - 2 f): a linear crossfade's corners at both ends are heard as clicks.
            const float f = static_cast<float>(fadePos) / static_cast<float>(kEarlyFadeLength);
            const float v = f * f * (3.0f - 2.0f * f);
            const float u = 1.0f - v;
            d0 = v * next.direct[0][k] + u * current.direct[0][k];
            d1 = v * next.direct[1][k] + u * current.direct[1][k];
            f0 = v * next.filtered[0][k] + u * current.filtered[0][k];
            f1 = v * next.filtered[1][k] + u * current.filtered[1][k];
            fadePos += 1;
            if (fadePos >= kEarlyFadeLength) ended = true;
        } else if (ended) {
            d0 = next.direct[0][k];
            d1 = next.direct[1][k];
            f0 = next.filtered[0][k];
            f1 = next.filtered[1][k];
        } else {
            d0 = current.direct[0][k];
            d1 = current.direct[1][k];
            f0 = current.filtered[0][k];
            f1 = current.filtered[1][k];
        }
        low0 += (f0 - low0) * coef;
        low1 += (f1 - low1) * coef;
        earlyL[k] = d0 + low0;
        earlyR[k] = d1 + low1;
    }
    lowpassState[0] = low0;
    lowpassState[1] = low1;

    if (ended) {
        activeSet = 1 - activeSet;
        fadePos = -1;
    }
}

}  // namespace veltrane
