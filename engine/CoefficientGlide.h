// The coefficients that the control cycle redesigns while a logarithmic setting glides (absorption
// shelves, loop-stage decay gains, input filters, in-loop allpass gain). A redesign lands once per
// 32-sample cycle; applied at once, every landing is a small step in the loop gain or in the input
// filters, and a glide of hundreds of them is an audible zipper. While a glide runs, the cycle is
// therefore cut into sub-blocks of kGlideSubBlock samples, and each sub-block takes a further share of
// the way from the previous design to the new one, so that the last sub-block holds the new design
// exactly. A cycle in which nothing was redesigned runs as before, whole and with the same values.
#pragma once

#include <cstdint>

#include "engine/AbsorptionBank.h"
#include "engine/Biquad.h"

namespace veltrane {

constexpr int32_t kGlideSubBlock = 1;

// One snapshot of every coefficient the glide interpolates.
struct CoefficientSet {
    ShelfBank16 lowShelf, highShelf;  // only the coefficients are used, not the states
    float stageDecay[2][16] = {};
    Biquad highPass, lowPass;          // both channels share their coefficients
    float allpassGain = 0.0f;
};

struct ReverbEngine;

struct CoefficientGlide {
    CoefficientSet from, to;
    uint8_t shelves = 0, filters = 0, allpass = 0;  // what glides in the current cycle
    // While the line lengths crossfade, the absorption follows the crossfade sample by sample, from the
    // design for the old lengths to the design for the new ones: a loop gain designed for the new
    // lengths alone is wrong for the old read that still sounds (a burst, then seconds of recirculation).
    CoefficientSet lengthsFrom, lengthsTo;
    uint8_t lengths = 0;

    bool active() const { return (shelves | filters | allpass) != 0; }
    void stop() { shelves = filters = allpass = 0; }
    // [audio thread] The absorption and loop-stage decay in use (before a redesign) or just designed.
    static void takeShelves(const ReverbEngine& e, CoefficientSet& set);
    // [audio thread] The input filters' coefficients in use or just designed.
    static void takeFilters(const ReverbEngine& e, CoefficientSet& set);
    // [audio thread] Sets the engine's gliding coefficients to step / steps of the way, or to the new
    // design itself when step reaches steps.
    void applyShare(ReverbEngine& e, int32_t step, int32_t steps) const;
    // [audio thread] The absorption for position `pos` of a line crossfade of `length` samples, or the
    // new design itself once pos < 0 (the crossfade ended).
    void applyLengths(ReverbEngine& e, int32_t pos, int32_t length) const;
};

}  // namespace veltrane
