// The power switch's dry history and its 10 ms crossfade.
#include "reverb/DryBypass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltrane {

namespace {

// A block longer than the ring is handled in pieces by the caller, so the ring need not grow past this.
constexpr int64_t kLargestRing = int64_t{1} << 24;

}  // namespace

void DryBypass::prepare(double rate, int32_t maxBlockSize) {
    const int64_t atLeast = std::max<int64_t>(maxBlockSize, 8192);
    int64_t length = 1;
    while (length <= atLeast && length < kLargestRing) length <<= 1;
    size = static_cast<int32_t>(length);
    mask = size - 1;
    for (auto& ring : dryRing) ring.assign(static_cast<size_t>(size), 0.0f);
    lag = 0;
    writePos = 0;
    blockStart = 0;
    rampLength = static_cast<int32_t>(std::max(std::lround(rate * 0.01), 1L));
    rampStep = 1.0f / static_cast<float>(rampLength);
    settle(level > 0.5f);
}

void DryBypass::settle(bool on) {
    rampPos = on ? rampLength : 0;
    level = on ? 1.0f : 0.0f;
}

void DryBypass::record(const float* inL, const float* inR, int32_t n) {
    if (size == 0) return;
    blockStart = writePos;
    const float* inputs[2] = {inL, inR};
    if (n > size) {
        // Only the newest ring-length of the run survives; write it all the same way the ring would.
        for (int c = 0; c < 2; ++c) {
            float* ring = dryRing[c].data();
            const float* in = inputs[c];
            for (int32_t i = 0; i < n; ++i) ring[(writePos + i) & mask] = in != nullptr ? in[i] : 0.0f;
        }
        writePos = (writePos + n) & mask;
        return;
    }
    // A run no longer than the ring wraps at most once.
    const int32_t first = std::min(n, size - writePos);
    for (int c = 0; c < 2; ++c) {
        float* ring = dryRing[c].data();
        const float* in = inputs[c];
        if (in == nullptr) {
            std::fill(ring + writePos, ring + writePos + first, 0.0f);
            std::fill(ring, ring + (n - first), 0.0f);
        } else {
            std::copy(in, in + first, ring + writePos);
            std::copy(in + first, in + n, ring);
        }
    }
    writePos = (writePos + n) & mask;
}

void DryBypass::apply(float** outputs, int32_t numOutputs, int32_t n, bool on) {
    if (outputs == nullptr || size == 0) return;
    const int32_t goal = on ? rampLength : 0;
    if (on && rampPos == goal) return;
    const int32_t step = goal > rampPos ? 1 : -1;
    const int32_t channels = std::min(numOutputs, 2);
    for (int32_t c = 0; c < channels; ++c) {
        float* out = outputs[c];
        if (out == nullptr) continue;
        const float* ring = dryRing[c].data();
        const int32_t start = blockStart - lag;
        int32_t pos = rampPos;
        int32_t i = 0;
        for (; i < n && pos != goal; ++i) {
            pos += step;
            const float f = pos == rampLength ? 1.0f : static_cast<float>(pos) * rampStep;
            const float w = f * f * (3.0f - 2.0f * f);
            const float d = ring[(start + i) & mask];
            out[i] = d + (out[i] - d) * w;
        }
        // Past the end of the ramp: the reverb's output stays, the dry input replaces it.
        if (goal == 0)
            for (; i < n; ++i) out[i] = ring[(start + i) & mask];
    }
    rampPos = static_cast<int32_t>(std::clamp<int64_t>(int64_t{rampPos} + int64_t{step} * n, 0, rampLength));
    level = rampPos == rampLength ? 1.0f : static_cast<float>(rampPos) * rampStep;
}

void DryBypass::clear() {
    // A block reads its own input and the `lag` samples before it; only those can be read before
    // they are written again, so only they are zeroed (the rest of the ring reads as cleared anyway).
    const int32_t behind = std::clamp(lag, 0, size);
    for (auto& ring : dryRing)
        if (!ring.empty() && behind > 0)
            std::memset(ring.data() + (size - behind), 0, static_cast<size_t>(behind) * sizeof(float));
    writePos = 0;
    blockStart = 0;
}

}  // namespace veltrane
