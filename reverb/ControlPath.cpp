// The reverb's control path and output stage: value cells to engine settings, the engine run over the
// host's block, the equal-power mix and output gain, the power switch, the meters, sleep on silence and
// the loading of an algorithm's own tone when the user switches algorithms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/AlgorithmTable.h"
#include "engine/Float4.h"
#include "reverb/Veltrane.h"

namespace veltrane {

namespace {

// renderAwake keeps four arrays of this many floats on the stack, 4 KB in all, so a larger chunk
// costs audio-thread stack.
constexpr int32_t kChunk = 256;
// Cap for samplesSinceReset: it has to stay above voicingGuardSamples and far enough below the
// int32_t limit that the counter never wraps.
constexpr int32_t kSaturation = 1073741824;  // 2^30
constexpr float kHalfPi = 1.5707964f;
// About -140 dB. It judges the output and the engine's wet peak; the input must be exactly zero to
// count as silent.
constexpr float kSilence = 1e-7f;
constexpr int32_t kFirstMeter = kMeterInL;
// The meters are four consecutive parameters, and updateMeters lists its peaks in the same order:
// input left, input right, output left, output right.
constexpr int32_t kMeterCount = 4;

bool isMeter(int32_t index) { return index >= kFirstMeter && index < kFirstMeter + kMeterCount; }

// The largest |x[i]| that exceeds `peak`, or `peak`; a NaN never wins a comparison, so never enters.
// Eight running maxima and one final pass give the same value as the sample-by-sample scan.
float raisePeak(float peak, const float* x, int32_t n) {
    int32_t i = 0;
    if (n >= 8) {
        Float8 lanes = splat8(peak);
        for (; i + 8 <= n; i += 8) {
            const Float8 a = magnitude8(load8(x + i));
            const Int8 greater = a > lanes;
            lanes = select(greater, a, lanes);
        }
        for (int k = 0; k < 8; ++k)
            if (lanes[k] > peak) peak = lanes[k];
    }
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

// out[i] = o * (d * dry[i] + w * wet[i]) with the sum fused, for gains that stay put over the run.
void mixSteady(float d, float w, float o, const float* dry, const float* wet, float* out, int32_t n) {
    int32_t i = 0;
    const Float8 d8 = splat8(d), w8 = splat8(w), o8 = splat8(o);
    // The wet product is formed first and the dry product joins it in the fused step. The scalar
    // tail and the moving-gain loop in renderAwake group the terms the same way, so keep all three
    // alike.
    for (; i + 8 <= n; i += 8) store8(out + i, o8 * fma8(d8, load8(dry + i), w8 * load8(wet + i)));
    for (; i < n; ++i) out[i] = o * std::fma(d, dry[i], w * wet[i]);
}

// The largest input magnitude the reverb takes: +60 dBFS, a level no real signal reaches, with room to
// spare below where the network could overflow at any setting.
constexpr float kInputBound = 1000.0f;
constexpr int32_t kInputBoundBits = 0x447A0000;  // the bits of 1000.0f
constexpr float kLargestFloat = 3.40282347e38f;

// Copies n input samples for the reverb and its dry path. Samples within the bound, every real signal,
// are copied as they are; a sample that is not finite becomes 0 (silence), a finite one beyond the bound
// is limited to it. The common case is one copy that only notes whether any sample lies outside.
void takeInput(const float* in, float* copy, int32_t n) {
    // Without its sign a float's bits order as its magnitude; above the bound's lie the larger values,
    // the infinities and every value that is not a number. (A float comparison negated would be
    // computed lane by lane on ARMv7.)
    const Int8 bound = splatInt8(kInputBoundBits);
    const Int8 noSign = splatInt8(0x7FFFFFFF);
    Int8 outside = splatInt8(0);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Float8 x = load8(in + i);
        outside |= (bitsOf8(x) & noSign) > bound;
        store8(copy + i, x);
    }
    bool any = anyLaneSet(outside);
    for (; i < n; ++i) {
        copy[i] = in[i];
        any = any || !(std::fabs(in[i]) <= kInputBound);
    }
    if (!any) return;
    for (int32_t k = 0; k < n; ++k) {
        const float x = copy[k];
        const float a = std::fabs(x);
        if (a <= kInputBound) continue;
        copy[k] = a <= kLargestFloat ? (x > 0.0f ? kInputBound : -kInputBound) : 0.0f;
    }
}

// A sample the reverb hears: not 0 and finite.
bool audible(float x) {
    const float a = std::fabs(x);
    return a > 0.0f && a <= kLargestFloat;
}

bool settled(const Smoother& s) { return s.settled(); }

// 10^(dB / 20) with the level's "off" floor.
float levelGain(float db) { return db <= -23.95f ? 0.0f : std::pow(10.0f, db * 0.05f); }

}  // namespace

// An index past the last parameter reads as 0, so callers need no upper bound check; a negative
// index is not caught.
float Veltrane::cell(int32_t index) const { return index < numParams() ? value(index) : 0.0f; }

float Veltrane::plain(int32_t index) const { return index < numParams() ? plainValue(index) : 0.0f; }

bool Veltrane::powerOn() const { return switchIsOn(cell(kPower)); }

void Veltrane::prepare(double sampleRate, int32_t maxBlockSize) {
    rate = servedSampleRate(sampleRate);
    bypass.prepare(rate, maxBlockSize);
    powerHoldSamples = static_cast<int32_t>(std::ceil(rate * 0.01)) + 1;
    voicingGuardSamples = static_cast<int32_t>(std::lround(rate * 0.25));
    sleepThreshold = 8192;
    const float coef = smoothingCoefficient(rate, 0.015 * 0.5);  // per stage of two
    dryLevel.coef = wetLevel.coef = outputLevel.coef = coef;
    meterInterval = std::max(1, static_cast<int32_t>(std::lround(rate * 0.04)));
    engine.prepareEngine(engineConfigFor(algorithmIndex(cell(kAlgorithm)), qualityIsHd(cell(kQuality))), rate);
    reset();
}

// Without its memory the reverb cannot sound; switched off it still passes the input through.
void Veltrane::processUnprepared(const zyk::ProcessContext& ctx) {
    if (powerOn() || ctx.outputs == nullptr || ctx.inputs == nullptr || ctx.numInputs < 2 || ctx.numOutputs < 2) {
        Plugin::processUnprepared(ctx);
        return;
    }
    for (int c = 0; c < 2; ++c) {
        const float* in = ctx.inputs[c];
        float* out = ctx.outputs[c];
        if (out == nullptr) continue;
        if (in == nullptr)
            std::fill(out, out + ctx.numSamples, 0.0f);
        else if (in != out)
            std::memmove(out, in, sizeof(float) * static_cast<size_t>(ctx.numSamples));
    }
    for (int32_t c = 2; c < ctx.numOutputs; ++c)
        if (float* out = ctx.outputs[c]) std::fill(out, out + ctx.numSamples, 0.0f);
}

void Veltrane::reset() {
    activeHd = qualityIsHd(cell(kQuality)) ? 1 : 0;
    activeAlgorithm = static_cast<uint32_t>(algorithmIndex(cell(kAlgorithm)));

    ReverbSettings s;
    buildSettings(s);
    engine.applySettings(s);

    const QualityPair pair = qualityPair(activeHd != 0);
    engine.pendingLoopStages = kNoPendingStages;
    engine.pendingAlgorithm = nullptr;
    engine.config.signMask = pair.signMask;
    engine.config.loopStages = pair.loopStages;
    engine.switchState = 0;
    engine.wetFade = 1.0f;
    engine.feedFade = 1.0f;
    engine.setAlgorithm(algorithmTable[activeAlgorithm]);
    engine.clearEngine();

    setMixTargets();
    dryLevel.snap();
    wetLevel.snap();
    outputLevel.snap();

    meterCountdown = 0;
    inputPeak[0] = inputPeak[1] = 0.0f;
    outputPeak[0] = outputPeak[1] = 0.0f;
    for (int k = 0; k < kMeterCount; ++k) {
        meterDb[k] = -60.0f;
        meterSentDb[k] = -1000.0f;
    }

    const bool on = powerOn();
    bypass.settle(on);
    bypass.clear();

    powerHoldCountdown = 0;
    voicedAlgorithm = static_cast<int32_t>(activeAlgorithm);
    samplesSinceReset = 0;
    powerWasOn = on;
    for (int32_t k = 0; k < kToneCount; ++k) toneSnapshot[k] = cell(kFirstTone + k);
    sleeping = false;
    silentSamples = 0;
    announcePending = true;
}

// Equal-power law: at 50 % both gains are about 0.707, so their squares add up to 1.
void Veltrane::setMixTargets() {
    const float mix = plain(kMix);
    // At 99 % the cosine would still leave about 0.016 of dry signal; from here on the mix is
    // fully wet, as its text says.
    if (mix >= 99.0f) {
        dryLevel.target = 0.0f;
        wetLevel.target = 1.0f;
    } else {
        const float g = std::clamp(mix * 0.01f, 0.0f, 1.0f);
        dryLevel.target = std::cos(g * kHalfPi);
        wetLevel.target = g <= 0.0f ? 0.0f : std::sin(g * kHalfPi);
    }
    const float db = plain(kOutput);
    outputLevel.target = std::fabs(db) < 0.005f ? 1.0f : std::pow(10.0f, db * 0.05f);
}

void Veltrane::buildSettings(ReverbSettings& s) const {
    s.decay = plain(kDecay);
    s.lowMultiplier = plain(kLowMult);
    // At 20 % damping the factor is 0.84, the one makeProgramValues divides out, so a program's
    // defaults survive the round trip. Damping 100 % with a multiplier of 0.1 would give 0.02,
    // which the floor lifts to 0.05.
    s.highMultiplier = std::max((1.0f - 0.8f * plain(kDamping) * 0.01f) * plain(kHighMult), 0.05f);
    s.lowCrossover = plain(kLowX);
    s.highCrossover = plain(kHighX);
    const float preDelay = plain(kPreDelay);
    // Program values never go below 0.5 ms, so the bottom of the range stands for no pre-delay;
    // the text switches to "0 ms" at the same threshold.
    s.preDelayMs = preDelay > 0.55f ? preDelay : 0.0f;
    s.size = plain(kSize) * 0.01f;
    // Mix and output are applied after the engine, by the output stage.
    s.engineWet = 1.0f;
    s.engineGainDb = 0.0f;
    s.diffusion = plain(kDiffusion) * 0.01f;
    s.buildUp = plain(kBuildUp) * 0.01f;
    const float balance = plain(kBalance) * 0.01f;
    // Balance only ever attenuates one side: at -50 the early gain stays at 1 and the late gain
    // drops to 0.5; at +50 it is the reverse.
    s.earlyGain = std::min(1.0f - balance, 1.0f) * levelGain(plain(kErLevel));
    s.lateGain = std::min(1.0f + balance, 1.0f) * levelGain(plain(kLateLevel));
    s.earlySize = plain(kErSize) * 0.01f;
    s.spread = plain(kSpread) * 0.01f;
    s.modRate = plain(kModRate);
    s.modDepth = plain(kModDepth) * 0.01f;
    s.width = plain(kWidth) * 0.01f;
    const float highPass = plain(kInputHp);
    s.inputHighPass = highPass <= 10.5f ? 5.0f : highPass;
    const float lowPass = plain(kInputLp);
    s.inputLowPass = lowPass >= 19900.0f ? 30000.0f : lowPass;
}

bool Veltrane::toneEdited() const {
    for (int32_t k = 0; k < kToneCount; ++k)
        if (cell(kFirstTone + k) != toneSnapshot[k]) return true;
    return false;
}

void Veltrane::loadAlgorithmDefaults() {
    // A program or state that a host thread writes while audio runs must not look like a lone algorithm
    // change (its algorithm written, its tone not yet): only cells that no bulk write touched since the
    // previous call, nor while this one reads them, can show one.
    const zyk::BulkWrites::Mark mark = bulkWrites.mark();
    const bool quietSinceLastCall = mark.quiet && bulkMarkSeen.quiet && mark.begun == bulkMarkSeen.begun;
    bulkMarkSeen = mark;
    const int32_t a = algorithmIndex(cell(kAlgorithm));
    if (a != voicedAlgorithm) {
        // Tone set together with the algorithm (a program, a state load, several automated
        // parameters) or just after a reset belongs to the user and stays.
        if (samplesSinceReset < voicingGuardSamples || toneEdited() || !hostShowsPluginWrites()) {
            voicedAlgorithm = a;
        } else if (!quietSinceLastCall || !bulkWrites.unchangedSince(mark) || !bulkWrites.beginOwnWrite(mark)) {
            // Part of a program or state: its own tone values follow (or came already) with its reset.
            voicedAlgorithm = a;
        } else {
            // From here a bulk write that begins waits for these stores, and lands after them.
            float v[kParamCount];
            makeProgramValues(a, algorithmTable[a]->defaults, 30.0f, v);
            bool marked[kParamCount] = {};
            const int32_t last = std::min(kFirstTone + kToneCount, numParams());
            for (int32_t i = kFirstTone; i < last; ++i) {
                const float x = params[static_cast<size_t>(i)].normalize(v[i]);
                if (x == value(i)) continue;
                marked[i] = true;
                storeValue(i, std::clamp(x, 0.0f, 1.0f));
                parameterChanged(i, plainValue(i));
            }
            bulkWrites.endOwnWrite();
            voicedAlgorithm = a;
            for (int32_t i = kFirstTone; i < last; ++i)
                if (marked[i]) notifyHost(i, value(i));
        }
    }
    for (int32_t k = 0; k < kToneCount; ++k) toneSnapshot[k] = cell(kFirstTone + k);
}

void Veltrane::updateMeters(int32_t n) {
    meterCountdown -= n;
    if (meterCountdown > 0) return;
    // Counts the overshoot too. With an interval of 1920 and blocks of 512, the fourth block
    // leaves the countdown at -128, so elapsed covers 2048 samples, about 43 ms at 48 kHz.
    const float elapsed = static_cast<float>(meterInterval - meterCountdown) / static_cast<float>(rate);
    meterCountdown = meterInterval;
    float* peaks[kMeterCount] = {&inputPeak[0], &inputPeak[1], &outputPeak[0], &outputPeak[1]};
    for (int k = 0; k < kMeterCount; ++k) {
        const float peak = *peaks[k];
        const float level = peak > 1e-6f ? std::clamp(20.0f * std::log10(peak), -60.0f, 0.0f) : -60.0f;
        *peaks[k] = 0.0f;
        // Rises at once and falls by 20 dB per second; level is never under -60, so the meter
        // stops there.
        meterDb[k] = std::max(level, meterDb[k] - 20.0f * elapsed);
        setMeter(kFirstMeter + k, meterDb[k]);
    }
}

void Veltrane::setMeter(int32_t index, float db) {
    if (!isMeter(index)) return;
    float& sent = meterSentDb[index - kFirstMeter];
    // Compares with the last value sent, not the last one computed, so a slow drift still gets
    // through once it adds up to 0.1 dB.
    if (std::fabs(db - sent) < 0.1f) return;
    sent = db;
    if (index >= numParams()) return;
    storeValue(index, std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f));
    parameterChanged(index, plainValue(index));
    notifyHost(index, value(index));
}

