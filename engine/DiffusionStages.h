// Diffusion stages: sixteen parallel delays, a 16-point Hadamard transform and a +-0.25 sign per
// channel. The input diffuser runs four of them outside the loop; the two loop stages run inside it.
#pragma once

#include <cstdint>

#include "engine/DelayBank.h"
#include "engine/Xorshift.h"

namespace veltrane {

constexpr int kDiffuserStages = 4;
constexpr float kDiffuserShares[kDiffuserStages] = {0.42f, 0.28f, 0.18f, 0.12f};
constexpr float kDiffuserGlidePerSample = 0.005f;

// The factors (0.1 .. 1.0, one per sixteenth, shuffled) and +-0.25 signs of one stage's channels.
void makeChannelPattern(Xorshift32& rng, float factor[16], float sign[16]);

struct InputDiffuser {
    double sampleRate = 48000.0;
    DelayBank16 stages[kDiffuserStages];
    uint32_t intDelay[kDiffuserStages][16] = {};  // delays in use while not gliding (truncated current)
    float factor[kDiffuserStages][16] = {};       // each channel's share of its stage length
    float sign[kDiffuserStages][16] = {};         // +-0.25 after the transform
    float target[kDiffuserStages][16] = {};       // wanted delay, samples
    float current[kDiffuserStages][16] = {};      // delay in use while gliding
    float maxDelay[kDiffuserStages] = {};         // ring length - 4
    uint8_t gliding = 0;

    // [host thread, audio idle] Allocates the four rings and draws the channel patterns.
    void build(double rate, uint32_t seed, double capacityMs, RingArena* arena = nullptr);
    // [audio thread] New targets for a diffuser length in ms; the delays glide to them.
    void setLength(double lengthMs);
    // [audio thread] Clears the memory and makes the targets current at once. With clearNow false
    // the rings are cleared lazily (DelayBank::clearLater): the engine keeps them clear as it reads.
    void snap(bool clearNow = true);
    // [audio thread] Makes the targets current at once without clearing the memory.
    void settle();
    // [audio thread] One glide step of all 64 delays.
    void glide();
    // [audio thread] Processes count (1..32) samples of feed[16][32] in place.
    void diffuseBlock(float feed[16][32], int count);
    // [audio thread] The same while gliding (gliding == 1), stage by stage over the call and vectorised,
    // with every value of diffuseBlock.
    void diffuseGliding(float feed[16][32], int count);
};

struct LoopStage {
    double sampleRate = 48000.0;
    DelayBank16 ring;
    uint32_t intDelay[16] = {};
    float factor[16] = {};
    float sign[16] = {};
    float target[16] = {};
    float current[16] = {};
    float maxDelay = 0.0f;
    float decayGain[16] = {};    // exp(g * target), applied before the transform
    float foldedSigns[16] = {};  // the preceding stage's signs, folded into this one
    float foldedGains[16] = {};  // decayGain * foldedSigns
    uint8_t gliding = 0;
    uint8_t decayOn = 0;
    uint8_t folded = 0;

    // [host thread, audio idle] Allocates the ring and draws the channel pattern.
    void build(double rate, uint32_t seed, double capacityMs, RingArena* arena = nullptr);
    // [audio thread] Delays for a stage scale in ms (algorithm change); the ring is not cleared.
    void setDelays(double stageMs);
    // [audio thread] Clears the ring; current delays = targets. clearNow false: see InputDiffuser::snap.
    void snap(bool clearNow = true);
    // [audio thread] foldedGains from decayGain and foldedSigns.
    void refreshGains();
    // [audio thread] decayGain[j] = exp(g * target[j]) (g < 0, log gain per sample).
    void setDecay(double g);
    // [audio thread] One sample of 16 channels in place.
    void diffuseSample(float x[16]);
};

}  // namespace veltrane
