// The engine object: construction, preparation at a sample rate, taking over an algorithm and a
// settings record, and the clear that snaps every smoothed value to its target.
#include "engine/ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltrane {

namespace {

constexpr uint32_t kDiffuserSeed = 0xD1FF05E1u;
constexpr uint32_t kLoopStageSeedA = 0x5CA77E01u;
constexpr uint32_t kLoopStageSeedB = 0x5CA77E02u;
constexpr uint32_t kModulationSeed = 0x30D51A7Eu;
// Must match the upper clamp on size in clearEngine: line and diffuser capacities are computed
// from it.
constexpr double kLargestSize = 1.5;

// The largest constants of all algorithms: every buffer is sized for them, so switching algorithms
// never reallocates.
struct Extremes {
    double networkDelayMs = 0.0;
    double modDepthMs = 0.0;
    double buildUpMs = 0.0;
    double loopAllpassMaxMs = 0.0;
    double loopStageMs = 0.0;

    // Needs a non-null network16. The line count is clamped to 32 to bound the read of delayMs.
    void include(const AlgorithmDesc& a) {
        const NetworkDesc& network = *a.network16;
        const int lines = std::clamp(network.lineCount, 0, 32);
        for (int i = 0; i < lines; ++i) networkDelayMs = std::max(networkDelayMs, network.delayMs[i]);
        modDepthMs = std::max(modDepthMs, a.modDepthMs);
        buildUpMs = std::max(buildUpMs, a.buildUpMs);
        loopAllpassMaxMs = std::max(loopAllpassMaxMs, a.loopAllpassMaxMs);
        loopStageMs = std::max(loopStageMs, a.loopStageMs);
    }
};

// A power of two lets the kernel wrap positions with a mask. For example 24000 samples become
// 24008 and then 32768.
uint32_t ringLengthAtLeast(double samples) {
    return nextPowerOfTwo(static_cast<uint64_t>(std::ceil(samples)) + 8);
}

// Build-up 0 to 1 maps to a factor of 0.25 to 2.0, so the longest result is buildUpMs * 2.0 * 1.5,
// the capacity prepareEngine reserves.
double diffuserLengthMs(const AlgorithmDesc& a, float buildUp, float size) {
    const double b = std::clamp(buildUp, 0.0f, 1.0f);
    return a.buildUpMs * (b * 1.75 + 0.25) * size;
}

// The algorithm's own scale is reached at diffusion 0.75. With a scale of 0.6, full diffusion
// would give 0.8 and is held at 0.7, which keeps the recursive allpass well below a gain of 1.
double loopAllpassGain(const AlgorithmDesc& a, float diffusion) {
    const double d = std::clamp(diffusion, 0.0f, 1.0f);
    return std::min(a.loopAllpassScale * d / 0.75, 0.7);
}

}  // namespace

// Loads the first algorithm's defaults because prepareEngine applies whatever settings holds; no
// buffer is allocated here.
ReverbEngine::ReverbEngine() : algo(*algorithmTable[0]) {
    config.algorithm = algorithmTable[0];
    currentAlgorithm = algorithmTable[0];
    settings = algorithmTable[0]->defaults;
}