// Meters are left out because they go on falling during sleep and would otherwise wake the engine.
bool Veltrane::matchesSleepSnapshot() const {
    const int32_t count = std::min(numParams(), static_cast<int32_t>(kParamCount));
    for (int32_t i = 0; i < count; ++i)
        if (!isMeter(i) && value(i) != sleepSnapshot[i]) return false;
    return true;
}

void Veltrane::renderAwake(const float* inL, const float* inR, float* outL, float* outR, int32_t n) {
    // The engine and the mix read only these copies, so outputs may share memory with inputs; both the
    // wet and the dry path take the input as limited here, so that what leaves is finite.
    float copyL[kChunk], copyR[kChunk], wetL[kChunk], wetR[kChunk];
    for (int32_t start = 0; start < n; start += kChunk) {
        const int32_t len = std::min(kChunk, n - start);
        takeInput(inL + start, copyL, len);
        takeInput(inR + start, copyR, len);
        engine.processBlock(copyL, copyR, wetL, wetR, len);
        float* left = outL + start;
        float* right = outR + start;
        if (settled(dryLevel) && settled(wetLevel) && settled(outputLevel)) {
            // Resting smoothers do not move, so the gains are constant over the chunk.
            const float d = dryLevel.current, w = wetLevel.current, o = outputLevel.current;
            mixSteady(d, w, o, copyL, wetL, left, len);
            mixSteady(d, w, o, copyR, wetR, right, len);
            inputPeak[0] = raisePeak(inputPeak[0], copyL, len);
            inputPeak[1] = raisePeak(inputPeak[1], copyR, len);
            continue;
        }
        for (int32_t i = 0; i < len; ++i) {
            dryLevel.step();
            wetLevel.step();
            outputLevel.step();
            const float d = dryLevel.current, w = wetLevel.current, o = outputLevel.current;
            left[i] = o * std::fma(d, copyL[i], w * wetL[i]);
            right[i] = o * std::fma(d, copyR[i], w * wetR[i]);
            const float absL = std::fabs(copyL[i]), absR = std::fabs(copyR[i]);
            if (absL > inputPeak[0]) inputPeak[0] = absL;
            if (absR > inputPeak[1]) inputPeak[1] = absR;
        }
    }
}

