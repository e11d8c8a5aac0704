// Running the diffusion stages: the four-stage input diffuser over a block, gliding its delays sample
// by sample while they move (plainly, or stage by stage over the call in vectors with the same values),
// and a single loop stage over one sample inside the feedback loop.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/DiffusionStages.h"
#include "engine/Float4.h"
#include "engine/Hadamard.h"
#include "engine/Lanes.h"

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

    // Stage by stage over the call: the glide of a stage's delays depends on nothing but its own
    // delays, and its ring on nothing but its input, so every value is the one the sample-by-sample
    // order computes. Per channel, lanes are samples.
    using L = KernelLanes;
    constexpr int W = L::kWidth;
    const int padded = (count + W - 1) / W * W;  // lanes past count compute values nobody reads
    alignas(32) float work[16][32];
    alignas(32) float delays[16][32];
    alignas(32) static const float laneIndex[8] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    std::memcpy(work, feed, sizeof work);
    for (int s = 0; s < kDiffuserStages; ++s) {
        DelayBank16& ring = stages[s];
        const uint32_t w = ring.writePos;
        // The delays of every sample, stepped four samples at a time and turned channel-major.
        if (reading > 0) {
            Float4 delay[4], aim[4];
            for (int g = 0; g < 4; ++g) {
                delay[g] = load4(current[s] + 4 * g);
                aim[g] = load4(target[s] + 4 * g);
            }
            for (int k = 0; k < padded; k += 4) {
                Float4 rows[4][4];
                for (int j = 0; j < 4; ++j) {
                    for (int g = 0; g < 4; ++g) {
                        glideStep(delay[g], aim[g]);
                        rows[g][j] = delay[g];
                    }
                }
                for (int g = 0; g < 4; ++g) {
                    transpose4(rows[g][0], rows[g][1], rows[g][2], rows[g][3]);
                    for (int l = 0; l < 4; ++l) store4(delays[4 * g + l] + k, rows[g][l]);
                }
            }
        }
        for (int c = 0; c < 16; ++c) {
            float* r = ring.channel(c);
            float* x = work[c];
            const float* d = delays[c];
            const uint32_t whole = intDelay[s][c];
            // The whole delays this call reads at.
            uint32_t nearest = reading < count ? whole : UINT32_MAX, farthest = reading < count ? whole : 0;
            for (int k = 0; k < reading; ++k) {
                const uint32_t i = static_cast<uint32_t>(d[k]);
                nearest = std::min(nearest, i);
                farthest = std::max(farthest, i);
            }
            // Written whole and then read, when no read reaches a position this call writes later
            // and the positions read (delays nearest .. farthest + 1) form one run without a wrap.
            const uint32_t reach = farthest + 1u;
            const uint32_t oldest = (w - reach) & ring.mask;
            const bool runs = farthest - nearest <= 2u && reach <= ring.length - static_cast<uint32_t>(count) &&
                              w + static_cast<uint32_t>(count) <= ring.length &&
                              oldest + (reach - nearest) + static_cast<uint32_t>(count) <= ring.length;
            if (!runs) {
                for (int k = 0; k < count; ++k) {
                    const uint32_t at = w + static_cast<uint32_t>(k);
                    r[at & ring.mask] = x[k];
                    if (k < reading) {
                        const uint32_t i = static_cast<uint32_t>(d[k]);
                        const float f = d[k] - static_cast<float>(i);
                        const float a = r[(at - i) & ring.mask];
                        const float b = r[(at - i - 1u) & ring.mask];
                        x[k] = a + (b - a) * f;
                    } else {
                        x[k] = r[(at - whole) & ring.mask];
                    }
                }
                continue;
            }
            for (int k = 0; k < count; ++k) r[w + static_cast<uint32_t>(k)] = x[k];
            // Sample k at delay j reads from[j] + k.
            const float* from = r + oldest + reach;
            for (int k = 0; k < padded; k += W) {
                L::F y = L::splat(0.0f);
                if (k < reading) {
                    const L::F delay = L::load(d + k);
                    const L::F i = L::toFloat(L::truncToInt(delay));
                    const L::F f = delay - i;
                    L::F a = L::load(from - nearest + k), b = L::load(from - nearest - 1 + k);
                    for (uint32_t j = nearest + 1u; j <= farthest; ++j) {
                        const auto at = i == L::splat(static_cast<float>(j));
                        a = select(at, L::load(from - j + k), a);
                        b = select(at, L::load(from - j - 1 + k), b);
                    }
                    y = a + (b - a) * f;
                }
                // Only once the glide has ended in this call is `whole` a delay inside the run: while
                // it still glides, `whole` is the delay before the glide and may lie outside it.
                if (reading < count && k + W > reading) {
                    const L::F read = L::load(from - whole + k);
                    y = select(L::load(laneIndex) >= L::splat(static_cast<float>(reading - k)), read, y);
                }
                L::store(x + k, y);
            }
        }
        ring.writePos = (w + static_cast<uint32_t>(count)) & ring.mask;
        for (int k = 0; k < padded; k += W) {
            L::F v[16];
            for (int c = 0; c < 16; ++c) v[c] = L::load(work[c] + k);
            transform16Samples(v);
            for (int c = 0; c < 16; ++c) L::store(work[c] + k, v[c] * L::splat(sign[s][c]));
        }
    }
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < count; ++k) feed[c][k] = work[c][k];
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
