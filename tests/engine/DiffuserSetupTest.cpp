// Set-up of the input diffuser, the in-loop stages and the line modulators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// These tests check what the engine sets up before any audio runs: the delay patterns of the input
// diffuser and the loop stages, and the state of the line modulators. Most of them prepare an
// engine, change an algorithm or a length, and read the stored fields directly. A delay has a
// target, a current value and a whole-number copy, and the tests tell apart the calls that only
// move the target from those that jump to it or clear the memory. The four shares split the
// diffuser's total length over its stages and add up to 1.
constexpr double kShares[4] = {0.42, 0.28, 0.18, 0.12};

// The quality pair supplies both the sign mask and the number of loop stages, so the two always
// match.
std::unique_ptr<ReverbEngine> prepared(int algorithm, bool hd, double rate) {
    auto engine = std::make_unique<ReverbEngine>();
    const QualityPair quality = qualityPair(hd);
    engine->prepareEngine({algorithmTable[algorithm], quality.signMask, quality.loopStages}, rate);
    return engine;
}

// One factor in the middle 70 % of each sixteenth of 0.1 .. 1.0, and +-0.25 signs with fixed ends.
void expectChannelPattern(const float factor[16], const float sign[16]) {
    float sorted[16];
    std::copy(factor, factor + 16, sorted);
    std::sort(sorted, sorted + 16);
    for (int j = 0; j < 16; ++j) {
        // The limits leave gaps between neighbours, so no two factors coincide: the smallest lies
        // in 0.108 to 0.148 and the next starts at 0.165.
        EXPECT_GE(sorted[j], 0.1 + 0.9 * (j + 0.15) / 16 - 1e-6) << j;
        EXPECT_LE(sorted[j], 0.1 + 0.9 * (j + 0.85) / 16 + 1e-6) << j;
        // 0.25 is 1 / sqrt(16), the scale at which mixing sixteen channels with plus and minus
        // signs keeps the energy.
        EXPECT_EQ(std::fabs(sign[j]), 0.25f);
    }
    // Unshuffled factors would make the delay rise steadily with the channel number.
    EXPECT_FALSE(std::is_sorted(factor, factor + 16));
    EXPECT_EQ(sign[0], 0.25f);
    EXPECT_EQ(sign[15], -0.25f);
}

TEST(DiffuserSetup, ChannelPatternsOfEveryStage) {
    const auto e = prepared(0, true, 48000.0);
    for (int s = 0; s < 4; ++s) expectChannelPattern(e->inputDiffuser.factor[s], e->inputDiffuser.sign[s]);
    for (const LoopStage& stage : e->loopStage) expectChannelPattern(stage.factor, stage.sign);
    // The stages draw different patterns.
    EXPECT_FALSE(std::equal(e->loopStage[0].factor, e->loopStage[0].factor + 16, e->loopStage[1].factor));
    // Stage A's signs are applied by stage B.
    EXPECT_EQ(e->loopStage[1].folded, 1);
    // Stage A has no stage before it whose signs it could take over, so its folded signs stay
    // zero.
    EXPECT_EQ(e->loopStage[0].folded, 0);
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(e->loopStage[1].foldedSigns[j], e->loopStage[0].sign[j]);
        EXPECT_EQ(e->loopStage[0].foldedSigns[j], 0.0f);
    }
}

TEST(DiffuserSetup, BuiltDiffuserStartsWithoutDelay) {
    InputDiffuser diffuser;
    diffuser.build(48000.0, 0xD1FF05E1u, 120.0);
    // Each buffer is the next power of two above its share of 120 ms. The shares come to 2419.2,
    // 1612.8, 1036.8 and 691.2 samples; the third just passes 1024 and therefore needs 2048.
    const uint32_t lengths[4] = {4096, 2048, 2048, 1024};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(diffuser.stages[s].length, lengths[s]);
        EXPECT_EQ(diffuser.maxDelay[s], lengths[s] - 4.0f);
        for (int j = 0; j < 16; ++j) {
            EXPECT_EQ(diffuser.target[s][j], 0.0f);
            EXPECT_EQ(diffuser.current[s][j], 0.0f);
            EXPECT_EQ(diffuser.intDelay[s][j], 0u);
        }
    }
    EXPECT_EQ(diffuser.gliding, 0);
}

