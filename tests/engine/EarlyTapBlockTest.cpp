// Early reflections: tap sums, the low-pass of the later taps, and the crossfade between tap sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/EarlyReflections.h"

namespace veltrane {
namespace {

std::unique_ptr<EarlyReflections> handEarly() {
    auto e = std::make_unique<EarlyReflections>();
    e->ring.allocate(256);
    e->lowpassCoef = 1.0f;
    return e;
}

// Runs a whole signal through in calls of the given lengths (cycled).
void render(EarlyReflections& e, const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& outL,
            std::vector<float>& outR, const std::vector<int>& lengths) {
    outL.assign(l.size(), 0.0f);
    outR.assign(r.size(), 0.0f);
    size_t pos = 0;
    for (size_t i = 0; pos < l.size(); ++i) {
        const int n = std::min<int>(lengths[i % lengths.size()], static_cast<int>(l.size() - pos));
        e.renderEarly(&l[pos], &r[pos], n, &outL[pos], &outR[pos]);
        pos += static_cast<size_t>(n);
    }
}

TEST(EarlyTapBlock, TapsDelayAndWeighTheirInputs) {
    // Left out: first-order tap from the left input (delay 0, gain 1) and a later tap from the right
    // input (delay 37, gain 0.5) through a low-pass with coefficient 1, i.e. unfiltered. Right out:
    // a first-order tap from the left input at the longest delay a tap may have, ring length - 8,
    // which reaches back into the span a 32-sample call overwrites. Calls of varied lengths must not
    // matter. (The low-pass step with coefficient 1 is
    // state + (x - state), which may round by one unit.)
    auto e = handEarly();
    EarlyTapSet& set = e->tapSets[0];
    set.firstOrder[0][0] = 1;
    set.gain[0][0][0] = 1.0f;
    set.delay[0][1][5] = 37;
    set.gain[0][1][5] = 0.5f;
    set.firstOrder[1][0] = 1;
    set.delay[1][0][0] = 248;
    set.gain[1][0][0] = 1.0f;
    const unsigned seed = 4242u;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> l(600), r(600), outL, outR;
    for (size_t n = 0; n < l.size(); ++n) l[n] = value(rng), r[n] = value(rng);
    render(*e, l, r, outL, outR, {1, 32, 7, 13, 32, 2});
    for (size_t n = 0; n < l.size(); ++n) {
        const float late = n >= 37 ? 0.5f * r[n - 37] : 0.0f;
        ASSERT_NEAR(outL[n], l[n] + late, 1e-6f) << "sample " << n;
        ASSERT_EQ(outR[n], n >= 248 ? l[n - 248] : 0.0f) << "sample " << n;
    }
}

TEST(EarlyTapBlock, LowPassSmoothsOnlyTheLaterTaps) {
    // A unit step on a later tap rises as 1 - (1 - c)^(n + 1); the direct tap stays a step.
    auto e = handEarly();
    e->lowpassCoef = 0.25f;
    EarlyTapSet& set = e->tapSets[0];
    set.firstOrder[1][1] = 1;
    set.gain[1][1][0] = 1.0f;  // right out, direct from the right input
    set.gain[0][0][3] = 1.0f;  // left out, later tap from the left input
    std::vector<float> l(64, 1.0f), r(64, 1.0f), outL, outR;
    render(*e, l, r, outL, outR, {32});
    for (int n = 0; n < 64; ++n) {
        EXPECT_NEAR(outL[n], 1.0 - std::pow(0.75, n + 1), 1e-6) << n;
        EXPECT_EQ(outR[n], 1.0f) << n;
    }
}

TEST(EarlyTapBlock, ZeroGainLaterTapsAreSkippedFirstOrderTapsAreNot) {
    // Only observable with an infinite input: a summed zero-gain tap turns it into not-a-number.
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int firstOrder;
        bool expectNaN;
    };
    for (Case cs : {Case{0, false}, Case{1, true}}) {
        auto e = handEarly();
        e->tapSets[0].firstOrder[0][0] = cs.firstOrder;
        float l[4] = {inf, 0.0f, 0.0f, 0.0f}, r[4] = {}, outL[4], outR[4];
        e->renderEarly(l, r, 4, outL, outR);
        EXPECT_EQ(std::isnan(outL[0]), cs.expectNaN) << "first-order taps " << cs.firstOrder;
        EXPECT_EQ(outR[0], 0.0f);
    }
}

TEST(EarlyTapBlock, CrossfadeTakesExactly1024SamplesAcrossCalls) {
    // Set 0 passes the left input at gain 1, set 1 at gain 2 (both direct). With a constant input of
    // 1 the fade sample n must read 1 + v with v = f * f * (3 - 2 f), f = n/1024 (a crossfade without
    // corners), then 2 once the sets have swapped.
    const unsigned seed = 1024u;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    for (int activeSet : {0, 1}) {
        auto e = handEarly();
        e->activeSet = activeSet;
        EarlyTapSet& oldSet = e->tapSets[activeSet];
        EarlyTapSet& newSet = e->tapSets[1 - activeSet];
        oldSet.firstOrder[0][0] = newSet.firstOrder[0][0] = 1;
        oldSet.gain[0][0][0] = 1.0f;
        newSet.gain[0][0][0] = 2.0f;
        // Run a little before the fade starts, so it begins inside the ring's history.
        float one[32], outL[32], outR[32];
        for (float& v : one) v = 1.0f;
        e->renderEarly(one, one, 5, outL, outR);
        e->fadePos = 0;
        int n = 0;
        while (n < 1100) {
            const int count = 1 + static_cast<int>(rng() % 32);
            e->renderEarly(one, one, count, outL, outR);
            for (int k = 0; k < count; ++k, ++n) {
                const float f = static_cast<float>(n) / 1024.0f;
                const float v = f * f * (3.0f - 2.0f * f);
                const float expected = n < 1024 ? v * 2.0f + (1.0f - v) * 1.0f : 2.0f;
                ASSERT_EQ(outL[k], expected) << "active " << activeSet << " fade sample " << n;
            }
            if (n < 1024) {
                EXPECT_EQ(e->fadePos, n);
                EXPECT_EQ(e->activeSet, activeSet);
            } else {
                EXPECT_EQ(e->fadePos, -1);
                EXPECT_EQ(e->activeSet, 1 - activeSet);
            }
        }
    }
}

}  // namespace
}  // namespace veltrane
