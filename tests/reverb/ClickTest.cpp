// Controls change without clicks: a low sine through the reverb while a control jumps shows no larger
// discontinuity (largest second difference of the output) than steady renders at either value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "reverb/Veltrane.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kJump = 34 * 512;  // past the first 250 ms, on a block boundary
constexpr int32_t kLength = kJump + 8192;

float largestSecondDifference(const Stereo& s, int32_t from, int32_t to) {
    float worst = 0.0f;
    for (const auto* ch : {&s.l, &s.r})
        for (int32_t i = from + 1; i + 1 < to; ++i)
            worst = std::max(worst, std::fabs((*ch)[i + 1] - 2.0f * (*ch)[i] + (*ch)[i - 1]));
    return worst;
}

Stereo renderWith(int32_t index, float plain, const Stereo& in, int32_t jumpIndex = -1, float jumpTo = 0.0f) {
    auto fx = makeReverb(kRate, 512);
    setPlain(*fx, index, plain);
    fx->resume();  // takes the value at once, without a glide
    Stereo out(in.l.size());
    renderInto(*fx, in, out, 0, kJump, 512);
    if (jumpIndex >= 0) setPlain(*fx, jumpIndex, jumpTo);
    renderInto(*fx, in, out, kJump, kLength - kJump, 512);
    return out;
}

}  // namespace

TEST(Clicks, EveryControlJumpIsSmooth) {
    // limit: allowed ratio to the steady renders. A hard step in any gain, length or filter shows as
    // hundreds to thousands of times the steady value. Gains that glide per sample stay at it. Controls
    // that move filter coefficients or delay lengths once per 32-sample cycle, or that crossfade
    // linearly (a kink at each end of the ramp), leave a measurable trace well below a click; their
    // limits hold what the design gives today with room for rounding on other targets.
    struct Jump {
        int32_t index;
        float from, to, limit;
    };
    const Jump jumps[] = {
        {kOutput, 0.0f, 12.0f, 1.25f},       {kBalance, 0.0f, -100.0f, 1.25f},
        {kMix, 30.0f, 100.0f, 1.25f},        {kErLevel, -6.9f, 6.0f, 1.25f},
        {kLateLevel, 0.0f, -24.0f, 1.25f},   {kWidth, 100.0f, 0.0f, 1.25f},
        {kLowMult, 1.25f, 3.0f, 1.25f},      {kLowX, 250.0f, 800.0f, 1.25f},
        {kInputHp, 40.0f, 1000.0f, 1.5f},    {kBuildUp, 35.0f, 100.0f, 1.25f},
        {kErSize, 65.0f, 0.0f, 1.25f},       {kSpread, 60.0f, 100.0f, 1.25f},
        {kModRate, 0.45f, 3.0f, 1.25f},      {kQuality, 1.0f, 0.0f, 1.25f},
        {kPower, 1.0f, 0.0f, 2.5f},          {kModDepth, 30.0f, 100.0f, 2.5f},
        {kPreDelay, 18.0f, 300.0f, 2.5f},    {kHighX, 4500.0f, 1000.0f, 2.5f},
        {kDiffusion, 75.0f, 0.0f, 6.0f},     {kAlgorithm, 0.0f, 3.0f, 7.0f},
        {kDamping, 20.0f, 100.0f, 7.0f},     {kHighMult, 0.6f, 0.1f, 8.0f},
        {kDecay, 2.6f, 0.2f, 11.0f},         {kInputLp, 16000.0f, 1000.0f, 50.0f},
        {kSize, 100.0f, 50.0f, 60.0f},
    };
    const Stereo in = sine(kLength, 80.0, kRate, 0.5f);
    const Veltrane names;
    for (const Jump& j : jumps) {
        const Stereo before = renderWith(j.index, j.from, in);
        const Stereo after = renderWith(j.index, j.to, in);
        const Stereo jumped = renderWith(j.index, j.from, in, j.index, j.to);
        const float steady = std::max(largestSecondDifference(before, kJump, kLength),
                                      largestSecondDifference(after, kJump, kLength));
        const float moving = largestSecondDifference(jumped, kJump, kLength);
        std::printf("[ clicks   ] %-10s %9.6f vs steady %9.6f (%.2fx)\n",
                    names.params[static_cast<size_t>(j.index)].id.c_str(), moving, steady, moving / steady);
        EXPECT_LE(moving, steady * j.limit + 1e-6f) << names.params[static_cast<size_t>(j.index)].id;
    }
}
