// The control path: parameters to engine settings, the output stage's gains, loading an algorithm's
// tone on a lone algorithm change, the announcement after a reset and the meters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/AlgorithmTable.h"
#include "reverb/Veltrane.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

namespace {

// Holds a bare reverb prepared at 44.1 kHz with no host around it, so a test can store parameters
// and read what the control path derives from them without rendering audio.
struct PreparedReverb {
    Veltrane v;
    PreparedReverb() { v.prepare(44100.0, 512); }
    // Takes a value in the parameter's own unit and stores it normalized. The clamp keeps the
    // stored cell within 0 to 1 even if normalizing rounds slightly past an end of the range.
    void set(int32_t index, float plain) {
        v.storeValue(index, std::clamp(v.params[static_cast<size_t>(index)].normalize(plain), 0.0f, 1.0f));
    }
    ReverbSettings settings() const {
        ReverbSettings s;
        v.buildSettings(s);
        return s;
    }
};

// Copies the tone parameters, which occupy one contiguous index range, so entry k belongs to
// parameter kFirstTone + k. Tests compare two such copies to see whether a tone was loaded.
std::vector<float> toneCells(Veltrane& v) {
    std::vector<float> cells;
    for (int32_t i = kFirstTone; i < kFirstTone + kToneCount; ++i) cells.push_back(v.value(i));
    return cells;
}

}  // namespace

TEST(ControlPath, SettingsFollowTheParameterEdges) {
    struct Case {
        const char* what;
        int32_t index;
        float plain;
        std::function<bool(const ReverbSettings&)> holds;
    };
    // Rows compare exactly where an edge replaces the value by a constant, and with a tolerance
    // where the value passes through normalizing and back. Balance fully early leaves the early
    // level at -6.9 dB, a gain of about 0.452; full damping scales a high multiplier of 0.6 by
    // 0.2, giving 0.12.
    const Case cases[] = {
        {"shortest pre-delay is none", kPreDelay, 0.5f, [](const ReverbSettings& s) { return s.preDelayMs == 0.0f; }},
        {"pre-delay passes", kPreDelay, 40.0f, [](const ReverbSettings& s) { return std::fabs(s.preDelayMs - 40.0f) < 1e-3f; }},
        {"lowest input high-pass is 5 Hz", kInputHp, 10.0f, [](const ReverbSettings& s) { return s.inputHighPass == 5.0f; }},
        {"input low-pass near the top opens", kInputLp, 19900.0f, [](const ReverbSettings& s) { return s.inputLowPass == 30000.0f; }},
        {"input low-pass passes", kInputLp, 12000.0f, [](const ReverbSettings& s) { return std::fabs(s.inputLowPass - 12000.0f) < 1.0f; }},
        {"early level off", kErLevel, -24.0f, [](const ReverbSettings& s) { return s.earlyGain == 0.0f; }},
        {"late level off", kLateLevel, -24.0f, [](const ReverbSettings& s) { return s.lateGain == 0.0f; }},
        {"balance all early", kBalance, -100.0f,
         [](const ReverbSettings& s) { return s.lateGain == 0.0f && std::fabs(s.earlyGain - std::pow(10.0f, -6.9f * 0.05f)) < 1e-4f; }},
        {"balance all late", kBalance, 100.0f, [](const ReverbSettings& s) { return s.earlyGain == 0.0f && s.lateGain == 1.0f; }},
        {"damping darkens the highs", kDamping, 100.0f,
         [](const ReverbSettings& s) { return std::fabs(s.highMultiplier - 0.2f * 0.6f) < 1e-5f; }},
        {"size as a factor", kSize, 150.0f, [](const ReverbSettings& s) { return std::fabs(s.size - 1.5f) < 1e-6f; }},
    };
    for (const Case& c : cases) {
        // A new instance for each row keeps every other parameter at its starting value, which the
        // expected numbers rely on.
        PreparedReverb r;
        r.set(c.index, c.plain);
        const ReverbSettings s = r.settings();
        EXPECT_TRUE(c.holds(s)) << c.what;
        EXPECT_EQ(s.engineWet, 1.0f) << c.what;  // mix and output belong to the output stage
        EXPECT_EQ(s.engineGainDb, 0.0f) << c.what;
    }
    // With both controls at the dark end the product would be 0.2 * 0.1 = 0.02, so this reaches
    // the lower bound of 0.05.
    PreparedReverb r;
    r.set(kDamping, 100.0f);
    r.set(kHighMult, 0.1f);
    EXPECT_EQ(r.settings().highMultiplier, 0.05f);
}

