// Running the diffusion stages: the four-stage input diffuser over a block, gliding its delays sample
// by sample while they move, and a single loop stage over one sample inside the feedback loop.
#include <cstdint>

#include "engine/DiffusionStages.h"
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
