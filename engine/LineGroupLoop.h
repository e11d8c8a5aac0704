// The sample loop of the common case, one group of lines at a time. While the line reads stay a call
// behind the writes and the in-loop allpasses are read ahead, each line's recursion within a call (its
// modulated read, allpass and absorption) touches no other line, so a group of four or eight lines runs
// the whole call with its state, coefficients and caches held in registers, and hands its absorbed values
// to the rest of the loop, which runs afterwards. Every line keeps its per-sample order and operations,
// so the values are those of the loop that steps all sixteen lines sample by sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/Float4.h"
#include "engine/Lanes.h"
#include "engine/ReverbEngine.h"

namespace veltrane {

// Per-call constants of the line reads.
struct LineReadSetup {
    alignas(32) float delay[16];         // lineDelay as floats
    alignas(32) int32_t modulated[16];   // all bits set for modulated lines
    alignas(32) int32_t channel[16];     // c * stride
    alignas(32) int32_t lineDelay[16];
};

// One shelf of the absorption for a group, stepped with the operations of Biquad::step.
template <typename L>
struct GroupShelf {
    typename L::F b0, b1, b2, a1, a2, z1, z2;

    GroupShelf(const ShelfBank16& s, int c)
        : b0(L::load(s.b0 + c)), b1(L::load(s.b1 + c)), b2(L::load(s.b2 + c)), a1(L::load(s.a1 + c)),
          a2(L::load(s.a2 + c)), z1(L::load(s.z1 + c)), z2(L::load(s.z2 + c)) {}
    typename L::F step(typename L::F x) {
        const typename L::F y = b0 * x + z1;
        z1 = z2 + (b1 * x - a1 * y);
        z2 = b2 * x - a2 * y;
        return y;
    }
    void storeState(ShelfBank16& s, int c) const {
        L::store(s.z1 + c, z1);
        L::store(s.z2 + c, z2);
    }
};

// One shelf's coefficients for a group while they glide: those of a sample are a + (b - a) t, rounded
// as CoefficientGlide's blend rounds them, until the cycle's last sample, which holds b itself.
template <typename L>
struct GroupShelfRamp {
    typename L::F b0, b1, b2, a1, a2;       // the previous design
    typename L::F db0, db1, db2, da1, da2;  // the new one minus the previous

