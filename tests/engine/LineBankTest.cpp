// Reads of the sixteen feedback lines: integer and interpolated delays, and the length crossfade.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// An engine with only a small line ring; everything else stays as constructed.
std::unique_ptr<ReverbEngine> lineEngine(uint32_t length = 256) {
    auto e = std::make_unique<ReverbEngine>();
    e->lines.allocate(length);
    return e;
}

// The value the lines get at time n; distinct per line and per sample.
float signal(int c, int n) { return static_cast<float>(n + 1) + 1000.0f * static_cast<float>(c); }

// One sample as the kernel does it: read all lines, then write the new inputs.
void tick(ReverbEngine& e, int n, float x[16]) {
    readLines(e, x);
    for (int c = 0; c < 16; ++c) e.lines.channel(c)[e.lines.writePos] = signal(c, n);
    e.lines.writePos = (e.lines.writePos + 1u) & e.lines.mask;
}

TEST(LineBank, IntegerDelaysReadTheSampleWrittenThatLongAgo) {
    // Even lines modulated with a zero offset (an integer delay through the interpolator), odd lines
    // plain; delays span 1 to the far end of the ring.
    auto e = lineEngine(64);
    const int32_t delays[16] = {1, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 50, 59, 62, 63};
    for (int c = 0; c < 16; ++c) {
        e->lineDelay[c] = delays[c];
        e->modulation.lineModulated[c] = (c % 2 == 0) ? 1 : 0;
    }
    float x[16];
    for (int n = 0; n < 300; ++n) {
        tick(*e, n, x);
        for (int c = 0; c < 16; ++c) {
            const float expected = n >= delays[c] ? signal(c, n - delays[c]) : 0.0f;
            ASSERT_EQ(x[c], expected) << "line " << c << " sample " << n;
        }
    }
}

TEST(LineBank, FractionalDelayHasTheRequestedDelayAtLowFrequencies) {
    // A ramp through the first-order allpass settles to the ramp delayed by exactly d; the
    // modulation increment moves the delay from the integer length to the wanted fraction.
    const float fractions[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.9f, -0.3f};
    for (float frac : fractions) {
        auto e = lineEngine(256);
        e->lineDelay[0] = 20;
        e->modulation.lineModulated[0] = 1;
        e->modulation.modIncrement[0] = frac;
        float x[16];
        readLines(*e, x);  // the first read applies the increment once
        e->modulation.modIncrement[0] = 0.0f;
        const float d = 20.0f + frac;
        float last = 0.0f;
        for (int n = 0; n < 400; ++n) {
            readLines(*e, x);
            last = x[0];
            e->lines.channel(0)[e->lines.writePos] = 0.01f * static_cast<float>(n);
            e->lines.writePos = (e->lines.writePos + 1u) & e->lines.mask;
        }
        // The last read came just before sample 399 was written: the ramp delayed by d from there.
        EXPECT_NEAR(last, 0.01f * (399.0f - d), 1e-4f) << "fraction " << frac;
    }
}

TEST(LineBank, UnmodulatedOffsetsStillAdvance) {
    auto e = lineEngine();
    e->lineDelay[3] = 10;
    e->modulation.modIncrement[3] = 0.125f;
    float x[16];
    for (int n = 0; n < 8; ++n) tick(*e, n, x);
    EXPECT_EQ(e->modulation.modOffset[3], 1.0f);
    // The read ignores the offset: still exactly the sample ten writes ago.
    tick(*e, 8, x);
    EXPECT_EQ(x[3], 0.0f);
    for (int n = 9; n < 20; ++n) tick(*e, n, x);
    EXPECT_EQ(x[3], signal(3, 9));
}

TEST(LineBank, LengthCrossfadeWeightsAndHandOver) {
    // Engine A crossfades from the old to the new lengths; engine B reads the new lengths alone from
    // the same starting state. Every crossfade sample must be old + (new - old) * n/N with B's read as
    // "new", and after N samples A must continue exactly as B.
    const int N = 16;
    auto a = lineEngine();
    auto b = lineEngine();
    for (int c = 0; c < 16; ++c) {
        const bool modulated = c % 3 != 1;
        a->modulation.lineModulated[c] = b->modulation.lineModulated[c] = modulated ? 1 : 0;
        a->previousLineDelay[c] = 10 + c;
        a->lineDelay[c] = b->lineDelay[c] = 30 + 2 * c;
        a->modulation.modIncrement[c] = b->modulation.modIncrement[c] = 0.003f * static_cast<float>(c + 1);
    }
    a->delayFadeLength = N;

    // Warm both up without a crossfade (A at its old lengths), so the interpolators hold state.
    auto warm = [](ReverbEngine& e, const int32_t* delays) {
        int32_t keep[16];
        for (int c = 0; c < 16; ++c) {
            keep[c] = e.lineDelay[c];
            e.lineDelay[c] = delays[c];
        }
        float x[16];
        for (int n = 0; n < 100; ++n) tick(e, n, x);
        for (int c = 0; c < 16; ++c) e.lineDelay[c] = keep[c];
    };
    warm(*a, a->previousLineDelay);
    warm(*b, b->lineDelay);
    // Start the crossfade as the control update does (slot 0 copied into slot 1); B's new-length read
    // starts from that same state.
    for (int c = 0; c < 16; ++c) a->interpState[c][1] = b->interpState[c][0] = a->interpState[c][0];
    a->delayFadePos = 0;

    // The old read, computed alone on a copy of A's state kept at the old lengths.
    auto old = lineEngine();
    for (int c = 0; c < 16; ++c) {
        old->modulation.lineModulated[c] = a->modulation.lineModulated[c];
        old->lineDelay[c] = a->previousLineDelay[c];
        old->modulation.modIncrement[c] = a->modulation.modIncrement[c];
    }
    warm(*old, old->lineDelay);

    float xa[16], xb[16], xo[16];
    for (int n = 100; n < 100 + N + 40; ++n) {
        const int fadeSample = n - 100;
        tick(*a, n, xa);
        tick(*b, n, xb);
        tick(*old, n, xo);
        for (int c = 0; c < 16; ++c) {
            if (fadeSample < N) {
                const float t = static_cast<float>(fadeSample) / static_cast<float>(N);
                ASSERT_EQ(xa[c], xo[c] + (xb[c] - xo[c]) * t) << "line " << c << " fade sample " << fadeSample;
            } else {
                ASSERT_EQ(xa[c], xb[c]) << "line " << c << " after the fade, sample " << fadeSample;
            }
        }
        EXPECT_EQ(a->delayFadePos, fadeSample + 1 < N ? fadeSample + 1 : -1);
    }
}

}  // namespace
}  // namespace veltrane