TEST(ControlPath, MixAndOutputGainsStandAtTheirTargetsAfterReset) {
    struct Case {
        float mix, outputDb, dry, wet, out;
    };
    // A mix of 99 already counts as fully wet, with a dry gain of exactly 0. An output of 0.004 dB
    // would be a gain of about 1.0005, outside the tolerance, so it has to snap to 1. At 50 the
    // dry and wet gains are both about 0.707, and 6 dB gives about 1.995.
    const Case cases[] = {
        {99.0f, 0.0f, 0.0f, 1.0f, 1.0f},
        {100.0f, 0.004f, 0.0f, 1.0f, 1.0f},
        {0.0f, -0.004f, 1.0f, 0.0f, 1.0f},
        {50.0f, 6.0f, std::cos(0.7853982f), std::sin(0.7853982f), std::pow(10.0f, 0.3f)},
    };
    for (const Case& c : cases) {
        PreparedReverb r;
        r.set(kMix, c.mix);
        r.set(kOutput, c.outputDb);
        // No block is rendered after this, so the gains read below are the ones the reset itself
        // put in place, not the result of a glide.
        r.v.reset();
        EXPECT_EQ(r.v.dryLevel.current, c.dry) << c.mix;
        EXPECT_EQ(r.v.wetLevel.current, c.wet) << c.mix;
        EXPECT_NEAR(r.v.outputLevel.current, c.out, 1e-6f) << c.outputDb;
        EXPECT_TRUE(r.v.dryLevel.settled() && r.v.wetLevel.settled() && r.v.outputLevel.settled());
    }
}

TEST(ControlPath, MixChangeGlidesInTwoStagesOfSevenAndAHalfMillisecondsAndLands) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    Veltrane& v = reverbOf(*fx);
    Stereo quiet(4096);
    render(*fx, quiet, 512);
    // Read after some blocks have run and before the mix changes, so it is the level the glide
    // starts from.
    const float from = v.dryLevel.current;
    setPlain(*fx, kMix, 80.0f);
    Stereo block(662);
    // 7.5 ms is 330.75 samples, so two time constants are 661.5, rounded up to 662. One block
    // holds them all, so the glide starts at its first sample.
    render(*fx, block, 662);  // two time constants of a stage at 44.1 kHz
    // The target is read only now because the block is what turns the stored mix into a new
    // target.
    const float to = v.dryLevel.target;
    // Two one-pole stages of time constant T in a row leave (1 + t / T) exp(-t / T) of the way.
    EXPECT_NEAR((v.dryLevel.current - to) / (from - to), 3.0f * std::exp(-2.0f), 0.01f);
    // One second is over 130 time constants. The exact comparisons below require the glide to end
    // on its target, not merely come close.
    Stereo longer(44100);
    render(*fx, longer, 512);
    EXPECT_EQ(v.dryLevel.current, to);
    EXPECT_EQ(v.wetLevel.current, v.wetLevel.target);
}

TEST(ControlPath, ProgramValuesWithoutAllocationMatchTheProgramList) {
    for (int32_t a = 0; a < kAlgorithmCount; ++a) {
        const std::vector<float> list = makeProgramValues(a, algorithmTable[a]->defaults, 30.0f);
        float fixed[kParamCount];
        makeProgramValues(a, algorithmTable[a]->defaults, 30.0f, fixed);
        // Checked first because the comparison below reads kParamCount floats from the list.
        ASSERT_EQ(list.size(), static_cast<size_t>(kParamCount));
        EXPECT_EQ(std::memcmp(list.data(), fixed, sizeof fixed), 0) << a;
    }
}

TEST(ControlPath, LoneAlgorithmChangeLoadsThatAlgorithmsTone) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    Veltrane& v = reverbOf(*fx);
    Stereo quiet(12000);  // past the 250 ms after the reset
    render(*fx, quiet, 512);
    // Drops the announcements made after the reset, so the log holds only what the algorithm
    // change causes.
    fx->host().automated.clear();
    const float decayBefore = v.value(kDecay), mixBefore = v.value(kMix);
    const std::vector<float> toneBefore = toneCells(v);

    // This call takes a normalized value: 0.75 * 4 selects algorithm 3, whose defaults are the
    // expected ones below.
    fx->setParameter(kAlgorithm, 0.75f);  // "Studio Room"
    Stereo block(512);
    render(*fx, block, 512);

    float expected[kParamCount];
    makeProgramValues(3, algorithmTable[3]->defaults, 30.0f, expected);
    std::vector<int32_t> told;
    for (const auto& call : fx->host().automated)
        if (call.index >= kFirstTone && call.index < kFirstTone + kToneCount) told.push_back(call.index);
    std::vector<int32_t> changed;
    for (int32_t i = kFirstTone; i < kFirstTone + kToneCount; ++i) {
        // The program values are in plain units, while the cells hold normalized ones.
        const float x = v.params[static_cast<size_t>(i)].normalize(expected[i]);
        EXPECT_EQ(v.value(i), std::clamp(x, 0.0f, 1.0f)) << i;
        // A tone parameter with the same value in both algorithms is left out, since the host must
        // not be told about it.
        if (x != toneBefore[static_cast<size_t>(i - kFirstTone)]) changed.push_back(i);
    }
    EXPECT_EQ(told, changed);  // each changed tone parameter once, in ascending order
    // Decay and mix lie outside what a tone load may touch, although the program values include
    // them.
    EXPECT_EQ(v.value(kDecay), decayBefore);
    EXPECT_EQ(v.value(kMix), mixBefore);
}

