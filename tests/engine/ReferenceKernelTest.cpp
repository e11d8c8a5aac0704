// The plain kernel on a small hand-built engine: call-size and buffer-aliasing invariance, the output
// mix, the fades, the silence count, the pre-delay, and the first arrival of the late reverb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// Sets all three values of the smoother together, so the gain rests at exactly this value from the
// first sample. The coefficient stays nonzero, so a test can still start a glide by changing
// target alone afterwards.
void settle(Smoother& s, float value) {
    s.coef = 0.01f;
    s.current = s.target = s.approach = value;
}

// A small, stable engine filled by hand: every block of the sound path is active and does something.
std::unique_ptr<ReverbEngine> handEngine(unsigned seed) {
    // The generator is local and its draws come in a fixed order, so one seed gives one engine.
    // The bit-exact comparisons of several runs depend on that; a draw added or moved here changes
    // every value after it.
    std::mt19937 rng(seed);
    // The size 0.25 is 1/sqrt(16), so the squares of sixteen such gains add up to 1 and no set of
    // them raises the level by its length.
    auto pm = [&rng]() { return (rng() & 1u) ? 0.25f : -0.25f; };
    auto e = std::make_unique<ReverbEngine>();

    e->highPassFilters[0] = e->highPassFilters[1] = Biquad{0.9f, -0.9f, 0.0f, -0.8f, 0.0f, 0.0f, 0.0f};
    e->preDelayLine.allocate(64);
    // The two delays differ, so the pre-delay is still gliding through fractional positions during
    // the first calls. Both stay far inside the 64-sample ring.
    e->preDelaySamples = DelayGlide{0.05f, 3.5f, 7.25f};

    e->early.ring.allocate(64);
    e->early.lowpassCoef = 0.3f;
    for (int o = 0; o < 2; ++o) {
        for (int i = 0; i < 2; ++i) {
            // Two of the six taps count as first order, which leaves the other four on the
            // low-passed side. The delays drawn below are 0 to 49 and so fit the ring of 64.
            e->early.tapSets[0].firstOrder[o][i] = 2;
            for (int t = 0; t < 6; ++t) {
                e->early.tapSets[0].delay[o][i][t] = static_cast<int32_t>(rng() % 50);
                e->early.tapSets[0].gain[o][i][t] = pm();
            }
        }
    }

    for (int c = 0; c < 16; ++c) {
        e->inGainL[c] = pm();
        e->inGainR[c] = pm();
        e->outGainL[c] = pm();
        e->outGainR[c] = pm();
        e->matrix.gains[c] = pm();
    }

    for (int s = 0; s < kDiffuserStages; ++s) {
        e->inputDiffuser.stages[s].allocate(64);
        for (int c = 0; c < 16; ++c) {
            e->inputDiffuser.intDelay[s][c] = rng() % 60;
            // The fractional delays equal the integer ones, so the diffuser's gliding path and its
            // plain path have to give the same samples. Setting the gliding flag then changes the
            // route but not the expected output.
            e->inputDiffuser.current[s][c] = e->inputDiffuser.target[s][c] =
                static_cast<float>(e->inputDiffuser.intDelay[s][c]);
            e->inputDiffuser.sign[s][c] = pm();
        }
    }

    e->lines.allocate(128);
    for (int c = 0; c < 16; ++c) {
        // Delays run from 20 to 95. The shortest is below 32, so a full-length call reads back
        // samples that it wrote itself. The largest offset starts at 0.74 and grows by 0.001 a
        // sample, about 2 over a 2000-sample run, which keeps the longest read near 98 in a ring
        // of 128.
        e->lineDelay[c] = 20 + 5 * c;
        e->modulation.lineModulated[c] = c % 2 == 0 ? 1 : 0;
        e->modulation.modOffset[c] = 0.37f * static_cast<float>(c % 3);
        e->modulation.modIncrement[c] = 0.001f;
    }

    e->allpassLines.allocate(16);
    e->allpassOn = 1;
    e->allpassGain = 0.5f;
    // Delays of 2 to 6 samples, also much shorter than a call, so the allpass feeds back within a
    // single call.
    for (int c = 0; c < 16; ++c) e->allpassDelay[c] = 2 + c % 5;

    for (int c = 0; c < 16; ++c) {
        e->absorption.lowShelf.b0[c] = 0.9f;
        e->absorption.highShelf.b0[c] = 0.5f;
        e->absorption.highShelf.b1[c] = 0.3f;
        e->absorption.highShelf.a1[c] = -0.2f;
    }

    e->activeLoopStages = 2;
    for (LoopStage& stage : e->loopStage) {
        stage.ring.allocate(32);
        stage.decayOn = 1;
        for (int c = 0; c < 16; ++c) {
            stage.intDelay[c] = rng() % 28;
            stage.sign[c] = pm();
            // A factor below 1 takes energy out of the loop on each pass; the tests that run for
            // many calls need the tail to stay bounded.
            stage.decayGain[c] = 0.95f;
        }
    }

    settle(e->dryGain, 0.6f);
    settle(e->wetGain, 0.8f);
    settle(e->outputGain, 1.2f);
    settle(e->earlyLevel, 0.45f);
    settle(e->lateLevel, 1.0f);
    settle(e->widthLevel, 1.3f);
    // Only the target moves, so current starts at 0.8 and glides down. This makes the call-length
    // test notice a gain that advances per call instead of per sample. Tests that expect an exact
    // wet gain must settle it again.
    e->wetGain.target = 0.7f;  // one gain gliding
    return e;
}

