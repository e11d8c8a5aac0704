// The glides of gains and of the pre-delay: they start without a corner and land without a jump.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Smoother.h"

namespace veltrane {
namespace {

TEST(Smoother, GlideStartsFlatAndLandsExactly) {
    Smoother s(smoothingCoefficient(48000.0, 0.0075), 1.0f, 1.0f);
    s.target = 0.5f;
    // A single one-pole stage would move coef * 0.5 at once; two stages start with a tiny step.
    s.step();
    const float first = 1.0f - s.current;
    EXPECT_LT(first, 0.5f * s.coef * s.coef * 1.01f);
    float previousStep = first;
    bool slowed = false;
    for (int i = 0; i < 48000 && !s.settled(); ++i) {
        const float before = s.current;
        s.step();
        const float step = before - s.current;
        EXPECT_GE(step, 0.0f) << "sample " << i;  // never overshoots back
        slowed = slowed || step < previousStep;
        previousStep = step;
    }
    EXPECT_TRUE(slowed);
    EXPECT_TRUE(s.settled());
    EXPECT_EQ(s.current, 0.5f);
}

TEST(DelayGlide, LandsOnItsTargetWithoutAJump) {
    // In single precision these glides stopped short and then jumped: 0.65 samples at 44.1 kHz
    // (18 -> 120 ms), 2.8 at 48 kHz, 11 at 96 kHz and 45 at 192 kHz (to 500 ms).
    struct Case {
        double rate, fromMs, toMs;
    };
    for (const Case& c : {Case{44100.0, 18.0, 120.0}, Case{48000.0, 18.0, 120.0}, Case{96000.0, 18.0, 120.0},
                          Case{192000.0, 18.0, 500.0}, Case{192000.0, 500.0, 0.0}}) {
        const float from = static_cast<float>(c.fromMs * 0.001 * c.rate);
        const float to = static_cast<float>(c.toMs * 0.001 * c.rate);
        DelayGlide d(1.0 - std::exp(-1.0 / (c.rate * 0.03)), from, from);
        d.target = to;
        float largest = 0.0f, last = 0.0f;
        int steps = 0;
        for (; steps < 20 * static_cast<int>(c.rate) && !d.settled(); ++steps) {
            const float before = d.current;
            d.step();
            last = std::fabs(d.current - before);
            largest = std::max(largest, last);
        }
        EXPECT_TRUE(d.settled()) << c.rate << " Hz, " << c.toMs << " ms";
        EXPECT_EQ(d.current, to);
        EXPECT_LT(last, 1e-3f) << "the landing step at " << c.rate << " Hz";
        EXPECT_LE(largest, static_cast<float>(DelayGlide::kMaxSpeed) + 1e-3f) << c.rate << " Hz";
    }
}

}  // namespace
}  // namespace veltrane
