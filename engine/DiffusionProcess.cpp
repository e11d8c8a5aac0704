// Running the diffusion stages: the four-stage input diffuser over a block, gliding its delays sample
// by sample while they move, and a single loop stage over one sample inside the feedback loop.
#include <cstdint>

#include "engine/DiffusionStages.h"
#include "engine/Float4.h"
#include "engine/Hadamard.h"

namespace veltrane {

namespace {

// Channel c of a ring at a fractional delay, as seen from the position just written.
float interpolatedRead(const DelayBank16& ring, int c, float d) {
    const uint32_t whole = static_cast<uint32_t>(d);
    const float f = d - static_cast<float>(whole);
    const float* r = ring.channel(c);
    const uint32_t at = ring.writePos - whole;
    const float a = r[at & ring.mask];
    const float b = r[(at - 1u) & ring.mask];
    return a + (b - a) * f;
}

// One glide step of four delays, with the comparisons and the rounding of glide(): a delay that has
// arrived (difference 0) stays as it is, one within a step lands on its target. The lanes that moved by
// a step are set in the result.
inline Int4 glideStep(Float4& current, Float4 target) {
    const Float4 d = target - current;
    const Int4 up = d > splat4(kDiffuserGlidePerSample);
    const Int4 down = d < splat4(-kDiffuserGlidePerSample);
    Float4 next = select(d == splat4(0.0f), current, target);
    next = select(down, current - splat4(kDiffuserGlidePerSample), next);
    current = select(up, current + splat4(kDiffuserGlidePerSample), next);
    return up | down;
}

}  // namespace

void InputDiffuser::glide() {
    bool moving = false;
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int c = 0; c < 16; ++c) {
            const float d = target[s][c] - current[s][c];
            if (d == 0.0f) continue;
            if (d > kDiffuserGlidePerSample) {
                current[s][c] += kDiffuserGlidePerSample;
                moving = true;
            } else if (d < -kDiffuserGlidePerSample) {
                current[s][c] -= kDiffuserGlidePerSample;
                moving = true;
            } else {
                current[s][c] = target[s][c];
            }
        }
    }
    gliding = moving ? 1 : 0;
    if (!moving) {
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) intDelay[s][c] = static_cast<uint32_t>(current[s][c]);
        }
    }
}

void InputDiffuser::diffuseBlock(float feed[16][32], int count) {
    if (gliding == 1) {
        // Sample by sample: every sample of the glide reads at its own fractional delays.
        for (int k = 0; k < count; ++k) {
            if (gliding == 1) glide();
            float v[16];
            for (int c = 0; c < 16; ++c) v[c] = feed[c][k];
            for (int s = 0; s < kDiffuserStages; ++s) {
                DelayBank16& ring = stages[s];
                for (int c = 0; c < 16; ++c) ring.channel(c)[ring.writePos] = v[c];
                for (int c = 0; c < 16; ++c) {
                    v[c] = gliding == 1 ? interpolatedRead(ring, c, current[s][c]) : ring.read(c, intDelay[s][c]);
                }
                ring.writePos = (ring.writePos + 1u) & ring.mask;
                transform16(v);
                for (int c = 0; c < 16; ++c) v[c] *= sign[s][c];
            }
            for (int c = 0; c < 16; ++c) feed[c][k] = v[c];
        }
        return;
    }

    // Stage by stage over the whole block. Each channel writes and reads in sample order, so a delay
    // longer than length - count still reads the older sample rather than one of this block's writes.
    for (int s = 0; s < kDiffuserStages; ++s) {
        DelayBank16& ring = stages[s];
        const uint32_t w = ring.writePos;
        for (int c = 0; c < 16; ++c) {
            float* r = ring.channel(c);
            const uint32_t readStart = w - intDelay[s][c];
            for (int k = 0; k < count; ++k) {
                r[(w + static_cast<uint32_t>(k)) & ring.mask] = feed[c][k];
                feed[c][k] = r[(readStart + static_cast<uint32_t>(k)) & ring.mask];
            }
        }
        ring.writePos = (w + static_cast<uint32_t>(count)) & ring.mask;
        for (int k = 0; k < count; ++k) {
            float v[16];
            for (int c = 0; c < 16; ++c) v[c] = feed[c][k];
            transform16(v);
            for (int c = 0; c < 16; ++c) feed[c][k] = v[c] * sign[s][c];
        }
    }
}

