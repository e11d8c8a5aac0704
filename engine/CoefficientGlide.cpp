// Interpolation of redesigned coefficients across a control cycle.
#include "engine/CoefficientGlide.h"

#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {

// With t = 1 this need not return b exactly: in float, a = 1 and b = 1e-9 give b - a = -1 and a
// result of 0. The callers therefore copy the target at the end of a glide.
float between(float a, float b, float t) { return a + (b - a) * t; }

// Source first, destination second. z1 and z2 are left out, so a running filter keeps its state
// while its coefficients change.
void copyCoefficients(const ShelfBank16& s, ShelfBank16& d) {
    for (int c = 0; c < 16; ++c) {
        d.b0[c] = s.b0[c];
        d.b1[c] = s.b1[c];
        d.b2[c] = s.b2[c];
        d.a1[c] = s.a1[c];
        d.a2[c] = s.a2[c];
    }
}

// For t from 0 to 1 a blend of two stable sections is itself stable, because the stable (a1, a2)
// pairs form a convex region.
void blendCoefficients(const ShelfBank16& a, const ShelfBank16& b, float t, ShelfBank16& d) {
    for (int c = 0; c < 16; ++c) {
        d.b0[c] = between(a.b0[c], b.b0[c], t);
        d.b1[c] = between(a.b1[c], b.b1[c], t);
        d.b2[c] = between(a.b2[c], b.b2[c], t);
        d.a1[c] = between(a.a1[c], b.a1[c], t);
        d.a2[c] = between(a.a2[c], b.a2[c], t);
    }
}

void blendBiquad(const Biquad& a, const Biquad& b, float t, Biquad& d) {
    d.b0 = between(a.b0, b.b0, t);
    d.b1 = between(a.b1, b.b1, t);
    d.b2 = between(a.b2, b.b2, t);
    d.a1 = between(a.a1, b.a1, t);
    d.a2 = between(a.a2, b.a2, t);
}

}  // namespace

// Leaves the set's allpassGain and input filters as they were; allpassGain has to be filled in
// separately.
void CoefficientGlide::takeShelves(const ReverbEngine& e, CoefficientSet& set) {
    copyCoefficients(e.absorption.lowShelf, set.lowShelf);
    copyCoefficients(e.absorption.highShelf, set.highShelf);
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 16; ++j) set.stageDecay[s][j] = e.loopStage[s].decayGain[j];
}

// Channel 0 stands for both, as filtersAt gives the two channels equal coefficients.
void CoefficientGlide::takeFilters(const ReverbEngine& e, CoefficientSet& set) {
    set.highPass.takeCoefficients(e.highPassFilters[0]);
    set.lowPass.takeCoefficients(e.lowPassFilters[0]);
}

namespace {

constexpr int32_t kSteps = kControlInterval;

}  // namespace

void CoefficientGlide::filtersAt(ReverbEngine& e, int32_t phase) const {
    // Counting from 1 makes the first sample move already: phase 0 gives t = 1/32, phase 15 gives
    // 0.5, and phase 31 takes the target itself.
    const int32_t step = phase + 1;
    const bool last = step >= kSteps;
    const float t = static_cast<float>(step) / static_cast<float>(kSteps);
    const CoefficientSet& target = to;
    for (int c = 0; c < 2; ++c) {
        if (last) {
            e.highPassFilters[c].takeCoefficients(target.highPass);
            e.lowPassFilters[c].takeCoefficients(target.lowPass);
        } else {
            blendBiquad(from.highPass, target.highPass, t, e.highPassFilters[c]);
            blendBiquad(from.lowPass, target.lowPass, t, e.lowPassFilters[c]);
        }
    }
}

void CoefficientGlide::loopAt(ReverbEngine& e, int32_t phase) {
    const int32_t step = phase + 1;
    const bool last = step >= kSteps;
    const float t = static_cast<float>(step) / static_cast<float>(kSteps);
    const CoefficientSet& target = to;
    if (shelves != 0) {
        if (last) {
            copyCoefficients(target.lowShelf, e.absorption.lowShelf);
            copyCoefficients(target.highShelf, e.absorption.highShelf);
        } else {
            blendCoefficients(from.lowShelf, target.lowShelf, t, e.absorption.lowShelf);
            blendCoefficients(from.highShelf, target.highShelf, t, e.absorption.highShelf);
        }
        for (int s = 0; s < 2; ++s) {
            for (int j = 0; j < 16; ++j)
                e.loopStage[s].decayGain[j] =
                    last ? target.stageDecay[s][j] : between(from.stageDecay[s][j], target.stageDecay[s][j], t);
            // The decay gains were written directly, not through setDecay, so the stage is
            // refreshed once all sixteen are in place.
            e.loopStage[s].refreshGains();
        }
    }
    if (allpass != 0) e.allpassGain = last ? target.allpassGain : between(from.allpassGain, target.allpassGain, t);
    // Must come after the shelf glide: during a line crossfade this overwrites the shelves set
    // above, while stage decay and allpass gain keep following the cycle phase.
    if (lengths != 0) {
        applyLengths(e, e.delayFadePos, e.delayFadeLength);
        // applyLengths has just copied the final design, so later samples can leave the shelves
        // alone.
        if (e.delayFadePos < 0) lengths = 0;
    }
}

void CoefficientGlide::applyLengths(ReverbEngine& e, int32_t pos, int32_t length) const {
    // Tested before the division, so length only has to be above zero while a crossfade runs.
    if (pos < 0) {
        copyCoefficients(lengthsTo.lowShelf, e.absorption.lowShelf);
        copyCoefficients(lengthsTo.highShelf, e.absorption.highShelf);
        return;
    }
    // The weight of the line crossfade itself (readLines), so that the gain follows the reads.
    const float t = static_cast<float>(pos) / static_cast<float>(length);
    // Position 0 gives the old lengths' design, and position 256 of 1024 lies a quarter of the way
    // to the new one.
    blendCoefficients(lengthsFrom.lowShelf, lengthsTo.lowShelf, t, e.absorption.lowShelf);
    blendCoefficients(lengthsFrom.highShelf, lengthsTo.highShelf, t, e.absorption.highShelf);
}

}  // namespace veltrane