// The generator is taken by reference, so successive calls continue one sequence and the left and
// right inputs differ.
std::vector<float> noise(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = value(rng);
    return v;
}

TEST(ReferenceKernel, CallLengthAndInPlaceBuffersDoNotChangeTheOutput) {
    // The same engine and input run in calls of 32, in calls of 1, and in calls of random length with
    // the outputs written over the inputs; all three give bit-identical output.
    const unsigned seed = 31337u;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const size_t total = 2000;
    const std::vector<float> inL = noise(rng, total), inR = noise(rng, total);

    auto runSeparate = [&](int step) {
        // The kernel changes the engine's state, so each run needs a fresh engine from the same
        // seed.
        auto e = handEngine(seed);
        e->inputDiffuser.gliding = 1;  // the first call goes down the diffuser's sample-wise path
        std::vector<float> outL(total), outR(total);
        for (size_t pos = 0; pos < total; pos += static_cast<size_t>(step)) {
            const int n = std::min<int>(step, static_cast<int>(total - pos));
            processKernelReference(*e, &inL[pos], &inR[pos], &outL[pos], &outR[pos], n);
        }
        return std::make_pair(outL, outR);
    };
    // The gliding path covers 32 samples in the first call here but only one sample in the run
    // below, so the two diffuser paths are compared with each other as well. The last call has
    // 2000 - 62 * 32 = 16 samples.
    const auto by32 = runSeparate(kMaxKernelSamples);  // 2000 is not a multiple: shorter last call
    const auto by1 = runSeparate(1);

    auto e = handEngine(seed);
    e->inputDiffuser.gliding = 1;
    std::vector<float> l = inL, r = inR;
    for (size_t pos = 0; pos < total;) {
        const int n = std::min<int>(1 + static_cast<int>(rng() % 32), static_cast<int>(total - pos));
        // Output and input share memory here, so the kernel must have taken all it needs from an
        // input sample before it overwrites it.
        processKernelReference(*e, &l[pos], &r[pos], &l[pos], &r[pos], n);
        pos += static_cast<size_t>(n);
    }

    double energy = 0.0;
    for (size_t n = 0; n < total; ++n) {
        ASSERT_EQ(by1.first[n], by32.first[n]) << "left, sample " << n;
        ASSERT_EQ(by1.second[n], by32.second[n]) << "right, sample " << n;
        ASSERT_EQ(l[n], by32.first[n]) << "left in place, sample " << n;
        ASSERT_EQ(r[n], by32.second[n]) << "right in place, sample " << n;
        // The equality checks already fail on not-a-number, which is unequal to itself, but equal
        // infinities would pass them.
        ASSERT_TRUE(std::isfinite(l[n]));
        energy += double(l[n]) * l[n];
    }
    // Keeps the comparison from passing on silent output.
    EXPECT_GT(energy, 1.0);
}

