// The engine's 32-sample control cycle: how a stretch of audio is cut into kernel calls, the update
// that runs at every cycle boundary, the faded algorithm and quality switch, and the rest test.
#include <algorithm>
#include <cmath>

#include "engine/Float4.h"
#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Input diffuser length in ms for a build-up and a size factor.
double diffuserLengthMs(const ReverbEngine& e, float buildUp, float size) {
    return e.algo.buildUpMs * (0.25 + 1.75 * static_cast<double>(clamp01(buildUp))) * static_cast<double>(size);
}

float loopAllpassTarget(const ReverbEngine& e) {
    const double g = e.algo.loopAllpassScale * static_cast<double>(clamp01(e.settings.diffusion)) / 0.75;
    return static_cast<float>(std::min(g, 0.7));
}

// One cycle of the log-domain glide for entries [first, last); true when any of them moved.
bool glideLogs(ReverbEngine& e, int first, int last) {
    bool moved = false;
    for (int k = first; k < last; ++k) {
        const double d = e.logTarget[k] - e.logCurrent[k];
        if (d == 0.0) continue;
        e.logCurrent[k] = std::fabs(d) < 0.0001 ? e.logTarget[k] : std::fma(d, e.logSmoothCoef, e.logCurrent[k]);
        moved = true;
    }
    return moved;
}

// Fed silence, the input filters (the DC blocker too) decay towards the bottom of the float range, where
// flush-to-zero removes the tiny difference that carries their decay: a high-pass near DC then cycles
// for ever around 1e-37 and the engine never sees the silent input it needs to settle. States far below
// any audible level (-400 dB) are cleared instead.
void settleInputFilters(ReverbEngine& e) {
    constexpr float kFloor = 1e-20f;
    for (Biquad* f : {&e.highPassFilters[0], &e.highPassFilters[1], &e.lowPassFilters[0], &e.lowPassFilters[1]}) {
        if (std::fabs(f->z1) < kFloor && std::fabs(f->z2) < kFloor) f->z1 = f->z2 = 0.0f;
    }
    for (DcBlocker& d : e.dcBlockers) {
        const bool tiny = std::fabs(d.x1) < kFloor && std::fabs(d.dx1) < kFloor && std::fabs(d.y1) < kFloor &&
                          std::fabs(d.dy1) < kFloor;
        if (tiny) d.clearState();
    }
}

// Whether the feedback network holds only finite values. Every line's read passes its absorption on
// each sample, and a filter state that takes in a value that is not finite keeps it, so the high
// shelves' sixteen states tell for the whole network: their sum is finite exactly while they all are
// (or while no sum of them overflows, far beyond any level the limited input reaches). Without its sign a
// float's bits order as its magnitude: above the largest finite float's lie the infinities and NaN.
bool feedbackFinite(const ReverbEngine& e) {
    const float* z1 = e.absorption.highShelf.z1;
    const Float8 sum = load8(z1) + load8(z1 + 8);
    return !anyLaneSet((bitsOf8(sum) & splatInt8(0x7FFFFFFF)) > splatInt8(0x7F7FFFFF));
}

bool sizeMoved(const ReverbEngine& e, float size) {
    return std::fabs(size - e.sizeCurrent) > e.sizeCurrent * 0.002f;
}

}  // namespace

void ReverbEngine::processBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (controlPhase == 0) updateControl();
        const int32_t len = std::min(kControlInterval - controlPhase, count - done);
        if (useReferenceKernel)
            processKernelReference(*this, inL + done, inR + done, outL + done, outR + done, len);
        else
            processKernel(*this, inL + done, inR + done, outL + done, outR + done, len);
        controlPhase += len;
        if (controlPhase > kControlInterval - 1) controlPhase = 0;
        done += len;
    }
}

void ReverbEngine::skipSamples(int32_t n) {
    int32_t done = 0;
    while (done < n) {
        if (controlPhase == 0) {
            updateControl();
            glide.stop();  // nothing is rendered: the new designs apply as they are
        }
        const int32_t len = std::min(kControlInterval - controlPhase, n - done);
        // One addition per sample, rounded as the kernel's own advance.
        for (int c = 0; c < 16; ++c) {
            float offset = modulation.modOffset[c];
            const float step = modulation.modIncrement[c];
            for (int32_t i = 0; i < len; ++i) offset += step;
            modulation.modOffset[c] = offset;
        }
        controlPhase += len;
        if (controlPhase >= kControlInterval) controlPhase = 0;
        done += len;
    }
}