void Veltrane::trackOutputPeaks(const float* outL, const float* outR, int32_t n, bool& outputSilent) {
    const float* outs[2] = {outL, outR};
    float loudest = 0.0f;
    for (int c = 0; c < 2; ++c) {
        // A NaN, stored or new, counts as 0; the comparisons below never let one in.
        const float blockPeak = raisePeak(0.0f, outs[c], n);
        const float stored = outputPeak[c] > 0.0f ? outputPeak[c] : 0.0f;
        outputPeak[c] = blockPeak > stored ? blockPeak : stored;
        if (blockPeak > loudest) loudest = blockPeak;
    }
    outputSilent = loudest < kSilence;
}

void Veltrane::process(const zyk::ProcessContext& context) {
    if (context.numOutputs < 2 || context.inputs == nullptr || context.numInputs < 2) return;
    if (context.outputs == nullptr || context.numSamples < 1) return;
    const float* inL = context.inputs[0];
    const float* inR = context.inputs[1];
    float* outL = context.outputs[0];
    float* outR = context.outputs[1];
    if (inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr) return;
    const int32_t n = context.numSamples;

    const bool on = powerOn();
    if (on != powerWasOn) {
        powerHoldCountdown = powerHoldSamples;
        powerWasOn = on;
    }

    // Silence, and samples that are not finite, which the reverb takes as silence: they alone do not
    // wake it. The first scan is the plain one; only a sample it stops at is looked at more closely.
    int32_t heard = 0;
    while (heard < n && inL[heard] == 0.0f && inR[heard] == 0.0f) ++heard;
    while (heard < n && !(audible(inL[heard]) || audible(inR[heard]))) ++heard;
    const bool inputSilent = heard == n;

    const bool asleep = sleeping && inputSilent && matchesSleepSnapshot();
    if (!asleep) {
        sleeping = false;
        loadAlgorithmDefaults();
        ReverbSettings s;
        buildSettings(s);
        engine.applySettings(s);
        setMixTargets();
        const uint32_t hd = qualityIsHd(cell(kQuality)) ? 1 : 0;
        const uint32_t a = static_cast<uint32_t>(algorithmIndex(cell(kAlgorithm)));
        if (hd != activeHd || a != activeAlgorithm) {
            activeHd = hd;
            activeAlgorithm = a;
            const QualityPair pair = qualityPair(hd != 0);
            engine.pendingAlgorithm = algorithmTable[a];
            engine.pendingLoopStages = pair.loopStages;
            engine.pendingSignMask = pair.signMask;
        }
    }

    // The dry history holds at most one ring of input; a block longer than the ring (a host may send
    // more than it announced) is recorded, rendered and crossfaded one ring-length piece at a time.
    const int32_t pieceLimit = bypass.size > 0 ? bypass.size : n;
    for (int32_t start = 0; start < n; start += pieceLimit) {
        const int32_t len = std::min(pieceLimit, n - start);
        bypass.record(inL + start, inR + start, len);
        if (asleep) {
            std::fill(outL + start, outL + start + len, 0.0f);
            std::fill(outR + start, outR + start + len, 0.0f);
        } else {
            renderAwake(inL + start, inR + start, outL + start, outR + start, len);
        }
        float* pieceOutputs[2] = {outL + start, outR + start};
        bypass.apply(pieceOutputs, 2, len, powerOn());
    }

    if (asleep) {
        engine.skipSamples(n);
        inputPeak[0] = inputPeak[1] = 0.0f;
        outputPeak[0] = outputPeak[1] = 0.0f;
        updateMeters(n);
        endOfBlock(n);
        return;
    }

    bool outputSilent = false;
    trackOutputPeaks(outL, outR, n, outputSilent);
    updateMeters(n);

    bool silent = false;
    if (inputSilent && outputSilent) {
        // The engine's wet peak accumulates until a block with silent input and output reads it.
        const float wetPeak = engine.wetPeak;
        engine.wetPeak = 0.0f;
        silent = wetPeak < kSilence && engine.isSettled() && dryLevel.settled() && wetLevel.settled() &&
                 outputLevel.settled() && powerHoldCountdown == 0;
    }
    silentSamples = silent ? silentSamples + static_cast<uint64_t>(n) : 0;

    if (silentSamples >= static_cast<uint64_t>(sleepThreshold)) {
        sleeping = true;
        const int32_t count = std::min(numParams(), static_cast<int32_t>(kParamCount));
        for (int32_t i = 0; i < count; ++i) sleepSnapshot[i] = isMeter(i) ? 0.0f : value(i);
    }
    endOfBlock(n);
}

void Veltrane::endOfBlock(int32_t n) {
    powerHoldCountdown = std::max(0, powerHoldCountdown - n);
    // The sum is made in 64 bits, so it cannot overflow before the cap applies.
    samplesSinceReset = static_cast<int32_t>(std::min<int64_t>(int64_t{samplesSinceReset} + n, kSaturation));
    if (!announcePending) return;
    announcePending = false;
    const int32_t count = std::min(numParams(), static_cast<int32_t>(kParamCount));
    for (int32_t i = 0; i < count; ++i)
        if (!isMeter(i)) notifyHost(i, value(i));
    // Forgetting what was sent makes the next meter update report all four meters, which the
    // announcement above leaves out.
    for (float& sent : meterSentDb) sent = -1000.0f;
}

}  // namespace veltrane