TEST(ControlPath, AlgorithmChangeKeepsToneSetWithItOrJustAfterReset) {
    {
        auto fx = makeReverb();
        ASSERT_TRUE(fx);
        Veltrane& v = reverbOf(*fx);
        // 8000 samples are about 181 ms. The next render starts inside the 250 ms and ends at
        // about 363 ms, so the last one runs wholly after them.
        Stereo early(8000);  // still inside the 250 ms after the reset
        render(*fx, early, 500);
        const std::vector<float> tone = toneCells(v);
        fx->setParameter(kAlgorithm, 0.5f);
        render(*fx, early, 500);
        EXPECT_EQ(toneCells(v), tone);
        // The algorithm counts as voiced: later blocks do not load it either.
        render(*fx, early, 500);
        EXPECT_EQ(toneCells(v), tone);
    }
    {
        auto fx = makeReverb();
        ASSERT_TRUE(fx);
        Veltrane& v = reverbOf(*fx);
        Stereo quiet(12000);
        render(*fx, quiet, 512);
        fx->setParameter(kAlgorithm, 1.0f);
        setPlain(*fx, kLowMult, 2.0f);  // in the same block
        // Taken after both changes but before the block, so equality means the new low multiplier
        // survives and the rest of the old tone stays.
        std::vector<float> tone = toneCells(v);
        Stereo block(512);
        render(*fx, block, 512);
        EXPECT_EQ(toneCells(v), tone);
    }
}

TEST(ControlPath, FirstBlockAfterResetAnnouncesEveryControlAndAllMeters) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    fx->host().automated.clear();
    Stereo block(256);
    render(*fx, block, 256);
    int32_t controls = 0, meters = 0;
    for (const auto& call : fx->host().automated) {
        const bool meter = call.index >= kMeterInL && call.index <= kMeterOutR;
        (meter ? meters : controls) += 1;
        if (!meter) {
            EXPECT_EQ(call.value, fx->getParameter(call.index)) << call.index;
        }
    }
    EXPECT_EQ(controls, 25);
    EXPECT_EQ(meters, 4);
    // The totals alone would miss one control announced twice and another not at all.
    for (int32_t i = 0; i < kParamCount; ++i) EXPECT_EQ(automateCount(*fx, i), 1) << i;

    // Nothing more while nothing changes, until the next reset.
    fx->host().automated.clear();
    render(*fx, block, 256);
    for (const auto& call : fx->host().automated) EXPECT_TRUE(call.index >= kMeterInL && call.index <= kMeterOutR);
    fx->setProgram(2);
    // Cleared after the program change, so only calls made during the next block are counted.
    fx->host().automated.clear();
    render(*fx, block, 256);
    int32_t afterProgram = 0;
    for (const auto& call : fx->host().automated) afterProgram += call.index < kMeterInL || call.index > kMeterOutR;
    EXPECT_EQ(afterProgram, 25);
}

TEST(ControlPath, MetersRiseAtOnceAndFallTwentyDecibelsPerSecond) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    Veltrane& v = reverbOf(*fx);
    // 8820 samples are 200 ms, or five meter updates of 40 ms, each spanning four blocks of 441.
    // Different levels per channel would reveal swapped meters.
    Stereo loud(8820);
    std::fill(loud.l.begin(), loud.l.end(), 0.5f);
    std::fill(loud.r.begin(), loud.r.end(), 0.25f);
    render(*fx, loud, 441);
    EXPECT_NEAR(v.meterDb[0], 20.0f * std::log10(0.5f), 1e-4f);
    EXPECT_NEAR(v.meterDb[1], 20.0f * std::log10(0.25f), 1e-4f);

    // A steady level is not resent.
    fx->host().automated.clear();
    render(*fx, loud, 441);
    EXPECT_EQ(automateCount(*fx, kMeterInL), 0);

    // Silence: each 40 ms update falls 0.8 dB, down to -60 and no further.
    fx->host().automated.clear();
    // Falling from -6.02 dB to -60 dB in steps of 0.8 takes about 68 updates, or 2.7 s, so four
    // seconds leave time to show that the level stays at the floor.
    Stereo quiet(44100 * 4);
    render(*fx, quiet, 441);
    std::vector<float> sent;
    for (const auto& call : fx->host().automated)
        if (call.index == kMeterInL) sent.push_back(v.params[kMeterInL].denormalize(call.value));
    ASSERT_GT(sent.size(), 60u);
    // The last step is skipped because the floor cuts it short: 67 full steps reach about -59.6
    // dB, leaving only about 0.4 dB.
    for (size_t k = 1; k + 1 < sent.size(); ++k) EXPECT_NEAR(sent[k - 1] - sent[k], 0.8f, 0.01f) << k;
    EXPECT_EQ(sent.back(), -60.0f);
    EXPECT_EQ(v.meterDb[0], -60.0f);
}