bool ReverbEngine::isSettled() const {
    if (silentRun < tailLength) return false;
    if (switchState != 0 || pendingAlgorithm != nullptr || pendingLoopStages != kNoPendingStages || feedFade < 1.0f)
        return false;
    if (delayFadePos >= 0 || inputDiffuser.gliding != 0 || early.fadePos >= 0) return false;
    if (allpassChanged != 0) return false;
    const float size = std::clamp(settings.size, 0.5f, 1.5f);
    if (sizeMoved(*this, size) || settings.buildUp != buildUpCurrent) return false;
    if (settings.earlySize != earlySizeBuilt || settings.spread != spreadBuilt || sizeCurrent != sizeBuilt) return false;
    for (int k = 0; k < kLogCount; ++k)
        if (logCurrent[k] != logTarget[k]) return false;
    if (lowPassOpen != lowPassOpenTarget) return false;
    const Smoother* smoothers[] = {&dryGain, &wetGain, &outputGain, &earlyLevel, &lateLevel, &widthLevel};
    for (const Smoother* s : smoothers)
        if (!s->settled()) return false;
    return preDelaySamples.settled();
}

void ReverbEngine::updateControl() {
    // Whatever made the network's state not finite, it would stay so for good: it starts again empty,
    // as a reset starts it, and goes on.
    if (!feedbackFinite(*this)) clearEngine();
    glide.stop();
    // Pending quality: a request for the quality already in force is dropped without a fade.
    bool stable = true;
    if (pendingLoopStages != kNoPendingStages) {
        if (pendingLoopStages != config.loopStages || pendingSignMask != config.signMask) {
            if (pendingAlgorithm == nullptr) pendingAlgorithm = currentAlgorithm;
            stable = false;
        } else {
            pendingLoopStages = kNoPendingStages;
        }
    }

    // Algorithm switch: fade out, rebuild at the first boundary after silence, fade in.
    if (stable && pendingAlgorithm == currentAlgorithm && switchState == 0) {
        pendingAlgorithm = nullptr;
    } else {
        if (pendingAlgorithm != nullptr && switchState == 0) switchState = 1;
        if (switchState == 1 && wetFade <= 0.0f) {
            switchAlgorithm();
            switchState = 2;
        }
        if (switchState == 2 && wetFade >= 1.0f && feedFade >= 1.0f) switchState = 0;
    }

    const bool decayMoved = glideLogs(*this, kLogDecay, kLogInputHp);

    // Size: small moves are ignored until they grow; a move during a crossfade waits for its end.
    const float size = std::clamp(settings.size, 0.5f, 1.5f);
    if (delayFadePos < 0 && sizeMoved(*this, size)) {
        for (int c = 0; c < 16; ++c) previousLineDelay[c] = lineDelay[c];
        makeLineDelays(size, lineDelay);
        sizeCurrent = size;
        bool changed = false;
        for (int c = 0; c < 16; ++c) changed = changed || lineDelay[c] != previousLineDelay[c];
        if (changed) {
            delayFadePos = 0;
            // The new read starts from the old read's interpolator memory.
            for (int c = 0; c < 16; ++c) interpState[c][1] = interpState[c][0];
            CoefficientGlide::takeShelves(*this, glide.lengthsFrom);
        }
        inputDiffuser.setLength(diffuserLengthMs(*this, buildUpCurrent, size));
        updateDecay();
        if (changed) {
            CoefficientGlide::takeShelves(*this, glide.lengthsTo);
            glide.lengths = 1;
            glide.applyLengths(*this, 0, delayFadeLength);
        }
    } else if (decayMoved && glide.lengths != 0) {
        // Both ends of the line crossfade get the new decay.
        int32_t newer[16];
        for (int c = 0; c < 16; ++c) newer[c] = lineDelay[c];
        for (int c = 0; c < 16; ++c) lineDelay[c] = previousLineDelay[c];
        updateDecay();
        CoefficientGlide::takeShelves(*this, glide.lengthsFrom);
        for (int c = 0; c < 16; ++c) lineDelay[c] = newer[c];
        updateDecay();
        CoefficientGlide::takeShelves(*this, glide.lengthsTo);
        glide.applyLengths(*this, delayFadePos, delayFadeLength);
    } else if (decayMoved) {
        CoefficientGlide::takeShelves(*this, glide.from);
        updateDecay();
        CoefficientGlide::takeShelves(*this, glide.to);
        glide.shelves = 1;
    }

    bool filtersMoved = glideLogs(*this, kLogInputHp, kLogCount);
    if (filtersMoved) lowPassOpenTarget = lowPassWantsOpen() ? 1.0f : 0.0f;
    const float open = lowPassOpenTarget;
    if (lowPassOpen != open) {
        const float share = 1.0f / static_cast<float>(kLowPassOpenCycles);
        lowPassOpen = open > lowPassOpen ? std::min(lowPassOpen + share, 1.0f) : std::max(lowPassOpen - share, 0.0f);
        filtersMoved = true;
    }
    if (filtersMoved) {
        CoefficientGlide::takeFilters(*this, glide.from);
        updateInputFilters();
        CoefficientGlide::takeFilters(*this, glide.to);
        glide.filters = 1;
    }
    settleInputFilters(*this);

    if (settings.buildUp != buildUpCurrent) {
        buildUpCurrent = settings.buildUp;
        inputDiffuser.setLength(diffuserLengthMs(*this, buildUpCurrent, sizeCurrent));
    }

    // In-loop allpass: a single-precision glide without snap; it ends when a step no longer moves it.
    const float gain = loopAllpassTarget(*this);
    const float next = std::fma(gain - allpassGain, static_cast<float>(logSmoothCoef), allpassGain);
    allpassChanged = next != allpassGain ? 1 : 0;
    if (allpassChanged != 0) {
        glide.from.allpassGain = allpassGain;
        glide.to.allpassGain = next;
        glide.allpass = 1;
    }
    allpassGain = next;

    // Early reflections: a new pattern is built beside the one in use and crossfaded in.
    if (early.fadePos < 0 &&
        (settings.earlySize != earlySizeBuilt || settings.spread != spreadBuilt || sizeCurrent != sizeBuilt)) {
        earlySizeBuilt = settings.earlySize;
        spreadBuilt = settings.spread;
        sizeBuilt = sizeCurrent;
        rebuildEarly(early.tapSets[1 - early.activeSet], earlySizeBuilt, spreadBuilt);
        early.fadePos = 0;
    }

    const float rate = std::clamp(settings.modRate, 0.01f, 5.0f);
    modDepthLevel.target = modDepthTarget();
    modDepthLevel.step();
    modulation.updateModulation(rate, modDepthLevel.current);
    keepReadsClear();
}