    GroupShelfRamp(const ShelfBank16& a, const ShelfBank16& b, int c)
        : b0(L::load(a.b0 + c)), b1(L::load(a.b1 + c)), b2(L::load(a.b2 + c)), a1(L::load(a.a1 + c)),
          a2(L::load(a.a2 + c)), db0(L::load(b.b0 + c) - b0), db1(L::load(b.b1 + c) - b1),
          db2(L::load(b.b2 + c) - b2), da1(L::load(b.a1 + c) - a1), da2(L::load(b.a2 + c) - a2) {}
    void at(float t, GroupShelf<L>& s) const {
        const typename L::F v = L::splat(t);
        s.b0 = b0 + db0 * v;
        s.b1 = b1 + db1 * v;
        s.b2 = b2 + db2 * v;
        s.a1 = a1 + da1 * v;
        s.a2 = a2 + da2 * v;
    }
    static void exact(const ShelfBank16& b, int c, GroupShelf<L>& s) {
        s.b0 = L::load(b.b0 + c);
        s.b1 = L::load(b.b1 + c);
        s.b2 = L::load(b.b2 + c);
        s.a1 = L::load(b.a1 + c);
        s.a2 = L::load(b.a2 + c);
    }
};

// Whether no read of lines first .. first + width - 1 in this call can land on a ring's first position,
// where the older sample of a modulated read lies at the ring's end instead of just before it. A
// modulated tap moves by at most one increment per sample; the margins cover its rounding.
inline bool pairsStayWhole(const ReverbEngine& e, const LineReadSetup& setup, int first, int width, int count) {
    // The split loop runs only while every tap lies well inside the ring (lineReadsStayBehind), so the
    // bounds are positive and far below 2^24, where float steps are exact to far less than the margins.
    const ModulationBank& mod = e.modulation;
    const int32_t length = static_cast<int32_t>(e.lines.length);
    const int32_t w = static_cast<int32_t>(e.lines.writePos);
    for (int c = first; c < first + width; ++c) {
        int32_t nearest = setup.lineDelay[c], farthest = setup.lineDelay[c];
        if (setup.modulated[c] != 0) {
            const float d = mod.modOffset[c] + setup.delay[c];
            const float drift = std::fabs(mod.modIncrement[c]) * static_cast<float>(count + 1);
            nearest = static_cast<int32_t>(d - drift) - 2;
            farthest = static_cast<int32_t>(d + drift) + 2;
        }
        // The call reads the unmasked positions w - farthest .. w + count - 1 - nearest.
        const int32_t start = (w - farthest) & (length - 1);
        if (start == 0 || start + (count - 1) + (farthest - nearest) >= length) return false;
    }
    return true;
}

// Lines first .. first + width - 1 over a call of count samples, from the line reads to the absorption.
// `interp` holds slot 0 of the interpolator memories; with Allpass, `allpassRead` holds the call's
// allpass taps and `allpassWrite` receives the values to store; with PairsWhole, no read lands on a
// ring's first position. The ring's write position is left for the caller to advance.
// Kept out of line: inlined into its caller, the register allocation of the steady loop suffers on armhf.
template <typename L, bool Allpass, bool PairsWhole, bool Glides>
__attribute__((noinline)) void absorbLineGroup(ReverbEngine& e, const LineReadSetup& setup, int first, int count,
                                               float interp[16], const float (*allpassRead)[16],
                                               float (*allpassWrite)[16], float (*absorbed)[16], const LoopRamp* ramp) {
    using F = typename L::F;
    using I = typename L::I;
    ModulationBank& mod = e.modulation;
    const float* base = e.lines.buffer.data();
    const uint32_t from = e.lines.writePos;
    const I mask = L::splatInt(static_cast<int32_t>(e.lines.mask));
    const I modulated = L::loadInt(setup.modulated + first);
    const I lineDelay = L::loadInt(setup.lineDelay + first);
    const I channel = L::loadInt(setup.channel + first);
    const I channelBefore = channel - L::splatInt(1);
    const F delay = L::load(setup.delay + first);
    const F increment = L::load(mod.modIncrement + first);
    F offset = L::load(mod.modOffset + first);
    I cachedTap = L::loadInt(e.readTapCache + first);
    F cached = L::load(e.readRecipCache + first);
    F state = L::load(interp + first);
    const F allpassGain = L::splat(e.allpassGain);

    // The write position of sample k, unmasked: the read positions are masked after the delay is taken.
    I w = L::splatInt(static_cast<int32_t>(from));
    for (int k = 0; k < count; ++k, w = w + L::splatInt(1)) {
        // The modulated read: the cached reciprocal refined by two Newton steps while the integer tap
        // stays, a division where it moved.
        offset = offset + increment;
        const F d = offset + delay;
        const I tap = L::truncToInt(d - L::splat(0.5f));
        const F u = (d - L::toFloat(tap)) + L::splat(1.0f);
        const I hit = cachedTap == tap;
        F r = cached * L::fms(u, cached, L::splat(2.0f));
        r = r * L::fms(u, r, L::splat(2.0f));
        if (anyLaneSet(modulated & ~hit)) r = select(hit, r, L::splat(1.0f) / u);
        cachedTap = select(modulated, tap, cachedTap);
        cached = select(modulated, r, cached);
        const F a = L::fma(L::splat(2.0f), r, L::splat(-1.0f));

        // Unmodulated lines read at their integer length; modulated ones at their tap and the one before,
        // which lie side by side unless the tap is the ring's first position.
        const I pos = (w - select(modulated, tap, lineDelay)) & mask;
        F p0, p1;
        if (PairsWhole || !anyLaneSet(pos == L::splatInt(0))) {
            L::gatherPairs(base, pos + channelBefore, p0, p1);
        } else {
            p0 = L::gather(base, pos + channel);
            p1 = L::gather(base, ((pos - L::splatInt(1)) & mask) + channel);
        }
        const F y = L::fms(a, state, L::fma(a, p0, p1));
        F x = select(modulated, y, p0);
        state = select(modulated, y, state);

        if (Allpass) {
            const F gain = Glides ? L::splat(ramp->allpassGain[k]) : allpassGain;
            const F tapped = L::load(allpassRead[k] + first);
            const F v = x + tapped * gain;
            x = tapped - v * gain;
            L::store(allpassWrite[k] + first, v);
        }

        L::store(absorbed[k] + first, x);
    }

    // The absorption in a pass of its own: the two shelves' coefficients and states alone fill much of
    // the register file (armhf has sixteen vectors), and the reads above need the rest.
    GroupShelf<L> low(e.absorption.lowShelf, first), high(e.absorption.highShelf, first);
    if (Glides && ramp->shelves) {
        const GroupShelfRamp<L> lowRamp(ramp->from->lowShelf, ramp->to->lowShelf, first);
        const GroupShelfRamp<L> highRamp(ramp->from->highShelf, ramp->to->highShelf, first);
        for (int k = 0; k < count; ++k) {
            if (k < ramp->exactFrom) {
                lowRamp.at(ramp->t[k], low);
                highRamp.at(ramp->t[k], high);
            } else {
                GroupShelfRamp<L>::exact(ramp->to->lowShelf, first, low);
                GroupShelfRamp<L>::exact(ramp->to->highShelf, first, high);
            }
            L::store(absorbed[k] + first, high.step(low.step(L::load(absorbed[k] + first))));
        }
    } else {
        for (int k = 0; k < count; ++k)
            L::store(absorbed[k] + first, high.step(low.step(L::load(absorbed[k] + first))));
    }

    L::store(mod.modOffset + first, offset);
    L::storeInt(e.readTapCache + first, cachedTap);
    L::store(e.readRecipCache + first, cached);
    L::store(interp + first, state);
    low.storeState(e.absorption.lowShelf, first);
    high.storeState(e.absorption.highShelf, first);
}

// All sixteen lines over a call, group by group.
// With a ramp, the loop's coefficients glide sample by sample.
template <bool Allpass, bool Glides>
void absorbLineGroups(ReverbEngine& e, const LineReadSetup& setup, int count, float interp[16],
                      const float (*allpassRead)[16], float (*allpassWrite)[16], float (*absorbed)[16],
                      const LoopRamp* ramp) {
    typedef KernelLanes L;
    for (int first = 0; first < 16; first += L::kWidth) {
        if (pairsStayWhole(e, setup, first, L::kWidth, count)) {
            absorbLineGroup<L, Allpass, true, Glides>(e, setup, first, count, interp, allpassRead, allpassWrite,
                                                      absorbed, ramp);
        } else {
            absorbLineGroup<L, Allpass, false, Glides>(e, setup, first, count, interp, allpassRead, allpassWrite,
                                                       absorbed, ramp);
        }
    }
}

}  // namespace veltrane