void ReverbEngine::prepareEngine(const EngineConfig& newConfig, double rate) {
    const double sr = rate;
    sampleRate = sr;
    config = newConfig;
    if (config.algorithm == nullptr) config.algorithm = algorithmTable[0];

    Extremes most;
    for (const AlgorithmDesc* a : algorithmTable) most.include(*a);
    most.include(*config.algorithm);
    maxNetworkDelayMs = most.networkDelayMs;

    modHeadroom = static_cast<int32_t>(std::ceil(sr * (most.modDepthMs * 0.00125))) + 4;
    maxLineDelay = static_cast<int32_t>(std::ceil(sr * (maxNetworkDelayMs * 0.001) * kLargestSize)) + 8;

    // The rings are cut anew from fresh chunks, in this order.
    releaseRings();
    RingArena* arena = &ringArena;
    lines.allocate(nextPowerOfTwo(static_cast<uint64_t>(std::max(maxLineDelay + modHeadroom, 1)) + 4), arena);
    preDelayLine.allocate(ringLengthAtLeast(sr * 0.5), arena);  // room for the longest pre-delay, 500 ms

    absorption.makeResponseTables(sr);
    absorption.clearState();

    inputDiffuser.build(sr, kDiffuserSeed, most.buildUpMs * 2.0 * kLargestSize, arena);
    const double loopStageCapacityMs = most.loopStageMs / 0.42 + 1.0;
    loopStage[0].build(sr, kLoopStageSeedA, loopStageCapacityMs, arena);
    loopStage[1].build(sr, kLoopStageSeedB, loopStageCapacityMs, arena);
    // Stage A's output signs are applied by stage B together with its decay gains.
    for (int j = 0; j < 16; ++j) loopStage[1].foldedSigns[j] = loopStage[0].sign[j];
    loopStage[1].folded = 1;
    loopStage[1].refreshGains();

    early.prepare(sr, arena);
    modulation.build(sr, kControlInterval, kModulationSeed);
    // At very low rates sixteen coprime allpass lengths cannot stay inside the longest allpass
    // delay; the ring then grows to hold the longest of them, so that no read wraps onto the write.
    uint64_t allpassRing = static_cast<uint64_t>(std::ceil((most.loopAllpassMaxMs * 0.001) * sr)) + 8;
    auto holdAllpasses = [&](const AlgorithmDesc& a, int32_t lengths[16]) {
        makeAllpassLengths(a, sr, lengths);
        for (int i = 0; i < 16; ++i)
            allpassRing = std::max<uint64_t>(allpassRing, static_cast<uint64_t>(lengths[i]) + 8);
    };
    allpassTableRate = 0.0;
    for (int32_t a = 0; a < kAlgorithmCount; ++a) holdAllpasses(*algorithmTable[a], allpassLengthTable[a]);
    allpassTableRate = sr;
    int32_t configured[16];
    holdAllpasses(*config.algorithm, configured);
    allpassLines.allocate(nextPowerOfTwo(allpassRing), arena);

    makeLineGainVectors(inGainL, inGainR, outGainL, outGainR);

    // A silent input has passed the early reflections and the input diffuser after this many samples.
    int64_t tail = static_cast<int64_t>(early.ring.length) + 64;
    for (const DelayBank16& stage : inputDiffuser.stages) tail += stage.length;
    tailLength = static_cast<int32_t>(std::min<int64_t>(tail, kSettledRunLimit));

    delayFadeLength = static_cast<int32_t>(std::max(256L, std::lround(sr * 2048 / 48000)));
    fadeStep = 1.0f / static_cast<float>(std::max(256L, std::lround(sr * 1024 / 48000)));

    logSmoothCoef = 1.0 - std::exp(-1.0 / (sr * 0.05 * 0.03125));
    // Two stages of half the time each: a glide about as quick as one stage of the whole time.
    const float gainCoef = smoothingCoefficient(sr, 0.015 * 0.5);
    for (Smoother* s : {&dryGain, &wetGain, &outputGain, &earlyLevel, &lateLevel, &widthLevel}) s->coef = gainCoef;
    preDelaySamples.coef = 1.0 - std::exp(-1.0 / (sr * 0.06 * 0.5));
    modDepthLevel.coef = static_cast<float>(1.0 - std::exp(-kControlInterval / (sr * 0.02)));

    setAlgorithm(config.algorithm);

    pendingAlgorithm = nullptr;
    switchState = 0;
    wetFade = 1.0f;
    feedFade = 1.0f;

    applySettings(settings);
    clearEngine();
    // Fresh rings are zero throughout: nothing is left for a lazy clear to do.
    for (DelayBank16* ring : {&lines, &allpassLines, &loopStage[0].ring, &loopStage[1].ring}) ring->clear();
    for (DelayBank16& stage : inputDiffuser.stages) stage.clear();
    preDelayLine.clear();
    early.ring.clear();
}

