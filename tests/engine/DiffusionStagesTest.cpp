// Diffusion stages: the loop stage's impulse response and energy, the input diffuser's glide, and the
// agreement of its block-wise, sample-wise and gliding paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "engine/DiffusionStages.h"

namespace veltrane {
namespace {

TEST(LoopStage, ImpulseOnChannelZeroSpreadsEvenlyAfterItsDelay) {
    struct Case {
        uint8_t decayOn;
        float expected;
    };
    for (Case cs : {Case{0, 0.25f}, Case{1, 0.25f * 0.5f}}) {
        LoopStage stage;
        stage.ring.allocate(64);
        for (int c = 0; c < 16; ++c) {
            stage.sign[c] = 0.25f;
            stage.intDelay[c] = 5 + static_cast<uint32_t>(c);
            stage.decayGain[c] = 0.9f;
        }
        stage.decayGain[0] = 0.5f;
        stage.decayOn = cs.decayOn;
        for (int n = 0; n < 40; ++n) {
            float x[16] = {};
            if (n == 0) x[0] = 1.0f;
            stage.diffuseSample(x);
            for (int c = 0; c < 16; ++c) {
                ASSERT_EQ(x[c], n == 5 ? cs.expected : 0.0f) << "decayOn " << int(cs.decayOn) << " n " << n;
            }
        }
    }
}

TEST(LoopStage, KeepsEnergyWithAnySigns) {
    // Delay 0 on every channel makes one sample an orthogonal map: out energy = in energy.
    const unsigned seed = 20240611u;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    LoopStage stage;
    stage.ring.allocate(16);
    for (int c = 0; c < 16; ++c) stage.sign[c] = (rng() & 1u) ? 0.25f : -0.25f;
    for (int n = 0; n < 200; ++n) {
        float x[16];
        double in = 0.0;
        for (int c = 0; c < 16; ++c) {
            x[c] = value(rng);
            in += double(x[c]) * x[c];
        }
        stage.diffuseSample(x);
        double out = 0.0;
        for (int c = 0; c < 16; ++c) out += double(x[c]) * x[c];
        ASSERT_NEAR(out, in, in * 1e-6) << "sample " << n;
    }
}

std::unique_ptr<InputDiffuser> handDiffuser(uint32_t length) {
    auto d = std::make_unique<InputDiffuser>();
    for (int s = 0; s < kDiffuserStages; ++s) {
        d->stages[s].allocate(length);
        d->maxDelay[s] = static_cast<float>(length - 4);
        for (int c = 0; c < 16; ++c) d->sign[s][c] = ((s * 16 + c) * 7 % 3 == 0) ? -0.25f : 0.25f;
    }
    return d;
}

TEST(InputDiffuser, GlideMovesAtTheFixedRateAndLandsExactly) {
    // A 1-sample move takes ~200 steps of 0.005; a move within one step is closed at once. Either way
    // the delay lands exactly on the target and the glide ends in that same step.
    struct Case {
        float from, to;
        int minSteps, maxSteps;
    };
    for (Case cs : {Case{3.0f, 4.0f, 199, 201}, Case{10.0f, 9.0f, 199, 201}, Case{7.0f, 7.004f, 1, 1},
                    Case{7.0f, 6.996f, 1, 1}}) {
        auto d = handDiffuser(64);
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) {
                d->current[s][c] = cs.from;
                d->target[s][c] = cs.to;
                d->intDelay[s][c] = static_cast<uint32_t>(cs.from);
            }
        }
        // One channel that does not move must not keep the set gliding.
        d->current[2][9] = d->target[2][9] = 5.0f;
        d->gliding = 1;
        int steps = 0;
        float previous = cs.from;
        while (d->gliding == 1 && steps < 1000) {
            d->glide();
            ++steps;
            ASSERT_LE(std::fabs(d->current[0][0] - previous), 0.005f + 1e-6f);
            previous = d->current[0][0];
        }
        EXPECT_GE(steps, cs.minSteps) << cs.from << " -> " << cs.to;
        EXPECT_LE(steps, cs.maxSteps) << cs.from << " -> " << cs.to;
        EXPECT_EQ(d->current[0][0], cs.to);
        EXPECT_EQ(d->current[3][15], cs.to);
        EXPECT_EQ(d->intDelay[1][4], static_cast<uint32_t>(cs.to));
        EXPECT_EQ(d->intDelay[2][9], 5u);
    }
}

TEST(InputDiffuser, BlockAndSamplePathsAgree) {
    // Two diffusers with the same integer delays and input: one runs its block path, the other is
    // sent down the sample-wise path (raising gliding with current = target makes the glide end at
    // the first sample, and the rest of the call reads the integer delays sample by sample).
    // Delays reach length - 32 in the first case and the stage maximum, length - 4, in the second.
    const uint32_t length = 128;
    for (uint32_t longest : {length - 32u, length - 4u}) {
        const unsigned seed = 777u + longest;
        std::printf("seed %u\n", seed);
        std::mt19937 rng(seed);
        auto block = handDiffuser(length);
        auto sample = handDiffuser(length);
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) {
                const uint32_t delay = (s == 0 && c == 0) ? longest : rng() % (longest + 1);
                block->intDelay[s][c] = sample->intDelay[s][c] = delay;
                block->current[s][c] = block->target[s][c] = static_cast<float>(delay);
                sample->current[s][c] = sample->target[s][c] = static_cast<float>(delay);
            }
        }
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int call = 0; call < 60; ++call) {
            const int count = 1 + static_cast<int>(rng() % 32);
            float a[16][32], b[16][32];
            for (int c = 0; c < 16; ++c) {
                for (int k = 0; k < count; ++k) a[c][k] = b[c][k] = value(rng);
            }
            block->diffuseBlock(a, count);
            sample->gliding = 1;
            sample->diffuseBlock(b, count);
            ASSERT_EQ(sample->gliding, 0);
            for (int c = 0; c < 16; ++c) {
                for (int k = 0; k < count; ++k) {
                    ASSERT_EQ(a[c][k], b[c][k]) << "longest " << longest << " call " << call << " c " << c;
                }
            }
        }
    }
}

