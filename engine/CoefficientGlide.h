// The coefficients that the control cycle redesigns while a logarithmic setting glides (absorption
// shelves, loop-stage decay gains, input filters, in-loop allpass gain). A redesign lands once per
// 32-sample cycle; applied at once, every landing is a small step in the loop gain or in the input
// filters, and a glide of hundreds of them is an audible zipper. While a glide runs, the cycle is
// therefore run sample by sample: the kernel sets the coefficients of the sample at cycle position p
// to (p + 1) / 32 of the way from the previous design to the new one, so that the cycle's last sample
// holds the new design exactly, whatever calls the cycle is cut into. A cycle in which nothing was
// redesigned runs as before, on the kernel's block paths and with the same values.
#pragma once

#include <cstdint>

#include "engine/AbsorptionBank.h"
#include "engine/Biquad.h"

namespace veltrane {

// One snapshot of every coefficient the glide interpolates.
struct CoefficientSet {
    ShelfBank16 lowShelf, highShelf;  // only the coefficients are used, not the states
    float stageDecay[2][16] = {};
    Biquad highPass, lowPass;          // both channels share their coefficients
    float allpassGain = 0.0f;
};

struct ReverbEngine;

constexpr int kRampSamples = 32;  // the longest kernel call

// The loop's coefficients of each sample of a kernel call while a redesign glides in (loopAt for the
// samples of a whole call): how far each sample lies between the previous design and the new one, from
// which sample on the new design holds exactly, and the in-loop allpass gain of each sample. It lives on
// the kernel's stack and is filled only while something glides.
struct LoopRamp {
    bool shelves;
    const CoefficientSet* from;
    const CoefficientSet* to;
    int exactFrom;
    alignas(32) float t[kRampSamples];
    alignas(32) float allpassGain[kRampSamples];
};

// The loop stages' gains of each sample of a call while a redesign glides in, one run of samples per
// line, as loopAt sets them: stage A's decay gains, stage B's with A's signs folded in.
struct StageRamp {
    alignas(32) float gain[2][16][kRampSamples];
};

struct CoefficientGlide {
    CoefficientSet from, to;
    uint8_t shelves = 0, filters = 0, allpass = 0;  // what glides in the current cycle
    // While the line lengths crossfade, the absorption follows the crossfade sample by sample, from the
    // design for the old lengths to the design for the new ones: a loop gain designed for the new
    // lengths alone is wrong for the old read that still sounds (a burst, then seconds of recirculation).
    CoefficientSet lengthsFrom, lengthsTo;
    uint8_t lengths = 0;

    // Whether the feedback loop's coefficients move sample by sample in this call.
    bool loopMoves() const { return (shelves | allpass | lengths) != 0; }
    void stop() { shelves = filters = allpass = 0; }
    // [audio thread] The absorption and loop-stage decay in use (before a redesign) or just designed.
    static void takeShelves(const ReverbEngine& e, CoefficientSet& set);
    // [audio thread] The input filters' coefficients in use or just designed.
    static void takeFilters(const ReverbEngine& e, CoefficientSet& set);
    // [audio thread, kernel] The input filters of the sample at cycle position `phase`.
    void filtersAt(ReverbEngine& e, int32_t phase) const;
    // [audio thread, kernel] The loop's absorption, stage decay and allpass gain of the sample at cycle
    // position `phase`, and during a line crossfade the absorption for its position; once the
    // crossfade has ended, the new design, and the crossfade's part of the glide stops.
    void loopAt(ReverbEngine& e, int32_t phase);
    // [audio thread] The absorption for position `pos` of a line crossfade of `length` samples, or the
    // new design itself once pos < 0 (the crossfade ended).
    void applyLengths(ReverbEngine& e, int32_t pos, int32_t length) const;
};

}  // namespace veltrane
