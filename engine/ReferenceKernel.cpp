// The reverb kernel in its plain per-sample form: input filters, pre-delay, early reflections, the
// input diffuser, the sixteen-line feedback network and the output mix. Written for clarity; the
// vectorised kernel is checked against it. Both label their steps alike: A1 to A9 for the block part
// before the loop, B1 to B10 for each sample of the loop, and C for what follows the block.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/FadeShape.h"
#include "engine/Hadamard.h"
#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {


// One transposed direct form II step of section c of a bank of sixteen biquads.
float shelfStep(ShelfBank16& s, int c, float x) {
    const float y = s.b0[c] * x + s.z1[c];
    s.z1[c] = s.z2[c] + (s.b1[c] * x - s.a1[c] * y);
    s.z2[c] = s.b2[c] * x - s.a2[c] * y;
    return y;
}

// Raises a running peak to |v|; a value that is not a number never replaces it.
void raisePeak(float& peak, float v) {
    const float m = std::fabs(v);
    if (m > peak) peak = m;
}

void kernelBlock(ReverbEngine& e, const float* inL, const float* inR, float* outL, float* outR, int count,
                 int32_t phase) {
    // A1: the dry signal, copied first so that the outputs may overwrite the inputs.
    float dryL[kMaxKernelSamples];
    float dryR[kMaxKernelSamples];
    for (int k = 0; k < count; ++k) {
        dryL[k] = inL[k];
        dryR[k] = inR[k];
    }

    // A2: input filters, high-pass then low-pass per side.
    float filtL[kMaxKernelSamples];
    float filtR[kMaxKernelSamples];
    // At 10 Hz and below the DC blocker is the high-pass.
    const bool blocksDc = e.inputBlocksDc != 0;
    for (int k = 0; k < count; ++k) {
        if (e.glide.filters != 0) e.glide.filtersAt(e, phase + k);
        const float highL = blocksDc ? e.dcBlockers[0].step(dryL[k]) : e.highPassFilters[0].step(dryL[k]);
        const float highR = blocksDc ? e.dcBlockers[1].step(dryR[k]) : e.highPassFilters[1].step(dryR[k]);
        filtL[k] = e.lowPassFilters[0].step(highL);
        filtR[k] = e.lowPassFilters[1].step(highR);
    }
    e.rememberInputs(dryL, dryR, count);

    // A3, A4: pre-delay write and read, linear between the two neighbouring samples of a gliding
    // delay. Each sample is written just before its own read, so that even the longest delay the ring
    // allows reads the past and never a sample of this block that is still to come.
    StereoRing& pre = e.preDelayLine;
    float* preRingL = pre.channel(0);
    float* preRingR = pre.channel(1);
    const uint32_t preWrite = pre.writePos;
    float preL[kMaxKernelSamples];
    float preR[kMaxKernelSamples];
    for (int k = 0; k < count; ++k) {
        const uint32_t at = preWrite + static_cast<uint32_t>(k);
        preRingL[at & pre.mask] = filtL[k];
        preRingR[at & pre.mask] = filtR[k];

        e.preDelaySamples.step();
        const float d = e.preDelaySamples.current;
        const int32_t i = static_cast<int32_t>(d);
        const float f = d - static_cast<float>(i);
        const uint32_t p = at - static_cast<uint32_t>(i);
        const float aL = preRingL[p & pre.mask];
        const float bL = preRingL[(p - 1u) & pre.mask];
        const float aR = preRingR[p & pre.mask];
        const float bR = preRingR[(p - 1u) & pre.mask];
        preL[k] = aL + (bL - aL) * f;
        preR[k] = aR + (bR - aR) * f;
    }
    pre.writePos = (preWrite + static_cast<uint32_t>(count)) & pre.mask;

    // A5: silence count; a value that is not a number counts as silent.
    bool silent = true;
    for (int k = 0; k < count; ++k) {
        if (std::fabs(preL[k]) > 0.0f || std::fabs(preR[k]) > 0.0f) silent = false;
    }
    e.silentRun = silent ? std::min(e.silentRun + count, kSettledRunLimit) : 0;

    // A6: early reflections.
    float earlyL[kMaxKernelSamples];
    float earlyR[kMaxKernelSamples];
    e.early.renderEarly(preL, preR, count, earlyL, earlyR);

    // A7: running peak of the wet signals.
    float peak = std::fabs(e.wetPeak);
    if (std::isnan(peak)) peak = 0.0f;
    for (int k = 0; k < count; ++k) {
        raisePeak(peak, earlyL[k]);
        raisePeak(peak, earlyR[k]);
    }

    // A8: distribution onto the sixteen channels.
    float feed[16][32];
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < count; ++k) feed[c][k] = e.inGainL[c] * preL[k] + e.inGainR[c] * preR[k];
    }

    // A9: input diffuser.
    e.inputDiffuser.diffuseBlock(feed, count);

    // B: the feedback network, one sample at a time.
    for (int k = 0; k < count; ++k) {
        float x[16];

        // B0: loop coefficients that glide this cycle, for this sample.
        if (e.glide.loopMoves()) e.glide.loopAt(e, phase + k);

        // B1: line reads.
        readLines(e, x);

        // B2: in-loop allpasses.
        if (e.allpassOn == 1) {
            DelayBank16& ap = e.allpassLines;
            const float g = e.allpassGain;
            const uint32_t q = ap.writePos;
            for (int c = 0; c < 16; ++c) {
                float* r = ap.channel(c);
                const float u = r[(q - static_cast<uint32_t>(e.allpassDelay[c])) & ap.mask];
                const float v = g * u + x[c];
                r[q] = v;
                x[c] = u - g * v;
            }
            ap.writePos = (q + 1u) & ap.mask;
        }

        // B3: absorption, low shelf then high shelf.
        for (int c = 0; c < 16; ++c) {
            x[c] = shelfStep(e.absorption.highShelf, c, shelfStep(e.absorption.lowShelf, c, x[c]));
        }

        // B4: in-loop diffusion stages.
        if (e.activeLoopStages >= 1) e.loopStage[0].diffuseSample(x);
        if (e.activeLoopStages >= 2) e.loopStage[1].diffuseSample(x);

        // B5: late outputs.
        float lateL = 0.0f;
        float lateR = 0.0f;
        for (int c = 0; c < 16; ++c) lateL += e.outGainL[c] * x[c];
        for (int c = 0; c < 16; ++c) lateR += e.outGainR[c] * x[c];
        raisePeak(peak, lateL);
        raisePeak(peak, lateR);

        // B6: feedback matrix.
        float y[16];
        for (int c = 0; c < 16; ++c) y[c] = x[c];
        transform16(y);
        for (int c = 0; c < 16; ++c) y[c] *= e.matrix.gains[c];

        // B7: feed fade.
        const int32_t state = e.switchState;
        if (state == 2) e.feedFade = std::min(e.feedFade + e.fadeStep, 1.0f);
        const float w = fadeShape(e.feedFade);

        // B8: line writes, after the reads of B1.
        DelayBank16& lines = e.lines;
        for (int c = 0; c < 16; ++c) lines.channel(c)[lines.writePos] = feed[c][k] * w + y[c];
        lines.writePos = (lines.writePos + 1u) & lines.mask;

        // B9: output controls.
        e.widthLevel.step();
        e.lateLevel.step();
        e.earlyLevel.step();
        if (state == 2) {
            e.wetFade = std::min(e.wetFade + e.fadeStep, 1.0f);
        } else if (state == 1) {
            e.wetFade = std::max(e.wetFade - e.fadeStep, 0.0f);
        }
        e.dryGain.step();
        e.wetGain.step();
        e.outputGain.step();

        // B10: output mix.
        const float W = e.widthLevel.current;
        const float Lt = e.lateLevel.current;
        const float E = e.earlyLevel.current;
        const float D = e.dryGain.current;
        const float Wt = e.wetGain.current;
        const float O = e.outputGain.current;
        const float mid = (lateR + lateL) * 0.5f;
        const float side = (lateL - lateR) * 0.5f * W;
        const float a = fadeShape(e.wetFade) * Wt;
        outL[k] = O * (D * dryL[k] + (Lt * (mid + side) + E * earlyL[k]) * a);
        outR[k] = O * (D * dryR[k] + (Lt * (mid - side) + E * earlyR[k]) * a);
    }

    // C: the peak for the meters.
    e.wetPeak = peak;
}

}  // namespace

void processKernelReference(ReverbEngine& engine, const float* inL, const float* inR, float* outL, float* outR,
                            int32_t count) {
    // The scratch holds at most kMaxKernelSamples; a longer request runs as consecutive sub-blocks
    // rather than overrunning it.
    int32_t done = 0;
    while (done < count) {
        const int32_t n = std::min(count - done, kMaxKernelSamples);
        kernelBlock(engine, inL + done, inR + done, outL + done, outR + done, n, engine.controlPhase + done);
        done += n;
    }
}

}  // namespace veltrane