TEST(InputDiffuser, GlidingPathGivesTheBitsOfTheSampleWisePath) {
    // diffuseGliding against diffuseBlock on two equal diffusers, call after call of random lengths,
    // until both glides have ended: the outputs, the delays and the rings' positions stay identical.
    // The cases reach what the stage-by-stage order must keep: a glide that ends within a call (and
    // one that has ended before its first sample), delays of 0 and delays at the stage maximum,
    // length - 4, which reach back into what a call overwrites.
    struct Case {
        const char* name;
        float from, to;  // delays are drawn between these (uniformly, whole or fractional)
        float move;      // largest distance from current to target
    };
    const uint32_t length = 128;
    const float top = static_cast<float>(length - 4);
    for (Case cs : {Case{"short moves", 2.0f, 100.0f, 0.3f}, Case{"long moves", 2.0f, 100.0f, 3.0f},
                    Case{"arrived", 2.0f, 100.0f, 0.0f}, Case{"at the maximum", top - 1.0f, top, 1.0f},
                    Case{"to zero", 0.0f, 1.0f, 1.0f}}) {
        const unsigned seed = 4242u;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> where(cs.from, cs.to), step(-cs.move, cs.move);
        auto plain = handDiffuser(length);
        auto fast = handDiffuser(length);
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) {
                const float target = std::round(where(rng));
                const float current = rng() % 4 == 0 ? target : std::clamp(target + step(rng), cs.from, cs.to);
                for (InputDiffuser* d : {plain.get(), fast.get()}) {
                    d->target[s][c] = target;
                    d->current[s][c] = current;
                    d->intDelay[s][c] = static_cast<uint32_t>(current);
                }
            }
        }
        plain->gliding = fast->gliding = 1;
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        int calls = 0;
        for (int after = 0; after < 3 && calls < 5000; ++calls) {
            const int count = 1 + static_cast<int>(rng() % 32);
            float a[16][32], b[16][32];
            for (int c = 0; c < 16; ++c) {
                for (int k = 0; k < count; ++k) a[c][k] = b[c][k] = value(rng);
            }
            plain->diffuseBlock(a, count);
            if (fast->gliding == 1)
                fast->diffuseGliding(b, count);
            else
                fast->diffuseBlock(b, count);
            if (plain->gliding == 0) ++after;
            ASSERT_EQ(fast->gliding, plain->gliding) << cs.name << " call " << calls;
            for (int s = 0; s < kDiffuserStages; ++s) {
                ASSERT_EQ(fast->stages[s].writePos, plain->stages[s].writePos) << cs.name;
                for (int c = 0; c < 16; ++c) {
                    ASSERT_EQ(fast->current[s][c], plain->current[s][c]) << cs.name << " call " << calls;
                    ASSERT_EQ(fast->intDelay[s][c], plain->intDelay[s][c]) << cs.name << " call " << calls;
                }
            }
            for (int c = 0; c < 16; ++c) {
                for (int k = 0; k < count; ++k) {
                    ASSERT_EQ(a[c][k], b[c][k]) << cs.name << " call " << calls << " c " << c << " k " << k;
                }
            }
        }
        EXPECT_EQ(plain->gliding, 0) << cs.name << ": the glide ends";
    }
}

TEST(InputDiffuser, GlideReadsInterpolateAndContinueWithoutAJump) {
    // A slow ramp through a diffuser whose delays glide by one sample: the output keeps moving by
    // the ramp's own step (no jump when the glide ends) and ends up delayed by the new lengths.
    auto d = handDiffuser(64);
    for (int s = 0; s < kDiffuserStages; ++s) {
        for (int c = 0; c < 16; ++c) {
            d->sign[s][c] = 0.25f;
            d->current[s][c] = 2.0f;
            d->intDelay[s][c] = 2;
            d->target[s][c] = 3.0f;
        }
    }
    d->gliding = 1;
    // With all signs +0.25 and equal delays, a signal on channel 0 alone spreads to 0.25 on every
    // channel in one stage and gathers back onto channel 0 in the next: after four stages channel 0
    // carries the input, delayed by the four stage delays.
    float previous = 0.0f;
    int n = 0;
    for (int call = 0; call < 20; ++call) {
        float feed[16][32] = {};
        for (int k = 0; k < 32; ++k) feed[0][k] = 0.001f * static_cast<float>(n + k);
        d->diffuseBlock(feed, 32);
        for (int k = 0; k < 32; ++k, ++n) {
            const float y = feed[0][k];
            if (n > 20) {
                ASSERT_NEAR(y - previous, 0.001f, 1e-4f) << "sample " << n;
            }
            previous = y;
        }
    }
    EXPECT_EQ(d->gliding, 0);
    // Four stages of three samples each.
    EXPECT_NEAR(previous, 0.001f * static_cast<float>(n - 1 - 12), 1e-4f);
}

}  // namespace
}  // namespace veltrane
