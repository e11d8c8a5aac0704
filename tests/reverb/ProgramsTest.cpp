// The eight factory programs: their values, how they are made from the algorithm defaults, and what
// selecting one does to the parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

// A program is chosen by index alone, so swapping two names here would label one program with
// another's values.
TEST(Programs, NamesInHostOrder) {
    const char* const names[kProgramCount] = {"Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room",
                                              "Studio Plate", "Cathedral",     "Drum Room",     "Vocal Plate"};
    Veltrane plugin;
    // The loop below indexes the vector, so a wrong size has to end the test before anything is
    // read past the end.
    ASSERT_EQ(plugin.programs.size(), static_cast<size_t>(kProgramCount));
    for (int p = 0; p < kProgramCount; ++p) EXPECT_EQ(plugin.programs[static_cast<size_t>(p)].name, names[p]);
}

// One row per parameter, one column per program. Rows with a tolerance hold rounded values; the
// others are exact up to the last bit of a float product such as 0.6f * 100.
TEST(Programs, ValueTable) {
    // A tolerance of 0 selects EXPECT_FLOAT_EQ, which accepts a few steps in the last place; a
    // positive one is an absolute bound in the parameter's own unit.
    struct Row { int32_t index; float tolerance; float v[kProgramCount]; };
    const Row rows[] = {
        {kOutput, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kAlgorithm, 0, {0, 1, 2, 3, 4, 0, 3, 4}},
        {kDecay, 0, {2.6f, 2.1f, 1.6f, 0.55f, 1.8f, 6.5f, 0.35f, 1.3f}},
        {kPreDelay, 0, {18, 22, 32, 2, 6, 35, 2, 28}},
        {kSize, 0, {100, 100, 100, 100, 100, 140, 80, 100}},
        {kDamping, 0, {20, 20, 20, 20, 20, 20, 20, 20}},
        {kBalance, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kMix, 0, {30, 30, 25, 25, 25, 30, 25, 20}},
        {kLowMult, 0, {1.25f, 1.1f, 0.95f, 1.1f, 0.85f, 1.4f, 1.1f, 0.85f}},
        {kHighMult, 5e-5f, {0.5952f, 0.7738f, 0.6548f, 0.7143f, 1.0119f, 0.4762f, 0.7143f, 0.8929f}},
        {kLowX, 0, {250, 300, 300, 250, 200, 250, 250, 200}},
        {kHighX, 0, {4500, 5500, 5500, 5000, 7000, 4500, 5000, 7000}},
        {kInputHp, 0, {40, 30, 120, 40, 80, 40, 80, 160}},
        {kInputLp, 0, {16000, 18000, 15000, 18000, 19000, 16000, 18000, 19000}},
        {kDiffusion, 0, {75, 65, 85, 55, 90, 75, 45, 90}},
        {kBuildUp, 0, {35, 45, 20, 10, 5, 60, 10, 5}},
        {kErSize, 0, {65, 80, 50, 60, 30, 95, 45, 30}},
        {kSpread, 0, {60, 85, 50, 55, 50, 60, 55, 50}},
        {kErLevel, 5e-4f, {-6.936f, -6.021f, -10.458f, -0.915f, -24, -9.119f, 0.828f, -24}},
        {kLateLevel, 5e-4f, {0, 0, 0, -3.098f, 0, 0, -5.193f, 0}},
        {kWidth, 0, {100, 115, 100, 100, 100, 100, 100, 100}},
        {kModRate, 0, {0.45f, 0.35f, 0.55f, 0.6f, 0.7f, 0.45f, 0.6f, 0.7f}},
        {kModDepth, 0, {30, 25, 35, 15, 35, 35, 15, 35}},
        {kQuality, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {kMeterInL, 0, {-60, -60, -60, -60, -60, -60, -60, -60}},
        {kMeterInR, 0, {-60, -60, -60, -60, -60, -60, -60, -60}},
        {kMeterOutL, 0, {-60, -60, -60, -60, -60, -60, -60, -60}},
        {kMeterOutR, 0, {-60, -60, -60, -60, -60, -60, -60, -60}},
        {kPower, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    // A new parameter changes kParamCount and fails here until it gets a row of its own.
    ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(kParamCount));
    Veltrane plugin;
    for (const Row& r : rows) {
        for (int p = 0; p < kProgramCount; ++p) {
            const std::vector<float>& values = plugin.programs[static_cast<size_t>(p)].values;
            ASSERT_EQ(values.size(), static_cast<size_t>(kParamCount));
            const float got = values[static_cast<size_t>(r.index)];
            // The comparison prints only two numbers; the trace adds which program and parameter
            // they belong to.
            SCOPED_TRACE("program " + std::to_string(p) + ", parameter " + std::to_string(r.index));
            if (r.tolerance > 0) EXPECT_NEAR(got, r.v[p], r.tolerance);
            else EXPECT_FLOAT_EQ(got, r.v[p]);
        }
    }
    // The high-band divisor is one float step above the float nearest 0.84; with the nearer float
    // these two values come out one step higher.
    EXPECT_EQ(plugin.programs[3].values[kHighMult], 0.714285731f);
    // Exact equality matters here, because EXPECT_FLOAT_EQ would accept the one-step difference
    // that the divisor makes.
    EXPECT_EQ(plugin.programs[7].values[kHighMult], 0.892857134f);
}

// Each of the six settings changed here lies outside its parameter's range, so the result must be
// the nearest limit. The algorithm number and the mix are plain arguments and must come through
// unchanged.
TEST(Programs, MakeProgramValuesLimitsItsInputs) {
    ReverbSettings d;  // Concert Hall's block
    d.preDelayMs = 0.0f;
    // Divided by 0.84 this would be about 3.57, well above the upper limit of 1.5.
    d.highMultiplier = 3.0f;
    d.inputHighPass = 5.0f;
    d.inputLowPass = 30000.0f;
    // A gain of 10 is +20 dB, which is held at the top of the level range, 6 dB.
    d.earlyGain = 10.0f;
    // Zero gain has no finite decibel value, so it must land on -24, the bottom of the range.
    d.lateGain = 0.0f;
    std::vector<float> v = makeProgramValues(2, d, 42.0f);
    ASSERT_EQ(v.size(), static_cast<size_t>(kParamCount));
    EXPECT_EQ(v[kAlgorithm], 2.0f);
    EXPECT_EQ(v[kMix], 42.0f);
    EXPECT_EQ(v[kPreDelay], 0.5f);
    EXPECT_EQ(v[kHighMult], 1.5f);
    EXPECT_EQ(v[kInputHp], 10.0f);
    EXPECT_EQ(v[kInputLp], 20000.0f);
    EXPECT_EQ(v[kErLevel], 6.0f);
    EXPECT_EQ(v[kLateLevel], -24.0f);

    // The lower limit of the same parameter: 0.01 / 0.84 is about 0.012 and is raised to 0.1.
    d.highMultiplier = 0.01f;
    EXPECT_FLOAT_EQ(makeProgramValues(0, d, 30.0f)[kHighMult], 0.1f);
}

// The "Off" threshold is the float 0.0631f itself: a gain of exactly that is -24 dB, the next float
// above is an ordinary level just above -24.
TEST(Programs, LevelOffThresholdIsInclusive) {
    ReverbSettings d;
    d.earlyGain = 0.0631f;
    // nextafter gives the smallest float above the threshold, so the two gains are neighbours and
    // no value between them goes untested.
    d.lateGain = std::nextafter(0.0631f, 1.0f);
    std::vector<float> v = makeProgramValues(0, d, 30.0f);
    EXPECT_EQ(v[kErLevel], -24.0f);
    EXPECT_GT(v[kLateLevel], -24.0f);
    // 20 * log10(0.0631) is about -23.99941, so directly above the threshold the level is the
    // ordinary decibel conversion.
    EXPECT_NEAR(v[kLateLevel], -23.99941f, 1e-4f);
}

// Programs 5 to 7 reuse algorithms 0, 3 and 4 with other values. Program 5 has a decay of 6.5 on
// algorithm 0, whose record must still say 2.6; likewise 0.35 against 0.55 for program 6, and an
// input high-pass of 160 against 80 for program 7.
TEST(Programs, VariationsLeaveTheAlgorithmRecordsAlone) {
    Veltrane plugin;
    EXPECT_EQ(algorithmTable[0]->defaults.decay, 2.6f);
    EXPECT_EQ(algorithmTable[3]->defaults.decay, 0.55f);
    EXPECT_EQ(algorithmTable[4]->defaults.inputHighPass, 80.0f);
    // and a fresh instance makes the same programs again
    Veltrane second;
    for (int p = 0; p < kProgramCount; ++p)
        EXPECT_EQ(second.programs[static_cast<size_t>(p)].values, plugin.programs[static_cast<size_t>(p)].values);
}

TEST(Programs, SetProgramWritesAllCellsAndRequestsAReload) {
    Veltrane plugin;
    // The meter is moved off its resting value first, so that the zero found later can only come
    // from the program.
    plugin.storeValue(kMeterInL, 0.7f);
    plugin.setProgram(5);
    EXPECT_EQ(plugin.currentProgram, 5);
    EXPECT_TRUE(plugin.reloadPending.load());
    // value() gives the stored cell between 0 and 1, and plainValue() gives the same cell in the
    // parameter's unit; both must describe the decay of 6.5.
    EXPECT_NEAR(plugin.value(kDecay), 0.75594f, 1e-5f);
    EXPECT_NEAR(plugin.plainValue(kDecay), 6.5f, 1e-4f);
    EXPECT_NEAR(plugin.plainValue(kSize), 140.0f, 1e-4f);
    EXPECT_EQ(plugin.value(kAlgorithm), 0.0f);
    EXPECT_EQ(plugin.value(kMeterInL), 0.0f);  // meters go back to -60
    EXPECT_EQ(plugin.parameterDisplay(kAlgorithm), "Concert Hall");

    plugin.setProgram(7);
    EXPECT_NEAR(plugin.plainValue(kHighMult), 0.89286f, 1e-4f);
    EXPECT_NEAR(plugin.plainValue(kInputHp), 160.0f, 1e-3f);
    // Program 7 uses algorithm 4, the last one, which is stored as 4 / 4 = 1; algorithm 2 below is
    // stored as 2 / 4 = 0.5.
    EXPECT_EQ(plugin.value(kAlgorithm), 1.0f);
    // This program's early level is -24, the bottom of the range, which is displayed as a word
    // instead of a number.
    EXPECT_EQ(plugin.parameterDisplay(kErLevel), "Off");

    plugin.setProgram(2);
    EXPECT_EQ(plugin.value(kAlgorithm), 0.5f);
    EXPECT_EQ(plugin.parameterDisplay(kAlgorithm), "Vocal Chamber");
    EXPECT_EQ(plugin.parameterDisplay(kMix), "25 %");
}

TEST(Programs, SetProgramOutOfRangeChangesNothing) {
    Veltrane plugin;
    plugin.setProgram(3);
    // setProgram(3) has just raised the flag, so it is cleared to let a reload requested by a
    // refused index show up.
    plugin.reloadPending.store(false);
    // A value set by hand must survive too; selecting program 3 again would overwrite it.
    plugin.storeValue(kDecay, 0.25f);
    // 8 is the first index past the eight programs and -1 the last one before them.
    for (int32_t bad : {8, -1, 1000}) {
        plugin.setProgram(bad);
        EXPECT_EQ(plugin.currentProgram, 3) << bad;
        EXPECT_EQ(plugin.value(kDecay), 0.25f) << bad;
        EXPECT_FALSE(plugin.reloadPending.load()) << bad;
    }
}

}  // namespace
}  // namespace veltrane