TEST(DiffuserSetup, DiffuserLengthFollowsBuildUpAndSize) {
    struct Case {
        int algorithm;
        float buildUp, size;
        double lengthMs;
    };
    for (const Case& c : {Case{0, 0.35f, 1.0f, 31.05}, Case{1, 1.0f, 1.5f, 120.0}, Case{3, 0.0f, 0.5f, 1.25},
                          Case{4, 0.05f, 1.0f, 4.05}}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << ", buildUp " << c.buildUp);
        auto e = std::make_unique<ReverbEngine>();
        // The settings go in before prepareEngine, which derives the diffuser's length from them.
        e->settings = algorithmTable[c.algorithm]->defaults;
        e->settings.buildUp = c.buildUp;
        e->settings.size = c.size;
        e->prepareEngine({algorithmTable[c.algorithm], kEcoMask, 0}, 48000.0);
        const InputDiffuser& d = e->inputDiffuser;
        for (int s = 0; s < 4; ++s) {
            // For the first case, stage one gets 48 x 31.05 x 0.42 = 626 samples. The factors run
            // from about 0.108 to 0.992, which gives the 68 and 621 checked below.
            const double stageSamples = 48.0 * c.lengthMs * kShares[s];
            for (int j = 0; j < 16; ++j) {
                // Rounding to whole samples can pass the exact limits, hence floor and ceil. In
                // the shortest case the last stage has only 7.2 samples, so a delay of 0 is
                // allowed.
                EXPECT_GE(d.target[s][j], std::floor(0.1 * stageSamples));
                EXPECT_LE(d.target[s][j], std::ceil(stageSamples));
                EXPECT_LE(d.target[s][j], d.maxDelay[s]);
                EXPECT_EQ(d.current[s][j], d.target[s][j]);  // the clear snaps
                EXPECT_EQ(d.intDelay[s][j], static_cast<uint32_t>(d.target[s][j]));
            }
        }
        if (c.algorithm == 0) {
            const auto [lo, hi] = std::minmax_element(d.target[0], d.target[0] + 16);
            EXPECT_GE(*lo, 68.0f);
            EXPECT_LE(*hi, 621.0f);
        }
        if (c.algorithm == 1) {
            EXPECT_LT(*std::max_element(d.target[0], d.target[0] + 16), 2419.0f);
            EXPECT_EQ(d.maxDelay[0], 4092.0f);
        }
    }
}

TEST(DiffuserSetup, NewLengthsGlideAndSnapClearsTheMemory) {
    const auto e = prepared(0, false, 48000.0);
    InputDiffuser& d = e->inputDiffuser;
    const float before = d.current[0][0];
    // The ones are a marker: they show later which call clears the memory and which leaves it.
    std::fill(d.stages[1].buffer.begin(), d.stages[1].buffer.end(), 1.0f);
    d.setLength(60.0);
    EXPECT_EQ(d.gliding, 1);
    // setLength moves only the target. The current delay follows during processing, because a
    // sudden jump would be heard as a click.
    EXPECT_EQ(d.current[0][0], before);
    d.settle();
    EXPECT_EQ(d.gliding, 0);
    EXPECT_EQ(d.current[0][0], d.target[0][0]);
    EXPECT_EQ(d.stages[1].buffer[5], 1.0f);  // settling keeps the memory
    d.snap();
    EXPECT_EQ(d.stages[1].buffer[5], 0.0f);
}