TEST(ReferenceKernel, DryOnlyOutputIsOutputGainTimesInput) {
    auto e = handEngine(5u);
    settle(e->dryGain, 1.0f);
    // The reverb still runs behind a wet gain of 0 and must stay finite, as 0 times infinity would
    // put not-a-number into the dry signal. The 40 calls give the tail 1280 samples to build up.
    settle(e->wetGain, 0.0f);
    settle(e->outputGain, 0.7f);
    std::mt19937 rng(5u);
    for (int call = 0; call < 40; ++call) {
        const std::vector<float> inL = noise(rng, 32), inR = noise(rng, 32);
        float outL[32], outR[32];
        processKernelReference(*e, inL.data(), inR.data(), outL, outR, 32);
        for (int k = 0; k < 32; ++k) {
            ASSERT_EQ(outL[k], 0.7f * inL[k]);
            ASSERT_EQ(outR[k], 0.7f * inR[k]);
        }
    }
}

TEST(ReferenceKernel, WidthZeroGivesTheSameLateSignalOnBothSides) {
    auto e = handEngine(6u);
    settle(e->dryGain, 0.0f);
    settle(e->wetGain, 1.0f);
    // The dry signal and the early reflections differ between the sides, so both are switched off;
    // only the late signal is left to compare.
    settle(e->earlyLevel, 0.0f);
    settle(e->widthLevel, 0.0f);
    std::mt19937 rng(6u);
    double energy = 0.0;
    for (int call = 0; call < 40; ++call) {
        const std::vector<float> inL = noise(rng, 32), inR = noise(rng, 32);
        float outL[32], outR[32];
        processKernelReference(*e, inL.data(), inR.data(), outL, outR, 32);
        for (int k = 0; k < 32; ++k) {
            ASSERT_EQ(outL[k], outR[k]);
            energy += double(outL[k]) * outL[k];
        }
    }
    EXPECT_GT(energy, 1.0);
}

TEST(ReferenceKernel, SwitchFades) {
    // Fading out stops at exactly 0 and leaves the dry signal alone; fading in raises both fades to
    // exactly 1; idle leaves both where they are.
    struct Case {
        int32_t state;
        float wetFade, feedFade;
        float wetAfter, feedAfter;
    };
    // A power of two, so the start values and the expected ends are exact in single precision.
    // From 10.5 steps the eleventh step would pass the end by half a step, which shows whether the
    // fade is clamped. The feed fade of state 2 has 64 samples to move and ends at 0.5 + 64/1024 =
    // 0.5625, short of 1.
    const float step = 1.0f / 1024.0f;
    for (Case cs : {Case{1, 10.5f * step, 1.0f, 0.0f, 1.0f}, Case{2, 1.0f - 10.5f * step, 0.5f, 1.0f, 0.5f + 64 * step},
                    Case{0, 0.3f, 0.6f, 0.3f, 0.6f}}) {
        auto e = handEngine(7u);
        e->switchState = cs.state;
        e->fadeStep = step;
        e->wetFade = cs.wetFade;
        e->feedFade = cs.feedFade;
        settle(e->wetGain, 1.0f);
        std::mt19937 rng(7u);
        for (int call = 0; call < 2; ++call) {
            const std::vector<float> inL = noise(rng, 32), inR = noise(rng, 32);
            float outL[32], outR[32];
            processKernelReference(*e, inL.data(), inR.data(), outL, outR, 32);
            // The wet fade reaches 0 within the first call, so only the second is purely dry. The
            // expected value uses the 1.2 output gain and 0.6 dry gain of handEngine, multiplied
            // in this grouping because another one may round differently.
            if (cs.state == 1 && call == 1) {
                for (int k = 0; k < 32; ++k) ASSERT_EQ(outL[k], 1.2f * (0.6f * inL[k]));
            }
        }
        EXPECT_EQ(e->wetFade, cs.wetAfter) << "state " << cs.state;
        EXPECT_FLOAT_EQ(e->feedFade, cs.feedAfter) << "state " << cs.state;
    }
}