float ReverbEngine::modDepthTarget() const {
    const float depthSamples = static_cast<float>(algo.modDepthMs * 0.001 * sampleRate);
    return clamp01(settings.modDepth) * depthSamples;
}

void ReverbEngine::switchAlgorithm() {
    if (pendingLoopStages != kNoPendingStages) {
        config.signMask = pendingSignMask;
        config.loopStages = pendingLoopStages;
        pendingLoopStages = kNoPendingStages;
    }
    setAlgorithm(pendingAlgorithm != nullptr ? pendingAlgorithm : currentAlgorithm);
    pendingAlgorithm = nullptr;

    // The wet output is silent now: the network restarts empty with the new lengths (cleared as far
    // as they read; keepReadsClear at the end of the control update).
    ringsClearing = true;
    lines.clearLater();
    allpassLines.clearLater();
    loopStage[0].snap(false);
    loopStage[1].snap(false);
    absorption.clearState();
    modulation.clearOffsets();
    for (auto& state : interpState) state[0] = state[1] = 0.0f;

    makeLineDelays(sizeCurrent, lineDelay);
    delayFadePos = -1;
    glide.lengths = 0;

    // The diffuser keeps its memory; only its lengths jump.
    inputDiffuser.setLength(diffuserLengthMs(*this, buildUpCurrent, sizeCurrent));
    inputDiffuser.settle();

    sizeBuilt = sizeCurrent;
    rebuildEarly(early.tapSets[early.activeSet], earlySizeBuilt, spreadBuilt);
    early.fadePos = -1;

    allpassGain = loopAllpassTarget(*this);
    modDepthLevel.target = modDepthTarget();
    modDepthLevel.snap();
    updateDecay();
    feedFade = 0.0f;
}

}  // namespace veltrane