void ReverbEngine::releaseRings() {
    lines.release();
    preDelayLine.release();
    for (DelayBank16& stage : inputDiffuser.stages) stage.release();
    loopStage[0].ring.release();
    loopStage[1].ring.release();
    early.ring.release();
    allpassLines.release();
    ringArena.releaseAll();
}

void ReverbEngine::setAlgorithm(const AlgorithmDesc* desc) {
    if (desc == nullptr) return;
    currentAlgorithm = desc;
    algo = *desc;

    matrix.type = 0;
    makeMatrixGains(config.signMask, matrix.gains);
    for (int i = 0; i < 16; ++i) networkDelayMs[i] = desc->network16->delayMs[i];
    activeLoopStages = std::clamp(config.loopStages, 0, 2);

    loopStage[0].setDelays(algo.loopStageMs);
    loopStage[1].setDelays(algo.loopStageMs * 0.6);
    loopStage[0].refreshGains();
    loopStage[1].refreshGains();

    // Adds the mean target delay over sixteen lines for each active stage, so it has to follow
    // setDelays. Stages that are switched off contribute nothing.
    loopStageDelaySum = 0.0;
    for (int s = 0; s < activeLoopStages; ++s) {
        double sum = 0.0;
        for (float t : loopStage[s].target) sum += t;
        loopStageDelaySum += sum / 16.0;
    }

    modulation.setModulatedLines(algo.modulatedOf8);
    makeAllpassDelays();
}

// Moves targets only; the current values glide there or are snapped by clearEngine. The record is
// stored unclamped, so later users of size, build-up or diffusion clamp for themselves.
void ReverbEngine::applySettings(const ReverbSettings& s) {
    settings = s;

    // The clamps keep the logarithm's argument positive. Smoothing in logs moves by ratio: halfway
    // from 1 s to 4 s is 2 s.
    logTarget[kLogDecay] = std::log(std::clamp(s.decay, 0.05f, 60.0f));
    logTarget[kLogLowMult] = std::log(std::clamp(s.lowMultiplier, 0.1f, 4.0f));
    logTarget[kLogHighMult] = std::log(std::clamp(s.highMultiplier, 0.05f, 2.0f));
    logTarget[kLogLowX] = std::log(std::clamp(s.lowCrossover, 20.0f, 2000.0f));
    logTarget[kLogHighX] = std::log(std::clamp(s.highCrossover, 200.0f, 22000.0f));
    logTarget[kLogInputHp] = std::log(std::clamp(s.inputHighPass, 5.0f, 2000.0f));
    logTarget[kLogInputLp] = std::log(std::clamp(s.inputLowPass, 500.0f, 30000.0f));

    // Equal-power wet share; the ends are exact so that fully dry and fully wet leak nothing.
    constexpr float kHalfPi = 1.5707964f;
    const float w = std::clamp(s.engineWet, 0.0f, 1.0f);
    // At w = 0.5 both gains are about 0.707, so their squares sum to 1.
    dryGain.target = w < 1.0f ? std::cos(w * kHalfPi) : 0.0f;
    wetGain.target = w > 0.0f ? std::sin(w * kHalfPi) : 0.0f;

    if (s.engineGainDb == 0.0f) {
        outputGain.target = 1.0f;
    } else if (s.engineGainDb < -60.0f) {
        // The value of -60 dB, so lower settings stop there instead of reaching silence.
        outputGain.target = 0.001f;
    } else {
        outputGain.target = std::pow(10.0f, std::min(s.engineGainDb, 24.0f) * 0.05f);
    }

    earlyLevel.target = std::clamp(s.earlyGain, 0.0f, 4.0f);
    lateLevel.target = std::clamp(s.lateGain, 0.0f, 4.0f);
    widthLevel.target = std::clamp(s.width, 0.0f, 2.0f);
    // 20 ms at 48 kHz is 960 samples. The 500 ms limit matches the ring allocated in
    // prepareEngine, so raising one means raising the other.
    preDelaySamples.target = static_cast<float>(std::clamp(s.preDelayMs, 0.0f, 500.0f) * 0.001 * sampleRate);
}