TEST(ReferenceKernel, SilenceCountSaturatesAndResets) {
    auto e = handEngine(8u);
    e->preDelaySamples = DelayGlide{1.0f, 0.0f, 0.0f};
    float zeros[32] = {}, out[2][32];
    // Starts 40 short of the limit: the first 32 zeros leave 8 to go, and the next 32 would
    // overshoot by 24 without the saturation.
    e->silentRun = kSettledRunLimit - 40;
    processKernelReference(*e, zeros, zeros, out[0], out[1], 32);
    EXPECT_EQ(e->silentRun, kSettledRunLimit - 8);
    processKernelReference(*e, zeros, zeros, out[0], out[1], 32);
    EXPECT_EQ(e->silentRun, kSettledRunLimit);
    // Not-a-number counts as silence.
    float nan[32] = {};
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    processKernelReference(*e, nan, zeros, out[0], out[1], 32);
    EXPECT_EQ(e->silentRun, kSettledRunLimit);
    float one[32] = {};
    // Even so small a value on one channel ends the silence. It sits in the last sample, so no
    // silent sample follows it and the count must be exactly 0.
    one[31] = 1e-30f;
    processKernelReference(*e, zeros, one, out[0], out[1], 32);
    EXPECT_EQ(e->silentRun, 0);
}

TEST(ReferenceKernel, PreDelayReachesTheEarlyReflectionsAndThePeak) {
    // Early reflections reduced to one direct tap (delay 0, gain 1) and no late gather: the output is
    // the pre-delayed input itself, and the peak is its largest magnitude. The last delay reaches the
    // oldest sample the 64-sample ring holds.
    for (float d : {0.0f, 2.25f, 13.0f, 62.5f}) {
        auto e = handEngine(9u);
        e->highPassFilters[0].setPassThrough();
        e->highPassFilters[1].setPassThrough();
        e->early.tapSets[0] = EarlyTapSet{};
        for (int o = 0; o < 2; ++o) {
            // Equal indices connect each side only to itself, so left and right can be checked
            // against their own inputs.
            e->early.tapSets[0].firstOrder[o][o] = 1;
            e->early.tapSets[0].gain[o][o][0] = 1.0f;
        }
        for (int c = 0; c < 16; ++c) e->outGainL[c] = e->outGainR[c] = 0.0f;
        e->preDelaySamples = DelayGlide{0.05f, d, d};
        settle(e->dryGain, 0.0f);
        settle(e->wetGain, 1.0f);
        settle(e->outputGain, 1.0f);
        settle(e->earlyLevel, 1.0f);
        // The peak starts as not-a-number, so the kernel's maximum has to replace it rather than
        // carry it along.
        e->wetPeak = std::numeric_limits<float>::quiet_NaN();

        std::mt19937 rng(9u);
        const std::vector<float> inL = noise(rng, 96), inR = noise(rng, 96);
        std::vector<float> outL(96), outR(96);
        // Linear interpolation between two neighbours: for d = 2.25, i is 2 and f is 0.25, giving
        // 0.75 of the sample two back and 0.25 of the one three back. For 62.5 the reads go 62 and
        // 63 back. Times before the start read as 0, like the empty ring.
        const int i = static_cast<int>(d);
        const float f = d - static_cast<float>(i);
        auto delayed = [&](const std::vector<float>& x, int n) {
            const float a = n - i >= 0 ? x[n - i] : 0.0f;
            const float b = n - i - 1 >= 0 ? x[n - i - 1] : 0.0f;
            return a + (b - a) * f;
        };
        // Three calls make 96 samples, enough for the longest delay to let input through and for
        // the 64-sample ring to wrap.
        for (int call = 0; call < 3; ++call) {
            processKernelReference(*e, &inL[32 * call], &inR[32 * call], &outL[32 * call], &outR[32 * call], 32);
            float peak = 0.0f;
            for (int k = 32 * call; k < 32 * call + 32; ++k) {
                ASSERT_EQ(outL[k], delayed(inL, k)) << "delay " << d << " sample " << k;
                ASSERT_EQ(outR[k], delayed(inR, k)) << "delay " << d << " sample " << k;
                peak = std::max({peak, std::fabs(outL[k]), std::fabs(outR[k])});
            }
            EXPECT_EQ(e->wetPeak, peak);
            e->wetPeak = 0.0f;  // as the meters do after reading it
        }
    }
}

