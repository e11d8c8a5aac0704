// The reverb kernel as the engine runs it: the block part vectorised over samples, the sixteen lines
// handled in groups of the kernel's width (four with NEON, eight with AVX), the modulated reads computed
// inline with a cached reciprocal, and the two in-loop diffusion stages of the HD network sharing one
// sign multiplication. In the common case only what feeds back from one sample to the next (line reads,
// in-loop allpasses, absorption) runs sample by sample, one group of lines at a time over the whole
// call (LineGroupLoop.h); the rest of the loop then runs a vector's width of samples at a time per line,
// straight on the rings. Every recursion keeps its per-sample order; the output differs from the plain
// kernel only by rounding in the allpass coefficient of the modulated reads, the four-lane late sums and
// the fused multiply-adds of the line feed and the output mix.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/FadeShape.h"
#include "engine/Float4.h"
#include "engine/Hadamard.h"
#include "engine/Lanes.h"
#include "engine/LineGroupLoop.h"
#include "engine/ReverbEngine.h"
#include "engine/RingRuns.h"

namespace veltrane {

namespace {

inline void raisePeak(float& peak, float v) {
    const float m = std::fabs(v);
    if (m > peak) peak = m;
}

// Scratch of one call, sized for the longest sub-block and padded to whole vectors.
struct alignas(16) Scratch {
    float dryL[kMaxKernelSamples], dryR[kMaxKernelSamples];
    float preL[kMaxKernelSamples], preR[kMaxKernelSamples];
    float earlyL[kMaxKernelSamples], earlyR[kMaxKernelSamples];
    float feed[16][kMaxKernelSamples];           // channel-major, as the input diffuser takes it
    float feedBySample[kMaxKernelSamples][16];   // sample-major, as the line writes take it
};

// The left and right sections of one input filter as lanes 0 and 1 of four-lane vectors (lanes 2 and 3
// run a pass-through on zeros), stepped with the operations of Biquad::step.
struct BiquadPair {
    Float4 b0, b1, b2, a1, a2, z1, z2;

    BiquadPair(const Biquad& l, const Biquad& r)
        : b0(lanes(l.b0, r.b0, 1.0f)), b1(lanes(l.b1, r.b1)), b2(lanes(l.b2, r.b2)), a1(lanes(l.a1, r.a1)),
          a2(lanes(l.a2, r.a2)), z1(lanes(l.z1, r.z1)), z2(lanes(l.z2, r.z2)) {}
    void setCoefficients(const Biquad& l, const Biquad& r) {
        b0 = lanes(l.b0, r.b0, 1.0f);
        b1 = lanes(l.b1, r.b1);
        b2 = lanes(l.b2, r.b2);
        a1 = lanes(l.a1, r.a1);
        a2 = lanes(l.a2, r.a2);
    }
    static Float4 lanes(float left, float right, float rest = 0.0f) {
        const float v[4] = {left, right, rest, rest};
        return load4(v);
    }
    Float4 step(Float4 x) {
        const Float4 y = b0 * x + z1;
        z1 = z2 + (b1 * x - a1 * y);
        z2 = b2 * x - a2 * y;
        return y;
    }
    void storeStates(Biquad& l, Biquad& r) const {
        l.z1 = z1[0];
        l.z2 = z2[0];
        r.z1 = z1[1];
        r.z2 = z2[1];
    }
};

// The two DC blockers as lanes 0 and 1, stepped with the recurrence of DcBlocker::step. Their
// coefficients change only between calls, so the glide of the biquads' coefficients passes them by.
struct DcBlockerPair {
    Float4 b0, a2, m, x1, dx1, y1, dy1;