void ReverbEngine::clearEngine() {
    ringsClearing = true;
    lines.clearLater();
    preDelayLine.clearLater();
    allpassLines.clearLater();

    loopStage[0].snap(false);
    loopStage[1].snap(false);

    absorption.clearState();
    modulation.clearOffsets();
    for (auto& state : interpState) state[0] = state[1] = 0.0f;

    for (int k = 0; k < kLogCount; ++k) logCurrent[k] = logTarget[k];
    for (Smoother* s : {&dryGain, &wetGain, &outputGain, &earlyLevel, &lateLevel, &widthLevel}) s->snap();
    preDelaySamples.snap();

    sizeCurrent = std::clamp(settings.size, 0.5f, 1.5f);
    makeLineDelays(sizeCurrent, lineDelay);
    buildUpCurrent = settings.buildUp;
    delayFadePos = -1;

    inputDiffuser.setLength(diffuserLengthMs(algo, settings.buildUp, sizeCurrent));
    inputDiffuser.snap(false);

    allpassGain = static_cast<float>(loopAllpassGain(algo, settings.diffusion));

    early.clear(false);
    earlySizeBuilt = settings.earlySize;
    spreadBuilt = settings.spread;
    sizeBuilt = sizeCurrent;
    rebuildEarly(early.tapSets[early.activeSet], settings.earlySize, settings.spread);
    early.fadePos = -1;

    for (Biquad* f : {&highPassFilters[0], &highPassFilters[1], &lowPassFilters[0], &lowPassFilters[1]}) {
        f->z1 = f->z2 = 0.0f;
    }
    for (DcBlocker& blocker : dcBlockers) blocker.clearState();
    for (auto& input : lastInput) input[0] = input[1] = 0.0f;
    lowPassOpenTarget = lowPassWantsOpen() ? 1.0f : 0.0f;
    lowPassOpen = lowPassOpenTarget;
    updateInputFilters();
    updateDecay();

    glide.stop();
    glide.lengths = 0;
    modDepthLevel.target = modDepthTarget();
    modDepthLevel.snap();
    controlPhase = 0;
    silentRun = 0;
    wetPeak = 0.0f;
    allpassChanged = 0;
    keepReadsClear();
}

namespace {

// Granules swept per control cycle and channel ahead of the reads: one for the sixteen-channel rings,
// eight for the two stereo rings, whose channels are few and long (20 KiB per cycle over all rings).
// Every ring cleared lazily is clean within 100 ms at any rate. Each granule swept is a cache miss,
// so the sweep is kept to what ends the clearing in good time.
constexpr uint32_t kSweepGranules = 1;
constexpr uint32_t kSweepGranulesStereo = 8;

// A cycle's reads at a delay that moves from one value to another: sample k of the cycle reads up to
// the delay (one more for the interpolation's older sample) behind the write position the cycle
// starts from plus k. The bounds below include a small margin.
template <int Channels>
void keepSpanClear(DelayBank<Channels>& ring, int c, double shortest, double longest) {
    ring.keepClear(c, static_cast<int64_t>(std::floor(shortest)) - kControlInterval - 2,
                   static_cast<int64_t>(std::ceil(longest)) + 3);
}

}  // namespace