TEST(ReferenceKernel, LateReverbArrivesAfterTheShortestLine) {
    // No pre-delay, no diffuser or loop-stage delay: an impulse written into the lines at sample 0
    // comes back out of the shortest line exactly lineDelay samples later.
    for (int shortest : {1, 9, 31, 40}) {
        // The delays cover the minimum of 1, arrivals inside the first call (9 and 31) and one in
        // the second call (40). The longest line is then 40 + 45 = 85, still inside the ring of
        // 128.
        auto e = handEngine(10u);
        e->preDelaySamples = DelayGlide{1.0f, 0.0f, 0.0f};
        e->early.tapSets[0] = EarlyTapSet{};
        for (int s = 0; s < kDiffuserStages; ++s) {
            for (int c = 0; c < 16; ++c) e->inputDiffuser.intDelay[s][c] = 0;
        }
        e->activeLoopStages = 0;
        for (int c = 0; c < 16; ++c) {
            e->lineDelay[c] = shortest + 3 * c;
            // The even lines read through the interpolator, so their offset must be 0 for a
            // whole-sample delay.
            e->modulation.modOffset[c] = e->modulation.modIncrement[c] = 0.0f;
        }
        settle(e->dryGain, 0.0f);
        settle(e->wetGain, 1.0f);
        float in[32] = {}, zeros[32] = {}, outL[64], outR[64];
        in[0] = 1.0f;
        processKernelReference(*e, in, zeros, outL, outR, 32);
        processKernelReference(*e, zeros, zeros, outL + 32, outR + 32, 32);
        for (int n = 0; n < 64; ++n) {
            if (n < shortest) {
                ASSERT_EQ(outL[n], 0.0f) << "shortest " << shortest << " sample " << n;
                ASSERT_EQ(outR[n], 0.0f) << "shortest " << shortest << " sample " << n;
            }
        }
        EXPECT_NE(std::fabs(outL[shortest]) + std::fabs(outR[shortest]), 0.0f) << "shortest " << shortest;
    }
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// Band-pass (constant peak gain, bandwidth about one octave) around f0, in double precision.
std::vector<double> bandPass(const std::vector<float>& x, double rate, double f0) {
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * 1.41);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        // The middle feed-forward coefficient is 0 and has no term. Since b2 = -b0, a constant
        // input is cancelled. At 48 kHz and 1 kHz, alpha is about 0.046 and b0 about 0.044.
        y[n] = b0 * x[n] + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values must be shifted before the newer ones are overwritten.
        x2 = x1, x1 = x[n], y2 = y1, y1 = y[n];
    }
    return y;
}