    DcBlockerPair(const DcBlocker& l, const DcBlocker& r)
        : b0(BiquadPair::lanes(l.b0, r.b0)), a2(BiquadPair::lanes(l.a2, r.a2)), m(BiquadPair::lanes(l.m, r.m)),
          x1(BiquadPair::lanes(l.x1, r.x1)), dx1(BiquadPair::lanes(l.dx1, r.dx1)),
          y1(BiquadPair::lanes(l.y1, r.y1)), dy1(BiquadPair::lanes(l.dy1, r.dy1)) {}
    void setCoefficients(const Biquad&, const Biquad&) {}
    Float4 step(Float4 x) { return dcBlockerStep(x, b0, a2, m, x1, dx1, y1, dy1); }
    void storeStates(DcBlocker& l, DcBlocker& r) const {
        l.x1 = x1[0], l.dx1 = dx1[0], l.y1 = y1[0], l.dy1 = dy1[0];
        r.x1 = x1[1], r.dx1 = dx1[1], r.y1 = y1[1], r.dy1 = dy1[1];
    }
};

// While the pre-delay rests, a call can be filtered and written whole and then read eight samples at a
// time: this needs a whole number of vectors, and reads that neither wrap nor reach into the span the
// call overwrites. Sample k then reads a at from + 1 + k and b, one older, at from + k.
bool preDelayReadsWhole(const StereoRing& pre, float d, int count, uint32_t& from) {
    const int32_t i = static_cast<int32_t>(d);
    from = (pre.writePos - static_cast<uint32_t>(i) - 1u) & pre.mask;
    return (count & 7) == 0 && i >= 0 && static_cast<uint32_t>(i) + 1u <= pre.length - static_cast<uint32_t>(count) &&
           from + static_cast<uint32_t>(count) + 1u <= pre.length;
}

// A2 to A4: input filters and the gliding pre-delay, with the operations of the plain kernel; HighPass
// is the biquad pair or, at 10 Hz and below, the DC blocker pair. The high-pass comes in and goes out by
// value, so that its states stay in registers through the loop.
template <typename HighPass>
HighPass filterAndPreDelay(ReverbEngine& e, HighPass hp, const float* inL, const float* inR, int count,
                           int32_t phase, Scratch& s) {
    BiquadPair lp(e.lowPassFilters[0], e.lowPassFilters[1]);
    DelayGlide delay = e.preDelaySamples;
    StereoRing& pre = e.preDelayLine;
    float* ringL = pre.channel(0);
    float* ringR = pre.channel(1);
    const uint32_t mask = pre.mask;
    const uint32_t start = pre.writePos;
    for (int k = 0; k < count; ++k) {
        s.dryL[k] = inL[k];
        s.dryR[k] = inR[k];
    }
    uint32_t from = 0;
    const bool filtersGlide = e.glide.filters != 0;
    if (delay.settled() && preDelayReadsWhole(pre, delay.current, count, from)) {
        for (int k = 0; k < count; ++k) {
            const uint32_t at = (start + static_cast<uint32_t>(k)) & mask;
            if (filtersGlide) {
                e.glide.filtersAt(e, phase + k);
                hp.setCoefficients(e.highPassFilters[0], e.highPassFilters[1]);
                lp.setCoefficients(e.lowPassFilters[0], e.lowPassFilters[1]);
            }
            const Float4 filtered = lp.step(hp.step(Float4{s.dryL[k], s.dryR[k], 0.0f, 0.0f}));
            ringL[at] = filtered[0];
            ringR[at] = filtered[1];
        }
        const float d = delay.current;
        const Float8 f = splat8(d - static_cast<float>(static_cast<int32_t>(d)));
        for (int k = 0; k < count; k += 8) {
            const Float8 aL = load8(ringL + from + 1 + k), bL = load8(ringL + from + k);
            const Float8 aR = load8(ringR + from + 1 + k), bR = load8(ringR + from + k);
            store8(s.preL + k, aL + (bL - aL) * f);
            store8(s.preR + k, aR + (bR - aR) * f);
        }
    } else {
        for (int k = 0; k < count; ++k) {
            // Each sample is written just before its own read, so that the longest delay the ring allows
            // reads the past and never a sample of this block still to come.
            const uint32_t at = start + static_cast<uint32_t>(k);
            if (filtersGlide) {
                e.glide.filtersAt(e, phase + k);
                hp.setCoefficients(e.highPassFilters[0], e.highPassFilters[1]);
                lp.setCoefficients(e.lowPassFilters[0], e.lowPassFilters[1]);
            }
            const Float4 filtered = lp.step(hp.step(Float4{s.dryL[k], s.dryR[k], 0.0f, 0.0f}));
            ringL[at & mask] = filtered[0];
            ringR[at & mask] = filtered[1];

            delay.step();
            const float d = delay.current;
            const int32_t i = static_cast<int32_t>(d);
            const float f = d - static_cast<float>(i);
            const uint32_t p = at - static_cast<uint32_t>(i);
            const float aL = ringL[p & mask];
            const float bL = ringL[(p - 1u) & mask];
            const float aR = ringR[p & mask];
            const float bR = ringR[(p - 1u) & mask];
            s.preL[k] = aL + (bL - aL) * f;
            s.preR[k] = aR + (bR - aR) * f;
        }
    }
    pre.writePos = (start + static_cast<uint32_t>(count)) & mask;
    lp.storeStates(e.lowPassFilters[0], e.lowPassFilters[1]);
    e.preDelaySamples = delay;
    e.rememberInputs(s.dryL, s.dryR, count);
    return hp;
}

void filterAndPreDelay(ReverbEngine& e, const float* inL, const float* inR, int count, int32_t phase, Scratch& s) {
    if (e.inputBlocksDc != 0) {
        const DcBlockerPair hp = filterAndPreDelay(e, DcBlockerPair(e.dcBlockers[0], e.dcBlockers[1]), inL, inR,
                                                   count, phase, s);
        hp.storeStates(e.dcBlockers[0], e.dcBlockers[1]);
    } else {
        const BiquadPair hp = filterAndPreDelay(e, BiquadPair(e.highPassFilters[0], e.highPassFilters[1]), inL, inR,
                                                count, phase, s);
        hp.storeStates(e.highPassFilters[0], e.highPassFilters[1]);
    }
}

// A8: feed[c][k] = inGainL[c] * preL[k] + inGainR[c] * preR[k], eight samples at a time, into dst[c].
// The padded samples past count come from zeros, so every vector of the block holds finite values.
void distribute(const ReverbEngine& e, int runs, const Scratch& s, float* const dst[16]) {
    for (int j = 0; j < runs; ++j) {
        const Float8 l = load8(s.preL + 8 * j);
        const Float8 r = load8(s.preR + 8 * j);
        for (int c = 0; c < 16; ++c) store8(dst[c] + 8 * j, splat8(e.inGainL[c]) * l + splat8(e.inGainR[c]) * r);
    }
}

// The input diffuser's block path may write a whole block before reading it only while no delay
// reaches back into the span this block overwrites.
bool blockPathHolds(const InputDiffuser& d, int count) {
    if (d.gliding != 0) return false;
    for (int st = 0; st < kDiffuserStages; ++st) {
        if (!delaysWithin(d.intDelay[st], d.stages[st].length, count)) return false;
    }
    return true;
}

// A9 on the block path: each stage takes the whole block per channel into its ring, then transforms
// eight samples at a time with the sixteen channels as sixteen vectors, reading each channel's delayed
// run straight from the ring and storing the results straight into the next stage's ring. `first` is
// where distribute put the block; the last stage leaves the diffused feed in s.feed.
void diffuseBlockVectorised(InputDiffuser& d, const RunTarget& first, int count, Scratch& s) {
    using L = KernelLanes;
    const int runs = (count + 7) / 8;
    RunTarget target = first;
    for (int st = 0; st < kDiffuserStages; ++st) {
        const float* src[16];
        commitAndLocateRuns(d.stages[st], target, d.intDelay[st], count, s.feed, src);
        const bool last = st + 1 == kDiffuserStages;
        if (last) {
            for (int c = 0; c < 16; ++c) target.dst[c] = s.feed[c];
        } else {
            target = runTarget(d.stages[st + 1], d.stages[st + 1].writePos, s.feed, count);
        }
        const L::Gains sign(d.sign[st]);
        for (int k = 0; k < 8 * runs; k += L::kWidth) {
            L::F x[16];
            for (int c = 0; c < 16; ++c) x[c] = L::load(src[c] + k);
            transform16Samples(x);
#pragma GCC unroll 16
            for (int c = 0; c < 16; ++c) L::store(target.dst[c] + k, L::scale(x[c], sign, c));
        }
    }
}

void toSampleMajor(const float in[16][kMaxKernelSamples], float out[kMaxKernelSamples][16], int runs) {
    const float* src[16];
    for (int c = 0; c < 16; ++c) src[c] = in[c];
    gatherRuns(src, out, runs);
}

// The diffused feed in sample-major order, so that each sample's sixteen line inputs are four vectors.
void transposeFeed(int runs, Scratch& s) { toSampleMajor(s.feed, s.feedBySample, runs); }

// Sample-major reads and writes of the rings the sample loop touches, for one call.
struct LoopTraffic {
    alignas(16) float allpassRead[kMaxKernelSamples][16];
    alignas(16) float allpassWrite[kMaxKernelSamples][16];
    alignas(16) float stageRead[2][kMaxKernelSamples][16];
    alignas(16) float stageWrite[2][kMaxKernelSamples][16];
    alignas(16) float lineWrite[kMaxKernelSamples][16];
    alignas(16) float absorbed[kMaxKernelSamples][16];  // the split loop's values after the absorption
    alignas(16) float staging[16][kMaxKernelSamples];
};

// Whether the line reads of this call stay at least a call's length behind the write position, so that
// the line writes may be stored after the sample loop. The modulated taps move by at most one increment
// per sample; the margin covers the tap's rounding and the neighbour the interpolation reads.
bool lineReadsStayBehind(const ReverbEngine& e, const LineReadSetup& r, int count) {
    if (e.delayFadePos >= 0) return false;
    const float reach = static_cast<float>(count);
    const float length = static_cast<float>(e.lines.length);
    Int8 outside = splatInt8(0);
    for (int h = 0; h < 2; ++h) {
        // Written as "not inside", so that a value that is not a number counts as outside.
        const Float8 delay = load8(r.delay + 8 * h);
        outside |= ~(delay >= splat8(reach + 1.0f)) | ~(delay <= splat8(length - 2.0f));
        const Float8 offset = load8(e.modulation.modOffset + 8 * h);
        const Float8 increment = load8(e.modulation.modIncrement + 8 * h);
        const Float8 drift = magnitude8(increment) * splat8(reach + 1.0f);
        const Float8 nearest = delay + offset - drift;
        const Float8 farthest = delay + offset + drift;
        outside |= loadInt8(r.modulated + 8 * h) & (~(nearest >= splat8(reach + 4.0f)) | ~(farthest <= splat8(length - 4.0f)));
    }
    return !anyLaneSet(outside);
}

// The sixteen delayed read positions of a ring over one call. While neither the reads nor the writes
// reach the end of the ring during the call, sample k simply reads start[c] + k.
struct RingTaps {
    int32_t start[16];
    bool straight = false;
};

void prepareTaps(const DelayBank16& ring, const uint32_t* delay, int count, RingTaps& taps) {
    const uint32_t w = ring.writePos;
    taps.straight = w + static_cast<uint32_t>(count) <= ring.length;
    for (int c = 0; c < 16; ++c) {
        const uint32_t pos = (w - delay[c]) & ring.mask;
        if (pos + static_cast<uint32_t>(count) > ring.length) taps.straight = false;
        taps.start[c] = static_cast<int32_t>(static_cast<size_t>(c) * static_cast<size_t>(ring.stride) + pos);
    }
}

// Whether every tap of one input-output pair reads a whole call as one run that neither wraps nor
// reaches into the span the call overwrote.
bool runsAreWhole(const int32_t* delay, uint32_t w, uint32_t mask, uint32_t reach) {
    // Delays, positions and reach are below 2^31, so signed lanes compare them correctly.
    const Int8 limit = splatInt8(static_cast<int32_t>(reach));
    Int8 outside = splatInt8(0);
    for (int h = 0; h < kEarlyTaps / 8; ++h) {
        const Int8 d = loadInt8(delay + 8 * h);
        const Int8 start = (splatInt8(static_cast<int32_t>(w)) - d) & splatInt8(static_cast<int32_t>(mask));
        outside |= (d > limit) | (d < splatInt8(0)) | (start > limit);
    }
    return !anyLaneSet(outside);
}

// Taps from..to - 1 of one input added to the sums of a whole call, each tap's run read whole; with
// skipSilent, taps of gain 0 are left out. The sums are copied in and out so that they stay in registers.
inline void addTapRuns(const float* input, uint32_t w, uint32_t mask, const int32_t* delay, const float* gain,
                       int from, int to, bool skipSilent, Float8 sums[kMaxKernelSamples / 8]) {
    Float8 sum[4];
    static_assert(kMaxKernelSamples == 32, "a call is four runs of eight");
    for (int j = 0; j < 4; ++j) sum[j] = sums[j];
    for (int t = from; t < to; ++t) {
        const float g = gain[t];
        if (skipSilent && g == 0.0f) continue;
        const Float8 scale = splat8(g);
        Float8 x[4];
        load32(input + ((w - static_cast<uint32_t>(delay[t])) & mask), x);
        for (int j = 0; j < 4; ++j) sum[j] = sum[j] + scale * x[j];
    }
    for (int j = 0; j < 4; ++j) sums[j] = sum[j];
}

// A whole call of kMaxKernelSamples with the sums of one output held in registers across all taps.
void sumEarlyTapsWhole(const StereoRing& ring, uint32_t w, const float before[2][kMaxKernelSamples],
                       const EarlyTapSet& set, EarlyTapSums& out) {
    constexpr int kRuns = kMaxKernelSamples / 8;
    const uint32_t length = ring.length;
    const uint32_t mask = ring.mask;
    const uint32_t reach = length - static_cast<uint32_t>(kMaxKernelSamples);
    for (int o = 0; o < 2; ++o) {
        Float8 direct[kRuns], filtered[kRuns];
        for (int j = 0; j < kRuns; ++j) direct[j] = filtered[j] = splat8(0.0f);
        for (int i = 0; i < 2; ++i) {
            const float* input = ring.channel(i);
            const int32_t n = set.firstOrder[o][i];
            if (runsAreWhole(set.delay[o][i], w, mask, reach)) {
                // The common case, with the sums held in registers: the first-order taps, then the rest.
                const int32_t first = std::clamp(n, 0, kEarlyTaps);
                addTapRuns(input, w, mask, set.delay[o][i], set.gain[o][i], 0, first, false, direct);
                addTapRuns(input, w, mask, set.delay[o][i], set.gain[o][i], first, kEarlyTaps, true, filtered);
                continue;
            }
            for (int t = 0; t < kEarlyTaps; ++t) {
                const float g = set.gain[o][i][t];
                const bool first = t < n;
                if (!first && g == 0.0f) continue;
                const uint32_t delay = static_cast<uint32_t>(set.delay[o][i][t]);
                const uint32_t start = (w - delay) & mask;
                if (delay <= reach && start <= reach) {
                    const Float8 gain = splat8(g);
                    const float* x = input + start;
                    // Two spelled-out branches, so that both sets of sums stay in registers.
                    if (first) {
#pragma GCC unroll 4
                        for (int j = 0; j < kRuns; ++j) direct[j] = direct[j] + gain * load8(x + 8 * j);
                    } else {
#pragma GCC unroll 4
                        for (int j = 0; j < kRuns; ++j) filtered[j] = filtered[j] + gain * load8(x + 8 * j);
                    }
                } else {
                    // A run that wraps, or that reaches into the span this call overwrote.
                    Float8* sum = first ? direct : filtered;
                    alignas(32) float spill[kMaxKernelSamples];
                    for (int j = 0; j < kRuns; ++j) store8(spill + 8 * j, sum[j]);
                    addTapSamples(ring, i, w, before[i], delay, g, kMaxKernelSamples, spill);
                    for (int j = 0; j < kRuns; ++j) sum[j] = load8(spill + 8 * j);
                }
            }
        }
        for (int j = 0; j < kRuns; ++j) {
            store8(out.direct[o] + 8 * j, direct[j]);
            store8(out.filtered[o] + 8 * j, filtered[j]);
        }
    }
}

void sumEarlyTaps(const StereoRing& ring, uint32_t w, const float before[2][kMaxKernelSamples],
                  const EarlyTapSet& set, int count, int vectors, EarlyTapSums& out) {
    if (count == kMaxKernelSamples) {
        sumEarlyTapsWhole(ring, w, before, set, out);
        return;
    }
    const uint32_t length = ring.length;
    const uint32_t mask = ring.mask;
    for (int o = 0; o < 2; ++o) {
        float* direct = out.direct[o];
        float* filtered = out.filtered[o];
        for (int k = 0; k < 4 * vectors; ++k) direct[k] = filtered[k] = 0.0f;
        for (int i = 0; i < 2; ++i) {
            const float* input = ring.channel(i);
            const int32_t n = set.firstOrder[o][i];
            for (int t = 0; t < kEarlyTaps; ++t) {
                const float g = set.gain[o][i][t];
                const bool first = t < n;
                if (!first && g == 0.0f) continue;
                float* sum = first ? direct : filtered;
                const uint32_t delay = static_cast<uint32_t>(set.delay[o][i][t]);
                const uint32_t start = (w - delay) & mask;
                if (delay <= length - static_cast<uint32_t>(count) && start + static_cast<uint32_t>(count) <= length) {
                    // Contiguous: the few samples past count read into the slack behind the channel.
                    const Float4 gain = splat4(g);
                    for (int v = 0; v < vectors; ++v) {
                        store4(sum + 4 * v, load4(sum + 4 * v) + gain * load4(input + start + 4 * v));
                    }
                } else {
                    addTapSamples(ring, i, w, before[i], delay, g, count, sum);
                }
            }
        }
    }
}

// Early reflections with the tap sums vectorised over samples: each tap adds its weighted, delayed
// input to eight samples at a time, in the same tap order, so every sum is the one of renderEarly.

// The longest delay of a tap set.
int32_t longestTap(const EarlyTapSet& set) {
    const int32_t* delay = &set.delay[0][0][0];
    int32_t longest = 0;
    for (int t = 0; t < 4 * kEarlyTaps; ++t) longest = std::max(longest, delay[t]);
    return longest;
}

void renderEarlyVectorised(EarlyReflections& er, const float* preL, const float* preR, int count, int vectors,
                           float* earlyL, float* earlyR) {
    StereoRing& ring = er.ring;
    const uint32_t w = ring.writePos;
    float* left = ring.channel(0);
    float* right = ring.channel(1);
    const bool fading = er.fadePos >= 0;
    float before[2][kMaxKernelSamples];
    int32_t longest = longestTap(er.tapSets[er.activeSet]);
    if (fading) longest = std::max(longest, longestTap(er.tapSets[1 - er.activeSet]));
    if (static_cast<uint32_t>(longest) > ring.length - static_cast<uint32_t>(count)) {
        // Some tap reaches into the span this call overwrites: keep what the span held.
        for (int k = 0; k < count; ++k) {
            before[0][k] = left[(w + static_cast<uint32_t>(k)) & ring.mask];
            before[1][k] = right[(w + static_cast<uint32_t>(k)) & ring.mask];
        }
    }
    writeRing(left, ring.mask, w, preL, count);
    writeRing(right, ring.mask, w, preR, count);

    EarlyTapSums current, next;
    sumEarlyTaps(ring, w, before, er.tapSets[er.activeSet], count, vectors, current);
    if (fading) sumEarlyTaps(ring, w, before, er.tapSets[1 - er.activeSet], count, vectors, next);
    ring.writePos = (w + static_cast<uint32_t>(count)) & ring.mask;

    er.mixTapSums(current, next, count, earlyL, earlyR);
}

// Sixteen channels of a ring read at their delays for sample k of the call, as four vectors.
inline void gather16(const DelayBank16& ring, const RingTaps& taps, const uint32_t* delay, int k, Float4 out[4]) {
    const float* base = ring.buffer.data();
    if (taps.straight) {
        for (int g = 0; g < 4; ++g) {
            const int32_t* at = taps.start + 4 * g;
            out[g] = Float4{base[at[0] + k], base[at[1] + k], base[at[2] + k], base[at[3] + k]};
        }
        return;
    }
    const size_t stride = static_cast<size_t>(ring.stride);
    const uint32_t mask = ring.mask;
    const uint32_t w = ring.writePos;
    for (int g = 0; g < 4; ++g) {
        const int c = 4 * g;
        out[g] = Float4{base[(c + 0) * stride + ((w - delay[c + 0]) & mask)],
                        base[(c + 1) * stride + ((w - delay[c + 1]) & mask)],
                        base[(c + 2) * stride + ((w - delay[c + 2]) & mask)],
                        base[(c + 3) * stride + ((w - delay[c + 3]) & mask)]};
    }
}

inline void scatter16(DelayBank16& ring, uint32_t w, const Float4 in[4]) {
    float* base = ring.buffer.data() + w;
    const size_t stride = static_cast<size_t>(ring.stride);
    for (int g = 0; g < 4; ++g) {
        for (int l = 0; l < 4; ++l) base[static_cast<size_t>(4 * g + l) * stride] = in[g][l];
    }
}

inline void toVectors(const float x[16], Float4 v[4]) {
    for (int g = 0; g < 4; ++g) v[g] = load4(x + 4 * g);
}

void prepareLineReads(const ReverbEngine& e, LineReadSetup& r) {
    const int32_t stride = static_cast<int32_t>(e.lines.stride);
    for (int c = 0; c < 16; ++c) {
        r.lineDelay[c] = e.lineDelay[c];
        r.delay[c] = static_cast<float>(e.lineDelay[c]);
        r.channel[c] = c * stride;
        r.modulated[c] = e.modulation.lineModulated[c] == 1 ? -1 : 0;
    }
}

inline void toHalves(const Float8 v[2], Float4 x[4]) {
    x[0] = lowHalf(v[0]);
    x[1] = highHalf(v[0]);
    x[2] = lowHalf(v[1]);
    x[3] = highHalf(v[1]);
}

inline void fromHalves(const Float4 x[4], Float8 v[2]) {
    v[0] = joinHalves(x[0], x[1]);
    v[1] = joinHalves(x[2], x[3]);
}

// Line reads without a length crossfade, four lines per vector. Modulated lines reuse the reciprocal
// of their previous read, refined by two Newton steps, while their integer tap stays; a new tap divides
// afresh. Lanes of unmodulated lines compute the same but keep their integer read. `interp` holds slot
// 0 of the interpolator memories for the call.
inline void readLinesFast(ReverbEngine& e, const LineReadSetup& setup, float interp[16], Float8 x[2]) {
    ModulationBank& mod = e.modulation;
    const DelayBank16& lines = e.lines;
    const float* base = lines.buffer.data();
    const Int8 mask = splatInt8(static_cast<int32_t>(lines.mask));
    const Int8 w = splatInt8(static_cast<int32_t>(lines.writePos));
    for (int h = 0; h < 2; ++h) {
        const Int8 modulated = loadInt8(setup.modulated + 8 * h);
        const Float8 offset = load8(mod.modOffset + 8 * h) + load8(mod.modIncrement + 8 * h);
        store8(mod.modOffset + 8 * h, offset);
        const Float8 d = offset + load8(setup.delay + 8 * h);
        const Int8 tap = truncToInt8(d - splat8(0.5f));
        const Float8 u = (d - toFloat8(tap)) + splat8(1.0f);
        const Int8 cachedTap = loadInt8(e.readTapCache + 8 * h);
        const Float8 cached = load8(e.readRecipCache + 8 * h);
        const Int8 hit = cachedTap == tap;
        Float8 r = cached * fms8(u, cached, splat8(2.0f));
        r = r * fms8(u, r, splat8(2.0f));
        const Int8 miss = modulated & ~hit;
        if (anyLaneSet(miss)) r = select(hit, r, splat8(1.0f) / u);
        storeInt8(e.readTapCache + 8 * h, select(modulated, tap, cachedTap));
        store8(e.readRecipCache + 8 * h, select(modulated, r, cached));
        const Float8 a = fma8(splat8(2.0f), r, splat8(-1.0f));

        // Unmodulated lines read at their integer length; modulated ones at their tap and the one before.
        const Int8 channel = loadInt8(setup.channel + 8 * h);
        const Int8 pos = (w - select(modulated, tap, loadInt8(setup.lineDelay + 8 * h))) & mask;
        const Int8 newer = pos + channel;
        const Int8 older = ((pos - splatInt8(1)) & mask) + channel;
        const Float8 p0 = gather8(base, newer);
        const Float8 p1 = gather8(base, older);
        const Float8 state = load8(interp + 8 * h);
        const Float8 y = fms8(a, state, fma8(a, p0, p1));
        x[h] = select(modulated, y, p0);
        store8(interp + 8 * h, select(modulated, y, state));
    }
}

// One loop stage's write, read and advance; the read values come back in v.
inline void stageDelay(LoopStage& stage, const RingTaps& taps, int k, const Float4 in[4], Float4 v[4]) {
    DelayBank16& ring = stage.ring;
    const uint32_t w = ring.writePos;
    scatter16(ring, w, in);
    gather16(ring, taps, stage.intDelay, k, v);
    ring.writePos = (w + 1u) & ring.mask;
}

// The HD pair: stage A without its signs, stage B with A's signs folded into its gains.
inline void diffuseFoldedPair(LoopStage& a, LoopStage& b, const RingTaps taps[2], int k, Float4 x[4]) {
    Float4 v[4];
    stageDelay(a, taps[0], k, x, v);
    if (a.decayOn == 1) {
        for (int g = 0; g < 4; ++g) v[g] = v[g] * load4(a.decayGain + 4 * g);
    }
    transform16x4(v);
    stageDelay(b, taps[1], k, v, x);
    for (int g = 0; g < 4; ++g) x[g] = x[g] * load4(b.foldedGains + 4 * g);
    transform16x4(x);
    for (int g = 0; g < 4; ++g) x[g] = x[g] * load4(b.sign + 4 * g);
}

// The same pair with its reads taken before the sample loop and its writes stored after it.
inline void diffuseFoldedPairAhead(const LoopStage& a, const LoopStage& b, LoopTraffic& t, int k, Float8 x[2]) {
    Float8 v[2];
    for (int h = 0; h < 2; ++h) {
        store8(&t.stageWrite[0][k][8 * h], x[h]);
        v[h] = load8(&t.stageRead[0][k][8 * h]);
    }
    if (a.decayOn == 1) {
        for (int h = 0; h < 2; ++h) v[h] = v[h] * load8(a.decayGain + 8 * h);
    }
    transform16x8(v);
    for (int h = 0; h < 2; ++h) {
        store8(&t.stageWrite[1][k][8 * h], v[h]);
        x[h] = load8(&t.stageRead[1][k][8 * h]);
    }
    for (int h = 0; h < 2; ++h) x[h] = x[h] * load8(b.foldedGains + 8 * h);
    transform16x8(x);
    for (int h = 0; h < 2; ++h) x[h] = x[h] * load8(b.sign + 8 * h);
}

inline Float8 shelfStep(ShelfBank16& s, int h, Float8 x) {
    const int c = 8 * h;
    const Float8 b0 = load8(s.b0 + c), b1 = load8(s.b1 + c), b2 = load8(s.b2 + c);
    const Float8 a1 = load8(s.a1 + c), a2 = load8(s.a2 + c);
    const Float8 y = b0 * x + load8(s.z1 + c);
    store8(s.z1 + c, load8(s.z2 + c) + (b1 * x - a1 * y));
    store8(s.z2 + c, b2 * x - a2 * y);
    return y;
}

// The loop's tail after the absorption feeds nothing back within a call, as long as the loop stages
// may be written a whole call before they are read: no delay may reach back into the span the call
// overwrites. The tail then runs eight samples at a time with the samples as lanes and the sixteen lines
// as sixteen vectors, straight on the rings' channel-major runs.
bool stageBlockHolds(const LoopStage& stage, int count) {
    return delaysWithin(stage.intDelay, stage.ring.length, count);
}

// The per-line gains of the loop's tail, each spread over a vector once per call, so that the loop
// multiplies by them straight from memory.
struct TailGains {
    typedef KernelLanes L;
    L::Gains decay;     // stage A's decay gains
    L::Gains folded;    // stage B's gains with A's signs folded in
    L::Gains sign;      // stage B's signs
    L::Gains outL, outR;
    L::Gains matrix;