void InputDiffuser::diffuseGliding(float feed[16][32], int count) {
    // Where the glide ends: it steps all 64 delays before each sample until a step moves none of them.
    // Samples before `reading` read at their fractional delays; the step that ends the glide lands the
    // last delays on their targets, and from that sample on every read takes the whole delays.
    Float4 end[kDiffuserStages][4];
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int g = 0; g < 4; ++g) end[s][g] = load4(current[s] + 4 * g);
    }
    int reading = count;
    for (int k = 0; k < count; ++k) {
        Int4 moved = splatInt4(0);
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int g = 0; g < 4; ++g) moved |= glideStep(end[s][g], load4(target[s] + 4 * g));
        }
        if (!anyLaneSet(moved)) {
            reading = k;
            break;
        }
    }
    alignas(16) float ended[kDiffuserStages][16];
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int g = 0; g < 4; ++g) store4(ended[s] + 4 * g, end[s][g]);
    }
    if (reading < count) {
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) intDelay[s][c] = static_cast<uint32_t>(ended[s][c]);
        }
    }

    // Stage by stage over the call, the sixteen channels of a sample as four vectors: the glide of a
    // stage's delays depends on nothing but its own delays, and its ring on nothing but its input, so
    // every value is the one the sample-by-sample order computes. Each sample is written before its
    // own read, so that a delay longer than length - count still reads the older sample.
    alignas(16) float v[32][16];
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < 16; ++c) v[k][c] = feed[c][k];
    }
    for (int s = 0; s < kDiffuserStages; ++s) {
        DelayBank16& ring = stages[s];
        const uint32_t w = ring.writePos;
        const Int4 mask = splatInt4(static_cast<int32_t>(ring.mask));
        const float* base = ring.channel(0);
        Int4 channelStart[4], whole[4];
        Float4 delay[4], aim[4], gain[4];
        for (int g = 0; g < 4; ++g) {
            const int32_t stride = static_cast<int32_t>(ring.stride);
            const int32_t c0 = 4 * g;
            const int32_t starts[4] = {c0 * stride, (c0 + 1) * stride, (c0 + 2) * stride, (c0 + 3) * stride};
            channelStart[g] = loadInt4(starts);
            whole[g] = loadInt4(reinterpret_cast<const int32_t*>(intDelay[s] + 4 * g));
            delay[g] = load4(current[s] + 4 * g);
            aim[g] = load4(target[s] + 4 * g);
            gain[g] = load4(sign[s] + 4 * g);
        }
        for (int k = 0; k < count; ++k) {
            const uint32_t at = (w + static_cast<uint32_t>(k)) & ring.mask;
            for (int c = 0; c < 16; ++c) ring.channel(c)[at] = v[k][c];
            const Int4 position = splatInt4(static_cast<int32_t>(at));
            Float4 x[4];
            if (k < reading) {
                for (int g = 0; g < 4; ++g) {
                    glideStep(delay[g], aim[g]);
                    const Int4 i = truncToInt4(delay[g]);
                    const Float4 f = delay[g] - toFloat4(i);
                    const Int4 newer = position - i;
                    const Float4 a = gather4(base, channelStart[g] + (newer & mask));
                    const Float4 b = gather4(base, channelStart[g] + ((newer - splatInt4(1)) & mask));
                    x[g] = a + (b - a) * f;
                }
            } else {
                for (int g = 0; g < 4; ++g) x[g] = gather4(base, channelStart[g] + ((position - whole[g]) & mask));
            }
            transform16x4(x);
            for (int g = 0; g < 4; ++g) store4(v[k] + 4 * g, x[g] * gain[g]);
        }
        ring.writePos = (w + static_cast<uint32_t>(count)) & ring.mask;
    }
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < 16; ++c) feed[c][k] = v[k][c];
    }
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int c = 0; c < 16; ++c) current[s][c] = ended[s][c];
    }
    gliding = reading < count ? 0 : 1;
}

void LoopStage::diffuseSample(float x[16]) {
    const uint32_t w = ring.writePos;
    for (int c = 0; c < 16; ++c) ring.channel(c)[w] = x[c];
    float v[16];
    for (int c = 0; c < 16; ++c) v[c] = ring.read(c, intDelay[c]);
    ring.writePos = (w + 1u) & ring.mask;
    if (decayOn == 1) {
        for (int c = 0; c < 16; ++c) v[c] *= decayGain[c];
    }
    transform16(v);
    for (int c = 0; c < 16; ++c) x[c] = v[c] * sign[c];
}

}  // namespace veltrane