void ReverbEngine::keepReadsClear() {
    if (!ringsClearing) return;
    lines.noteWrites();
    if (lines.lazy) {
        // Sample k of the cycle reads a line at its length plus modOffset + (k + 1) * modIncrement (the
        // modulation is linear within a cycle), the interpolator one sample either side; the lengths
        // before a change are read only while the crossfade from them runs. The modulation never
        // leaves the headroom of the lengths, which bounds the span whatever the offsets hold.
        const double swing = std::max(modHeadroom, 0);
        for (int c = 0; c < 16; ++c) {
            const double offset = modulation.modOffset[c];
            const double drift = std::fabs(static_cast<double>(modulation.modIncrement[c])) * (kControlInterval + 1) + 2.0;
            double lo = offset - drift, hi = offset + drift;
            if (!(lo >= -swing)) lo = -swing;
            if (!(hi <= swing)) hi = swing;
            keepSpanClear(lines, c, lineDelay[c] + lo, lineDelay[c] + hi);
            if (delayFadePos >= 0) keepSpanClear(lines, c, previousLineDelay[c] + lo, previousLineDelay[c] + hi);
        }
        lines.sweep(kSweepGranules);
    }
    allpassLines.noteWrites();
    if (allpassLines.lazy) {
        for (int c = 0; c < 16; ++c) keepSpanClear(allpassLines, c, allpassDelay[c], allpassDelay[c]);
        allpassLines.sweep(kSweepGranules);
    }

    preDelayLine.noteWrites();
    if (preDelayLine.lazy) {
        // The pre-delay glides towards its target, never past its two stages and never faster than
        // its speed limit: within a cycle it stays that many samples per sample from where it is.
        const DelayGlide& glide = preDelaySamples;
        const double now = glide.current;
        const double reach = DelayGlide::kMaxSpeed * kControlInterval + 1.0;
        const double from = std::max(std::min({now, glide.approach, static_cast<double>(glide.target)}), now - reach);
        const double to = std::min(std::max({now, glide.approach, static_cast<double>(glide.target)}), now + reach);
        keepSpanClear(preDelayLine, 0, from, to);
        keepSpanClear(preDelayLine, 1, from, to);
        preDelayLine.sweep(kSweepGranulesStereo);
    }

    early.ring.noteWrites();
    if (early.ring.lazy) {
        // Each tap of the set in use, and of the other one while the crossfade to it runs; tap
        // [output][input] reads ring channel `input`. Old memory between the taps is reached only as
        // the taps walk through it, a cycle's span each time.
        for (int set = 0; set < 2; ++set) {
            if (set != early.activeSet && early.fadePos < 0) continue;
            for (int o = 0; o < 2; ++o)
                for (int i = 0; i < 2; ++i)
                    for (int t = 0; t < kEarlyTaps; ++t) {
                        const int32_t d = early.tapSets[set].delay[o][i][t];
                        keepSpanClear(early.ring, i, d, d);
                    }
        }
        early.ring.sweep(kSweepGranulesStereo);
    }

    for (int s = 0; s < kDiffuserStages; ++s) {
        DelayBank16& stage = inputDiffuser.stages[s];
        stage.noteWrites();
        if (!stage.lazy) continue;
        // A gliding delay moves a fixed step per sample towards its target.
        const double reach = kDiffuserGlidePerSample * kControlInterval + 1.0;
        for (int c = 0; c < 16; ++c) {
            const double a = inputDiffuser.current[s][c], b = inputDiffuser.target[s][c];
            keepSpanClear(stage, c, std::max(std::min(a, b), a - reach), std::min(std::max(a, b), a + reach));
        }
        stage.sweep(kSweepGranules);
    }
    for (LoopStage& stage : loopStage) {
        stage.ring.noteWrites();
        if (!stage.ring.lazy) continue;
        for (int c = 0; c < 16; ++c)
            keepSpanClear(stage.ring, c, std::min(stage.current[c], stage.target[c]),
                          std::max(stage.current[c], stage.target[c]));
        stage.ring.sweep(kSweepGranules);
    }
    bool clearing = lines.lazy || allpassLines.lazy || preDelayLine.lazy || early.ring.lazy;
    for (const DelayBank16& stage : inputDiffuser.stages) clearing = clearing || stage.lazy;
    for (const LoopStage& stage : loopStage) clearing = clearing || stage.ring.lazy;
    ringsClearing = clearing;
}

// Early size 0 to 1 maps to 0.25 to 1.5, then scales with the square root of sizeCurrent, which
// must already be set. Early size 0.5 at size 1 gives 0.875.
void ReverbEngine::rebuildEarly(EarlyTapSet& set, float earlySize, float spread) {
    const double e = std::clamp(earlySize, 0.0f, 1.0f);
    const double scale = (e * 1.25 + 0.25) * std::sqrt(static_cast<double>(sizeCurrent));
    buildEarlyTaps(early, set, roomOf(algo), scale, spread);
    early.setLowpass(algo.earlyLowpassHz);
}

}  // namespace veltrane
