// Set-up of the diffusion stages: ring sizes, the fixed random channel patterns, and the delays that
// follow the diffuser length (input diffuser) or the algorithm's stage scale (loop stages).
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/DiffusionStages.h"

namespace veltrane {

namespace {

// Each input diffuser stage takes a fixed share of the diffuser length; the shares sum to 1.
constexpr double kStageShare[kDiffuserStages] = {0.42, 0.28, 0.18, 0.12};
// A loop stage is sized like the longest input diffuser stage.
constexpr double kLoopStageShare = 0.42;

uint32_t ringLengthFor(double rate, double milliseconds) {
    return nextPowerOfTwo(static_cast<uint64_t>(std::ceil(rate * (milliseconds * 0.001))) + 8);
}

// A channel's delay in samples: its factor of a stage length (given as rate x ms), kept inside the ring.
float channelDelay(double rateTimesMs, float factor, float maxDelay) {
    const long samples = std::max(std::lround(rateTimesMs * factor * 0.001), 0L);
    return std::min(static_cast<float>(samples), maxDelay);
}

}  // namespace

void makeChannelPattern(Xorshift32& rng, float factor[16], float sign[16]) {
    // One factor in the middle 70 % of each sixteenth of 0.1 .. 1.0, then shuffled.
    for (int j = 0; j < 16; ++j) {
        const double r = rng.unitDraw();
        factor[j] = static_cast<float>(0.1 + 0.9 * (j + 0.15 + 0.7 * r) / 16.0);
    }
    for (uint32_t n = 16; n >= 2; --n) {
        const uint32_t k = rng.next() % n;
        std::swap(factor[n - 1], factor[k]);
    }
    for (int j = 0; j < 16; ++j) sign[j] = 0.25f * rng.signDraw();
    // Fixed ends, so that no pattern can come out with all signs equal.
    sign[0] = 0.25f;
    sign[15] = -0.25f;
}

void InputDiffuser::build(double rate, uint32_t seed, double capacityMs, RingArena* arena) {
    sampleRate = rate;
    Xorshift32 rng(seed);
    for (int s = 0; s < kDiffuserStages; ++s) {
        stages[s].allocate(ringLengthFor(rate, capacityMs * kStageShare[s]), arena);
        maxDelay[s] = static_cast<float>(stages[s].length - 4);
        makeChannelPattern(rng, factor[s], sign[s]);
    }
    setLength(0.0);
    snap();
}

void InputDiffuser::setLength(double lengthMs) {
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int j = 0; j < 16; ++j) {
            target[s][j] = channelDelay(sampleRate * lengthMs * kStageShare[s], factor[s][j], maxDelay[s]);
        }
    }
    gliding = 1;
}

void InputDiffuser::snap(bool clearNow) {
    for (DelayBank16& stage : stages) {
        if (clearNow)
            stage.clear();
        else
            stage.clearLater();
    }
    settle();
}

void InputDiffuser::settle() {
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int j = 0; j < 16; ++j) {
            current[s][j] = target[s][j];
            intDelay[s][j] = static_cast<uint32_t>(current[s][j]);
        }
    }
    gliding = 0;
}

void LoopStage::build(double rate, uint32_t seed, double capacityMs, RingArena* arena) {
    sampleRate = rate;
    folded = 0;
    for (float& s : foldedSigns) s = 0.0f;
    ring.allocate(ringLengthFor(rate, capacityMs * kLoopStageShare), arena);
    maxDelay = static_cast<float>(ring.length - 4);
    Xorshift32 rng(seed);
    makeChannelPattern(rng, factor, sign);
    for (float& t : target) t = 0.0f;
    gliding = 1;
    snap();
}

void LoopStage::setDelays(double stageMs) {
    for (int j = 0; j < 16; ++j) {
        target[j] = channelDelay(sampleRate * stageMs, factor[j], maxDelay);
        current[j] = target[j];
        intDelay[j] = static_cast<uint32_t>(current[j]);
    }
    gliding = 0;
}

void LoopStage::snap(bool clearNow) {
    if (clearNow)
        ring.clear();
    else
        ring.clearLater();
    gliding = 0;
    for (int j = 0; j < 16; ++j) {
        current[j] = target[j];
        intDelay[j] = static_cast<uint32_t>(current[j]);
    }
}

void LoopStage::refreshGains() {
    for (int j = 0; j < 16; ++j) foldedGains[j] = (decayOn ? decayGain[j] : 1.0f) * foldedSigns[j];
}

void LoopStage::setDecay(double g) {
    for (int j = 0; j < 16; ++j) decayGain[j] = static_cast<float>(std::exp(g * target[j]));
    decayOn = 1;
    refreshGains();
}

}  // namespace veltrane