TEST(DiffuserSetup, LoopStageDelaysFollowTheAlgorithm) {
    const auto e = prepared(0, true, 48000.0);
    for (int a = 0; a < kAlgorithmCount; ++a) {
        SCOPED_TRACE(testing::Message() << "algorithm " << a);
        std::fill(e->loopStage[0].ring.buffer.begin(), e->loopStage[0].ring.buffer.end(), 1.0f);
        e->setAlgorithm(algorithmTable[a]);
        const double ms = algorithmTable[a]->loopStageMs;
        for (int s = 0; s < 2; ++s) {
            const LoopStage& stage = e->loopStage[s];
            // Stage B is 0.6 times as long as stage A.
            const double full = 48.0 * ms * (s == 0 ? 1.0 : 0.6);
            // Unlike setLength on the diffuser, setAlgorithm moves these delays to their targets
            // at once, with no glide.
            EXPECT_EQ(stage.gliding, 0);
            for (int j = 0; j < 16; ++j) {
                EXPECT_NEAR(stage.target[j], full * stage.factor[j], 0.5 + 1e-6);
                EXPECT_EQ(stage.current[j], stage.target[j]);
                EXPECT_EQ(stage.intDelay[j], static_cast<uint32_t>(stage.target[j]));
                EXPECT_LE(stage.target[j], stage.maxDelay);
            }
        }
        // Taking over an algorithm keeps the stage memory; the switch clears it separately.
        EXPECT_EQ(e->loopStage[0].ring.buffer[7], 1.0f);
    }
    // The hall's stage A lies between about 42 and 381 samples at 48 kHz.
    e->setAlgorithm(algorithmTable[0]);
    // Both limits fit a full length of about 384 samples: 0.108 x 384 is 41.6 and 0.992 x 384 is
    // 380.8, each rounded to a whole sample.
    const auto [lo, hi] = std::minmax_element(e->loopStage[0].target, e->loopStage[0].target + 16);
    EXPECT_GE(*lo, 42.0f);
    EXPECT_LE(*hi, 381.0f);
    EXPECT_EQ(e->loopStage[0].maxDelay, 508.0f);
}

TEST(ModulationSetup, ModulatedLinesAndStartingPoints) {
    const auto e = prepared(0, false, 48000.0);
    for (int a = 0; a < kAlgorithmCount; ++a) {
        e->setAlgorithm(algorithmTable[a]);
        for (int i = 0; i < 16; ++i) {
            // The fourth algorithm modulates every fourth line, 4 in all; the others modulate
            // every second line, 8 in all.
            const bool expected = a == 3 ? i % 4 == 0 : i % 2 == 0;
            EXPECT_EQ(e->modulation.lineModulated[i], expected ? 1 : 0) << "algorithm " << a << ", line " << i;
        }
    }
    struct Count {
        int32_t of8, lines;
    };
    for (const Count& c : {Count{0, 1}, Count{1, 2}, Count{8, 16}, Count{20, 16}, Count{-3, 1}}) {
        ModulationBank bank;
        bank.setModulatedLines(c.of8);
        EXPECT_EQ(std::count(bank.lineModulated, bank.lineModulated + 16, 1), c.lines) << c.of8;
        EXPECT_EQ(bank.lineModulated[0], 1);
    }

    const ModulationBank& m = e->modulation;
    EXPECT_EQ(m.interval, 32);
    EXPECT_NE(m.rngState, 0u);
    for (int i = 0; i < 16; ++i) {
        // Each line runs at its own rate, up to 30 % off the common one, so the lines don't move
        // in step.
        EXPECT_GE(m.rateScale[i], 0.7f);
        EXPECT_LT(m.rateScale[i], 1.3f);
        EXPECT_GE(m.phase[i], 0.0f);
        EXPECT_LT(m.phase[i], 1.0f);
        for (float p : m.history[i]) {
            EXPECT_GE(p, -1.0f);
            EXPECT_LT(p, 1.0f);
        }
        // With no offset and no increment, reading starts exactly at the line's own length.
        EXPECT_EQ(m.modOffset[i], 0.0f);
        EXPECT_EQ(m.modIncrement[i], 0.0f);
    }
    // The same at every preparation and rate.
    const auto other = prepared(3, true, 44100.0);
    // The first engine has been through every algorithm by now and the other has not, so equal
    // states also show that switching algorithms does not disturb the generator.
    EXPECT_EQ(other->modulation.rngState, m.rngState);
    EXPECT_TRUE(std::equal(m.rateScale, m.rateScale + 16, other->modulation.rateScale));
}

}  // namespace
}  // namespace veltrane