// Decay time from the Schroeder backward integral of the energy, fitted between -5 and -35 dB.
double decayTime(const std::vector<double>& l, const std::vector<double>& r, double rate) {
    std::vector<double> edc(l.size());
    double sum = 0.0;
    // Summing from the end makes edc[n] the energy from sample n onwards, a curve that never
    // rises. The test and decrement in one expression let the unsigned index stop after 0 without
    // wrapping.
    for (size_t n = l.size(); n-- > 0;) {
        sum += l[n] * l[n] + r[n] * r[n];
        edc[n] = sum;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t n = 0; n < edc.size(); ++n) {
        const double db = 10.0 * std::log10(edc[n] / edc[0]);
        // Leaves out the first 5 dB, where the onset shapes the curve, and the end, where the
        // finite recording makes the integral drop too fast.
        if (db > -5.0 || db < -35.0) continue;
        const double t = static_cast<double>(n) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, count += 1;
    }
    // Least-squares slope in dB per second, extended to a fall of 60 dB: -30 dB/s gives 2 s. It
    // needs at least two points in the fitted range, otherwise the division is 0/0.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(ReferenceKernelSound, ImpulseResponseDecaysAtTheSetTime) {
    const double rate = 48000.0;
    for (bool hd : {false, true}) {
        auto e = std::make_unique<ReverbEngine>();
        const QualityPair quality = qualityPair(hd);
        e->prepareEngine(EngineConfig{algorithmTable[0], quality.signMask, quality.loopStages}, rate);
        if (e->lines.length == 0) GTEST_SKIP() << "the engine set-up is not there yet";
        ReverbSettings s = algorithmTable[0]->defaults;
        s.engineWet = 1.0f;
        // The loop below calls the kernel directly instead of processBlock, so the settings have
        // to be in force before it starts.
        e->applySettings(s);
        e->clearEngine();

        // Long enough for the energy to fall well past -35 dB at the default decay.
        const size_t total = static_cast<size_t>(rate * (s.decay * 1.2 + 0.3));
        std::vector<float> inL(total, 0.0f), inR(total, 0.0f), outL(total), outR(total);
        inL[0] = inR[0] = 1.0f;
        size_t pos = 0;
        for (int call = 0; pos < total; ++call) {
            // Lengths go 1, 8, 15, 22, 29, 4 and so on; 7 shares no factor with 32, so all lengths
            // from 1 to 32 come up.
            const int n = std::min<int>(1 + (call * 7) % kMaxKernelSamples, static_cast<int>(total - pos));
            processKernelReference(*e, &inL[pos], &inR[pos], &outL[pos], &outR[pos], n);
            pos += static_cast<size_t>(n);
        }

        // A fingerprint of the output bits, to compare the targets with each other.
        uint32_t hash = 2166136261u;
        for (size_t n = 0; n < total; ++n) {
            for (float v : {outL[n], outR[n]}) {
                uint32_t bits;
                // Hashing the bit pattern tells apart values that compare equal, such as 0 and -0.
                // The result is only printed, not checked.
                std::memcpy(&bits, &v, sizeof bits);
                hash = (hash ^ bits) * 16777619u;
            }
        }
        std::printf("%s: output fingerprint %08x\n", hd ? "HD" : "Eco", hash);

        double early = 0.0, late = 0.0, difference = 0.0;
        const size_t tenth = static_cast<size_t>(rate * 0.1);
        for (size_t n = 0; n < total; ++n) {
            ASSERT_TRUE(std::isfinite(outL[n]) && std::isfinite(outR[n])) << "sample " << n;
            const double energy = double(outL[n]) * outL[n] + double(outR[n]) * outR[n];
            // Compares the first 0.3 s with the last 0.3 s; the limit below asks for a drop of at
            // least 30 dB.
            if (n < 3 * tenth) early += energy;
            if (n >= total - 3 * tenth) late += energy;
            // Both inputs get the same impulse, so any difference between the sides comes from the
            // engine.
            difference += std::fabs(double(outL[n]) - outR[n]);
        }
        EXPECT_GT(early, 1e-3) << (hd ? "HD" : "Eco");
        EXPECT_LT(late, early * 1e-3) << (hd ? "HD" : "Eco");
        EXPECT_GT(difference, 1.0) << "the tail is stereo";

        const double t60 = decayTime(bandPass(outL, rate, 1000.0), bandPass(outR, rate, 1000.0), rate);
        std::printf("%s: T60 at 1 kHz %.3f s for a decay setting of %.3f s\n", hd ? "HD" : "Eco", t60, s.decay);
        // Allows 10 percent either way, for example 1.8 to 2.2 s for a setting of 2 s.
        EXPECT_NEAR(t60, s.decay, 0.1 * s.decay) << (hd ? "HD" : "Eco");
    }
}

}  // namespace
}  // namespace veltrane