    TailGains(const ReverbEngine& e, bool foldedPair)
        : outL(e.outGainL), outR(e.outGainR), matrix(e.matrix.gains) {
        if (!foldedPair) return;
        decay = L::Gains(e.loopStage[0].decayGain);
        folded = L::Gains(e.loopStage[1].foldedGains);
        sign = L::Gains(e.loopStage[1].sign);
    }
};

// Everything of the loop after the in-loop diffusion for the samples from k on, one vector's width: the
// late sums in the order of four lanes of four lines, the feedback matrix and the line inputs with the
// faded feed.
__attribute__((always_inline)) inline void lateSumsAndMatrix(const TailGains& g,
                                                             const float feed[16][kMaxKernelSamples],
                                                             const float* feedWeight, TailGains::L::F x[16], int k,
                                                             float* lateL, float* lateR, float* const lineIn[16]) {
    typedef TailGains::L L;
    // Lane l of the four-lane sums gathers lines l, l + 4, l + 8 and l + 12; one lane at a time, so that
    // few sums are in flight.
    const auto laneSum = [&](const L::Gains& gain, int l) {
        L::F sum = L::scale(x[l], gain, l);
        for (int i = 1; i < 4; ++i) sum = L::scaleAdd(x[4 * i + l], gain, 4 * i + l, sum);
        return sum;
    };
    for (const auto& [gain, late] : {std::pair{&g.outL, lateL}, std::pair{&g.outR, lateR}}) {
        const L::F evens = laneSum(*gain, 0) + laneSum(*gain, 2);
        const L::F odds = laneSum(*gain, 1) + laneSum(*gain, 3);
        L::store(late + k, evens + odds);
    }

    transform16Samples(x);
    const L::F weight = L::load(feedWeight + k);
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) {
        const L::F y = L::scale(x[c], g.matrix, c);
        L::store(lineIn[c] + k, L::fma(L::load(&feed[c][k]), weight, y));
    }
}

inline float between(float a, float b, float t) { return a + (b - a) * t; }

static_assert(kMaxKernelSamples == kRampSamples, "a ramp holds the samples of a call");

// The ramps of a call of count samples from cycle position phase, in runs of eight: the padding past
// count holds the last sample's values.

void makeRamps(const ReverbEngine& e, int32_t phase, int count, int runs, LoopRamp& loop, StageRamp& stages) {
    const CoefficientGlide& glide = e.glide;
    const int padded = 8 * runs;
    const int exactFrom = std::min(kControlInterval - 1 - phase, count);
    loop.shelves = glide.shelves != 0;
    loop.from = &glide.from;
    loop.to = &glide.to;
    loop.exactFrom = exactFrom;
    for (int k = 0; k < count; ++k)
        loop.t[k] = static_cast<float>(phase + k + 1) / static_cast<float>(kControlInterval);
    // One run per value: the blend up to exactFrom, the new value itself from there to the end of the call.
    const auto fill = [&](float* run, float from, float to) {
        const float d = to - from;
        for (int k = 0; k < exactFrom; ++k) run[k] = from + d * loop.t[k];
        for (int k = exactFrom; k < count; ++k) run[k] = to;
        for (int k = count; k < padded; ++k) run[k] = run[count - 1];
    };
    const auto hold = [&](float* run, float value) {
        for (int k = 0; k < padded; ++k) run[k] = value;
    };
    if (glide.allpass != 0) {
        fill(loop.allpassGain, glide.from.allpassGain, glide.to.allpassGain);
    } else {
        hold(loop.allpassGain, e.allpassGain);
    }
    for (int st = 0; st < 2; ++st) {
        const LoopStage& stage = e.loopStage[st];
        for (int j = 0; j < 16; ++j) {
            float* run = stages.gain[st][j];
            if (glide.shelves != 0) {
                fill(run, glide.from.stageDecay[st][j], glide.to.stageDecay[st][j]);
            } else {
                hold(run, stage.decayGain[j]);
            }
            if (st == 1) {
                const float sign = stage.foldedSigns[j];
                for (int k = 0; k < padded; ++k) run[k] = (stage.decayOn ? run[k] : 1.0f) * sign;
            }
        }
    }
}

// The loop's tail over a whole call, from the absorbed line values, which `absorbed` has put in place
// (into stage A's ring with the HD pair), to the late outputs and the line writes from lineFrom. With
// the HD pair, stage A runs without its signs and stage B folds them into its gains. While the
// coefficients glide, the stages' gains of every sample come from the ramp.
template <bool Glides>
void loopTail(ReverbEngine& e, bool foldedPair, const float feed[16][kMaxKernelSamples], const float* feedWeight,
              const RunTarget& absorbed, float staging[16][kMaxKernelSamples], uint32_t lineFrom, int count,
              int runs, float* lateL, float* lateR, const StageRamp* ramp) {
    typedef KernelLanes L;
    const TailGains g(e, foldedPair);
    const float* src[16];
    if (foldedPair) {
        LoopStage& a = e.loopStage[0];
        LoopStage& b = e.loopStage[1];
        commitAndLocateRuns(a.ring, absorbed, a.intDelay, count, staging, src);
        const RunTarget toB = runTarget(b.ring, b.ring.writePos, staging, count);
        const bool decayOn = a.decayOn == 1;
        for (int k = 0; k < 8 * runs; k += L::kWidth) {
            L::F v[16];
            for (int c = 0; c < 16; ++c) v[c] = L::load(src[c] + k);
            if (decayOn) {
#pragma GCC unroll 16
                for (int c = 0; c < 16; ++c)
                    v[c] = Glides ? v[c] * L::load(&ramp->gain[0][c][k]) : L::scale(v[c], g.decay, c);
            }
            transform16Samples(v);
            for (int c = 0; c < 16; ++c) L::store(toB.dst[c] + k, v[c]);
        }
        commitAndLocateRuns(b.ring, toB, b.intDelay, count, staging, src);
    } else {
        for (int c = 0; c < 16; ++c) src[c] = absorbed.dst[c];
    }
    DelayBank16& lines = e.lines;
    const RunTarget toLines = runTarget(lines, lineFrom, staging, count);
    for (int k = 0; k < 8 * runs; k += L::kWidth) {
        L::F v[16];
        for (int c = 0; c < 16; ++c) v[c] = L::load(src[c] + k);
        if (foldedPair) {
#pragma GCC unroll 16
            for (int c = 0; c < 16; ++c)
                v[c] = Glides ? v[c] * L::load(&ramp->gain[1][c][k]) : L::scale(v[c], g.folded, c);
            transform16Samples(v);
#pragma GCC unroll 16
            for (int c = 0; c < 16; ++c) v[c] = L::scale(v[c], g.sign, c);
        }
        lateSumsAndMatrix(g, feed, feedWeight, v, k, lateL, lateR, toLines.dst);
    }
    commitRuns(lines, toLines, lineFrom, count);
}

// The peak raised by the magnitudes of two runs of count (a multiple of 8) samples, kept as eight running
// maxima; a value that is not a number never wins a comparison, so it never enters.
float raisedPeak(float peak, const float* l, const float* r, int count) {
    Float8 peaks = splat8(0.0f);
    for (int k = 0; k < count; k += 8) {
        for (const Float8 m : {magnitude8(load8(l + k)), magnitude8(load8(r + k))}) peaks = select(m > peaks, m, peaks);
    }
    for (int lane = 0; lane < 8; ++lane) raisePeak(peak, peaks[lane]);
    return peak;
}

// The output mix of a call whose output controls all rest, eight samples at a time: the same operations
// per sample as the loop in kernelBlock, with the late peaks kept as eight running maxima.
void mixResting(float width, float a, float D, float E, float Lt, float O, const Scratch& s, const float* lateL,
                const float* lateR, int count, float& peak, float* outL, float* outR) {
    peak = raisedPeak(peak, lateL, lateR, count);
    for (int k = 0; k < count; k += 8) {
        const Float8 l = load8(lateL + k);
        const Float8 r = load8(lateR + k);
        const Float8 mid = (l + r) * splat8(0.5f);
        const Float8 side = ((l - r) * splat8(0.5f)) * splat8(width);
        const Float8 wetL = fma8(splat8(Lt), mid + side, splat8(E) * load8(s.earlyL + k)) * splat8(a);
        const Float8 wetR = fma8(splat8(Lt), mid - side, splat8(E) * load8(s.earlyR + k)) * splat8(a);
        store8(outL + k, splat8(O) * fma8(splat8(D), load8(s.dryL + k), wetL));
        store8(outR + k, splat8(O) * fma8(splat8(D), load8(s.dryR + k), wetR));
    }
}

void kernelBlock(ReverbEngine& e, const float* inL, const float* inR, float* outL, float* outR, int count,
                 int32_t phase) {
    Scratch s;
    const int vectors = (count + 3) / 4;
    const int runs = (count + 7) / 8;
    for (int k = count; k < 8 * runs; ++k) s.preL[k] = s.preR[k] = 0.0f;

    // A1 to A4: dry copy, input filters and pre-delay.
    filterAndPreDelay(e, inL, inR, count, phase, s);

    // A5: silence count; a value that is not a number counts as silent.
    // The padding past count holds zeros, which are silent.
    Int8 sounding = Int8{0, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < runs; ++j) {
        sounding |= (magnitude8(load8(s.preL + 8 * j)) > splat8(0.0f)) |
                    (magnitude8(load8(s.preR + 8 * j)) > splat8(0.0f));
    }
    e.silentRun = !anyLaneSet(sounding) ? std::min(e.silentRun + count, kSettledRunLimit) : 0;

    // A6: early reflections.
    renderEarlyVectorised(e.early, s.preL, s.preR, count, vectors, s.earlyL, s.earlyR);

    // A7: the running peak, a value that is not a number never replacing it.
    float peak = std::fabs(e.wetPeak);
    if (std::isnan(peak)) peak = 0.0f;
    if ((count & 7) == 0) {
        peak = raisedPeak(peak, s.earlyL, s.earlyR, count);
    } else {
        for (int k = 0; k < count; ++k) {
            raisePeak(peak, s.earlyL[k]);
            raisePeak(peak, s.earlyR[k]);
        }
    }

    // A8, A9: distribution onto the sixteen channels and the input diffuser.
    if (blockPathHolds(e.inputDiffuser, count)) {
        DelayBank16& first = e.inputDiffuser.stages[0];
        const RunTarget target = runTarget(first, first.writePos, s.feed, count);
        distribute(e, runs, s, target.dst);
        diffuseBlockVectorised(e.inputDiffuser, target, count, s);
    } else {
        float* feed[16];
        for (int c = 0; c < 16; ++c) feed[c] = s.feed[c];
        distribute(e, runs, s, feed);
        if (e.inputDiffuser.gliding == 1)
            e.inputDiffuser.diffuseGliding(s.feed, count);
        else
            e.inputDiffuser.diffuseBlock(s.feed, count);
    }

    // The sample loop.
    LineReadSetup lineReads;
    prepareLineReads(e, lineReads);
    alignas(32) float interp[16];
    for (int c = 0; c < 16; ++c) interp[c] = e.interpState[c][0];
    uint32_t allpassDelay[16];
    for (int c = 0; c < 16; ++c) allpassDelay[c] = static_cast<uint32_t>(e.allpassDelay[c]);
    const bool allpassOn = e.allpassOn == 1;
    // A line crossfade that ended in the previous call hands over its absorption before anything is
    // decided; while the lengths crossfade, every sample takes its own on the sample-by-sample path, and
    // the other glides take theirs from the grouped loop's ramps.
    if (e.glide.lengths != 0 && e.delayFadePos < 0) e.glide.loopAt(e, phase);
    const bool loopGlides = e.glide.loopMoves();
    const bool lengthsGlide = e.glide.lengths != 0;
    Float4 allpassGain = splat4(e.allpassGain);
    Float8 allpassGain8 = splat8(e.allpassGain);
    const int stages = e.activeLoopStages;
    const bool foldedPair = stages >= 2 && e.loopStage[1].folded == 1;
    LoopTraffic traffic;
    const uint32_t allpassFrom = e.allpassLines.writePos;
    const uint32_t lineFrom = e.lines.writePos;
    const bool allpassAhead = allpassOn && readsPrecedeWrites(e.allpassLines, allpassDelay, count);
    const bool linesBehind = lineReadsStayBehind(e, lineReads, count);
    // The common case: only the line reads, the allpasses and the absorption run sample by sample.
    const bool split = !lengthsGlide && linesBehind && (allpassAhead || !allpassOn) &&
                       (stages == 0 || (foldedPair && stageBlockHolds(e.loopStage[0], count) &&
                                        stageBlockHolds(e.loopStage[1], count)));
    const bool stagesAhead = !split && foldedPair &&
                             readsPrecedeWrites(e.loopStage[0].ring, e.loopStage[0].intDelay, count) &&
                             readsPrecedeWrites(e.loopStage[1].ring, e.loopStage[1].intDelay, count);
    const uint32_t stageFrom[2] = {e.loopStage[0].ring.writePos, e.loopStage[1].ring.writePos};
    RingTaps allpassTaps, stageTaps[2];
    if (allpassOn && !allpassAhead) prepareTaps(e.allpassLines, allpassDelay, count, allpassTaps);
    if (foldedPair && !stagesAhead && !split) {
        prepareTaps(e.loopStage[0].ring, e.loopStage[0].intDelay, count, stageTaps[0]);
        prepareTaps(e.loopStage[1].ring, e.loopStage[1].intDelay, count, stageTaps[1]);
    }
    if (!split) transposeFeed(runs, s);
    if (allpassAhead) {
        readAhead(e.allpassLines, allpassDelay, count, runs, traffic.staging, traffic.allpassRead);
    }
    if (stagesAhead) {
        for (int i = 0; i < 2; ++i) {
            readAhead(e.loopStage[i].ring, e.loopStage[i].intDelay, count, runs, traffic.staging,
                      traffic.stageRead[i]);
        }
    }

    // B7: feed fade, per sample ahead of the loop: it depends on nothing the loop computes.
    const int32_t state = e.switchState;
    const float fadeStep = e.fadeStep;
    float feedFade = e.feedFade;
    alignas(32) float feedWeight[kMaxKernelSamples];
    for (int k = 0; k < count; ++k) {
        if (state == 2) feedFade = std::min(feedFade + fadeStep, 1.0f);
        feedWeight[k] = fadeShape(feedFade);
    }
    for (int k = count; k < 8 * runs; ++k) feedWeight[k] = 0.0f;

    Float4 outGainL[4], outGainR[4];
    toVectors(e.outGainL, outGainL);
    toVectors(e.outGainR, outGainR);
    const Float8 matrixGain[2] = {load8(e.matrix.gains), load8(e.matrix.gains + 8)};
    DelayBank16& lines = e.lines;
    float* lineBase = lines.buffer.data();
    const size_t lineStride = static_cast<size_t>(lines.stride);
    alignas(32) float lateL[kMaxKernelSamples], lateR[kMaxKernelSamples];

    // The common case: the line reads, allpasses and absorption group by group over the whole call.
    // While the loop's coefficients glide, every sample takes its own from the ramps.
    LoopRamp loopRamp;
    StageRamp stageRamp;
    const bool rampsGlide = split && loopGlides;
    if (rampsGlide) makeRamps(e, phase, count, runs, loopRamp, stageRamp);
    if (split) {
        float(*const apRead)[16] = allpassOn ? traffic.allpassRead : nullptr;
        float(*const apWrite)[16] = allpassOn ? traffic.allpassWrite : nullptr;
        if (allpassOn && rampsGlide) {
            absorbLineGroups<true, true>(e, lineReads, count, interp, apRead, apWrite, traffic.absorbed, &loopRamp);
        } else if (allpassOn) {
            absorbLineGroups<true, false>(e, lineReads, count, interp, apRead, apWrite, traffic.absorbed, nullptr);
        } else if (rampsGlide) {
            absorbLineGroups<false, true>(e, lineReads, count, interp, apRead, apWrite, traffic.absorbed, &loopRamp);
        } else {
            absorbLineGroups<false, false>(e, lineReads, count, interp, apRead, apWrite, traffic.absorbed, nullptr);
        }
        lines.writePos = (lineFrom + static_cast<uint32_t>(count)) & lines.mask;
    }

    // Every other case steps all sixteen lines sample by sample.
    for (int k = 0; k < (split ? 0 : count); ++k) {
        // B0: loop coefficients that glide this cycle, for this sample.
        if (loopGlides) {
            e.glide.loopAt(e, phase + k);
            allpassGain = splat4(e.allpassGain);
            allpassGain8 = splat8(e.allpassGain);
        }

        // B1: line reads; during a length crossfade the plain reads, which also advance the fade.
        float xs[16];
        Float8 X[2];
        if (e.delayFadePos >= 0) {
            for (int c = 0; c < 16; ++c) e.interpState[c][0] = interp[c];
            readLines(e, xs);
            for (int c = 0; c < 16; ++c) interp[c] = e.interpState[c][0];
            X[0] = load8(xs);
            X[1] = load8(xs + 8);
        } else {
            readLinesFast(e, lineReads, interp, X);
        }

        // B2: in-loop allpasses: all taps first, then the new values; every delay is at least 2.
        if (allpassAhead) {
            for (int h = 0; h < 2; ++h) {
                const Float8 d = load8(&traffic.allpassRead[k][8 * h]);
                const Float8 v = X[h] + d * allpassGain8;
                X[h] = d - v * allpassGain8;
                store8(&traffic.allpassWrite[k][8 * h], v);
            }
        } else if (allpassOn) {
            DelayBank16& ap = e.allpassLines;
            const uint32_t w = ap.writePos;
            Float4 x[4], d[4], v[4];
            toHalves(X, x);
            gather16(ap, allpassTaps, allpassDelay, k, d);
            for (int g = 0; g < 4; ++g) {
                v[g] = x[g] + d[g] * allpassGain;
                x[g] = d[g] - v[g] * allpassGain;
            }
            scatter16(ap, w, v);
            ap.writePos = (w + 1u) & ap.mask;
            fromHalves(x, X);
        }

        // B3: absorption, low shelf then high shelf.
        for (int h = 0; h < 2; ++h) {
            X[h] = shelfStep(e.absorption.highShelf, h, shelfStep(e.absorption.lowShelf, h, X[h]));
        }
        const uint32_t lw = lines.writePos;
        lines.writePos = (lw + 1u) & lines.mask;

        // B4: in-loop diffusion.
        if (stagesAhead) {
            diffuseFoldedPairAhead(e.loopStage[0], e.loopStage[1], traffic, k, X);
        } else if (foldedPair) {
            Float4 x[4];
            toHalves(X, x);
            diffuseFoldedPair(e.loopStage[0], e.loopStage[1], stageTaps, k, x);
            fromHalves(x, X);
        } else if (stages >= 1) {
            store8(xs, X[0]);
            store8(xs + 8, X[1]);
            e.loopStage[0].diffuseSample(xs);
            if (stages >= 2) e.loopStage[1].diffuseSample(xs);
            X[0] = load8(xs);
            X[1] = load8(xs + 8);
        }

        // B5: late outputs, summed in four lanes of four lines each.
        Float4 x[4];
        toHalves(X, x);
        Float4 sumL = outGainL[0] * x[0];
        Float4 sumR = outGainR[0] * x[0];
        for (int g = 1; g < 4; ++g) {
            sumL = fma4(outGainL[g], x[g], sumL);
            sumR = fma4(outGainR[g], x[g], sumR);
        }
        lateL[k] = (sumL[0] + sumL[2]) + (sumL[1] + sumL[3]);
        lateR[k] = (sumR[0] + sumR[2]) + (sumR[1] + sumR[3]);

        // B6: feedback matrix.
        transform16x8(X);

        // B8: line writes, after this sample's reads.
        const Float8 weight = splat8(feedWeight[k]);
        for (int h = 0; h < 2; ++h) {
            const Float8 y = X[h] * matrixGain[h];
            const Float8 in = fma8(load8(&s.feedBySample[k][8 * h]), weight, y);
            if (linesBehind) {
                store8(&traffic.lineWrite[k][8 * h], in);
            } else {
                for (int l = 0; l < 8; ++l) lineBase[static_cast<size_t>(8 * h + l) * lineStride + lw] = in[l];
            }
        }
    }

    if (allpassAhead) writeBehind(e.allpassLines, allpassFrom, traffic.allpassWrite, count, runs, traffic.staging);
    if (split) {
        // B4 to B8 for the whole call, the absorbed values turned channel-major first.
        for (int k = count; k < 8 * runs; ++k) {
            for (int c = 0; c < 16; ++c) traffic.absorbed[k][c] = 0.0f;
        }
        DelayBank16& stageA = e.loopStage[0].ring;
        RunTarget absorbed = runTarget(stageA, stageA.writePos, traffic.staging, count);
        if (!foldedPair) {
            absorbed.direct = false;
            for (int c = 0; c < 16; ++c) absorbed.dst[c] = traffic.staging[c];
        }
        scatterRuns(traffic.absorbed, absorbed.dst, runs);
        if (rampsGlide) {
            loopTail<true>(e, foldedPair, s.feed, feedWeight, absorbed, traffic.staging, lineFrom, count, runs, lateL,
                           lateR, &stageRamp);
            // The coefficients of the call's last sample stay in force, as the sample-by-sample path leaves them.
            e.glide.loopAt(e, phase + count - 1);
        } else {
            loopTail<false>(e, foldedPair, s.feed, feedWeight, absorbed, traffic.staging, lineFrom, count, runs,
                            lateL, lateR, nullptr);
        }
    } else {
        if (stagesAhead) {
            for (int i = 0; i < 2; ++i) {
                writeBehind(e.loopStage[i].ring, stageFrom[i], traffic.stageWrite[i], count, runs,
                            traffic.staging);
            }
        }
        if (linesBehind) writeBehind(e.lines, lineFrom, traffic.lineWrite, count, runs, traffic.staging);
    }
    for (int c = 0; c < 16; ++c) e.interpState[c][0] = interp[c];

    // B9 and B10, sample by sample: output controls and the output mix.
    float wetFade = e.wetFade;
    Smoother width = e.widthLevel, late = e.lateLevel, earlyLevel = e.earlyLevel;
    Smoother dry = e.dryGain, wet = e.wetGain, output = e.outputGain;
    const bool resting = state == 0 && width.settled() && late.settled() && earlyLevel.settled() &&
                         dry.settled() && wet.settled() && output.settled();
    if (resting && (count & 7) == 0) {
        // Resting controls do not move, so every gain is the same for the whole call.
        mixResting(width.current, fadeShape(wetFade) * wet.current, dry.current, earlyLevel.current,
                   late.current, output.current, s, lateL, lateR, count, peak, outL, outR);
    }
    for (int k = resting && (count & 7) == 0 ? count : 0; k < count; ++k) {
        raisePeak(peak, lateL[k]);
        raisePeak(peak, lateR[k]);
        width.step();
        late.step();
        earlyLevel.step();
        if (state == 2) {
            wetFade = std::min(wetFade + fadeStep, 1.0f);
        } else if (state == 1) {
            wetFade = std::max(wetFade - fadeStep, 0.0f);
        }
        dry.step();
        wet.step();
        output.step();

        const float mid = (lateL[k] + lateR[k]) * 0.5f;
        const float side = ((lateL[k] - lateR[k]) * 0.5f) * width.current;
        const float a = fadeShape(wetFade) * wet.current;
        const float D = dry.current;
        const float E = earlyLevel.current;
        const float Lt = late.current;
        const float O = output.current;
        outL[k] = O * std::fma(D, s.dryL[k], std::fma(Lt, mid + side, E * s.earlyL[k]) * a);
        outR[k] = O * std::fma(D, s.dryR[k], std::fma(Lt, mid - side, E * s.earlyR[k]) * a);
    }
    e.feedFade = feedFade;
    e.wetFade = wetFade;
    e.widthLevel = width;
    e.lateLevel = late;
    e.earlyLevel = earlyLevel;
    e.dryGain = dry;
    e.wetGain = wet;
    e.outputGain = output;

    // C: the running peak, kept for the meters.
    e.wetPeak = peak;
}

}  // namespace

void processKernel(ReverbEngine& engine, const float* inL, const float* inR, float* outL, float* outR,
                   int32_t count) {
    // The first call of a control cycle divides afresh for every modulated line.
    if (engine.controlPhase == 0) {
        for (int32_t& tap : engine.readTapCache) tap = -1;
    }
    int32_t done = 0;
    while (done < count) {
        const int32_t n = std::min(count - done, kMaxKernelSamples);
        kernelBlock(engine, inL + done, inR + done, outL + done, outR + done, n, engine.controlPhase + done);
        done += n;
    }
}

}  // namespace veltrane
