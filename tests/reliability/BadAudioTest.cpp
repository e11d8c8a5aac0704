// Hostile input: NaN, infinities, denormals and a full-scale square wave. None of it crashes the
// plug-in, none of it poisons it beyond the next reset or program change, and denormals never make a
// block expensive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

constexpr int32_t kFrames = 256;
constexpr double kRate = 48000.0;
constexpr int32_t kSecond = static_cast<int32_t>(kRate) / kFrames;

// Feeds noise for `blocks` blocks; false as soon as an output sample is not finite.
bool cleanNoise(Reverb& reverb, Noise& noise, int32_t blocks, float* peak = nullptr) {
    Block block(kFrames);
    for (int32_t b = 0; b < blocks; ++b) {
        noise.fill(block, 0.5f);
        block.run(reverb);
        if (!allFinite(block.left(), kFrames) || !allFinite(block.right(), kFrames)) return false;
        if (peak) *peak = std::max({*peak, peakOf(block.left(), kFrames), peakOf(block.right(), kFrames)});
    }
    return true;
}

// Feeds silence until the plug-in sleeps; the number of blocks it took, or -1.
int32_t blocksUntilSleep(Reverb& reverb, int32_t limit) {
    Block block(kFrames);
    block.fill(0.0f);
    for (int32_t b = 0; b < limit; ++b) {
        block.run(reverb);
        if (reverb.plugin().sleeping) return b + 1;
    }
    return -1;
}

TEST(BadAudio, PoisonedInputRecoversAfterResetOrProgramChange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float value;
        bool everySample;  // else a single poisoned sample in noise
        bool byProgram;    // recover by a program change, else by switching off and on
    } const cases[] = {
        {"one NaN", nan, false, false},
        {"NaN blocks", nan, true, true},
        {"one +inf", inf, false, true},
        {"-inf blocks", -inf, true, false},
        {"largest float", std::numeric_limits<float>::max(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reverb reverb(kRate, kFrames);
        Noise noise(3);
        Block block(kFrames);
        for (int32_t b = 0; b < kSecond / 2; ++b) {
            noise.fill(block, 0.5f);
            if (c.everySample)
                block.fill(c.value);
            else if (b == 3)
                block.l[17] = c.value;
            block.run(reverb, b % 2 == 0);
        }
        // Meters stay readable whatever the audio did.
        for (int32_t m = kMeterInL; m <= kMeterOutR; ++m) {
            const float cell = reverb.plugin().value(m);
            EXPECT_TRUE(cell >= 0.0f && cell <= 1.0f) << m;
        }

        if (c.byProgram)
            reverb.setProgram(4);
        else
            reverb.restart();
        EXPECT_TRUE(cleanNoise(reverb, noise, kSecond));
        reverb.setPlain(kDecay, 0.3f);
        EXPECT_GT(blocksUntilSleep(reverb, 30 * kSecond), 0) << "never sleeps again";
    }
}

TEST(BadAudio, FullScaleSquareWaveStaysFiniteAndBounded) {
    // The longest, densest setting: Cathedral at the longest decay and the largest size.
    Reverb reverb(kRate, kFrames);
    reverb.setProgram(5);
    reverb.setPlain(kDecay, 20.0f);
    reverb.setPlain(kSize, 150.0f);
    reverb.setPlain(kOutput, 12.0f);
    Block block(kFrames);
    float peak = 0.0f;
    bool finite = true;
    int64_t n = 0;
    for (int32_t b = 0; b < 8 * kSecond; ++b) {
        for (int32_t i = 0; i < kFrames; ++i, ++n) {
            const float v = (n / 120) % 2 == 0 ? 1.0f : -1.0f;  // 200 Hz
            block.l[static_cast<size_t>(i)] = v;
            block.r[static_cast<size_t>(i)] = -v;
        }
        block.run(reverb);
        finite = finite && allFinite(block.left(), kFrames) && allFinite(block.right(), kFrames);
        peak = std::max({peak, peakOf(block.left(), kFrames), peakOf(block.right(), kFrames)});
    }
    std::printf("[ figures  ] full-scale square, +12 dB output: output peak %.2f\n", static_cast<double>(peak));
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 1000.0f);
}

// Best of several timings of `blocks` blocks, in seconds.
template <class Fill>
double timeBlocks(Reverb& reverb, int32_t blocks, Fill fill) {
    Block block(kFrames);
    double best = 1e9;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t b = 0; b < blocks; ++b) {
            fill(block);
            block.run(reverb);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

TEST(BadAudio, DenormalInputAndDecayingTailCostNoMoreThanNormalAudio) {
    Reverb reverb(kRate, kFrames);
    reverb.setProgram(5);  // long tail
    Noise noise(9);
    const int32_t blocks = kSecond / 2;
    const double normal = timeBlocks(reverb, blocks, [&](Block& b) { noise.fill(b, 0.5f); });
    const double denormal = timeBlocks(reverb, blocks, [&](Block& b) {
        noise.fill(b, 1e-38f);  // mostly subnormal floats
    });
    // After the noise, a tail decaying towards the subnormal range.
    const double tail = timeBlocks(reverb, blocks, [&](Block& b) {
        noise.fill(b, 0.0f);
        b.l[0] = 1e-30f;
    });
    std::printf("[ figures  ] block cost relative to noise: subnormal input %.2f, decaying tail %.2f\n",
                denormal / normal, tail / normal);
    EXPECT_LT(denormal, 3.0 * normal);
    EXPECT_LT(tail, 3.0 * normal);
}

}  // namespace
}  // namespace reliability
