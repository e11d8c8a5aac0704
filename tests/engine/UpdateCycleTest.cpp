// The engine's 32-sample control cycle: block cutting, log glides, size crossfades, the algorithm
// switch, the modulation source and the rest test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "engine/ReverbEngine.h"

using namespace veltrane;

namespace {

std::unique_ptr<ReverbEngine> preparedEngine(double rate = 48000.0, int32_t algorithm = 0, bool hd = true) {
    auto engine = std::make_unique<ReverbEngine>();
    const EngineConfig config = engineConfigFor(algorithm, hd);
    engine->prepareEngine(config, rate);
    return engine;
}

// Silence through the engine, count samples at a time.
void runSilence(ReverbEngine& e, int32_t count) {
    std::vector<float> in(static_cast<size_t>(count), 0.0f), outL(in.size()), outR(in.size());
    e.processBlock(in.data(), in.data(), outL.data(), outR.data(), count);
}

// The log glide step of one control update.
double glideOnce(double current, double target, double coef) {
    const double d = target - current;
    if (d == 0.0) return current;
    return std::fabs(d) < 0.0001 ? target : std::fma(d, coef, current);
}

// Runs silence in 32-sample steps until the engine reports rest; false when it does not within limit.
bool runUntilSettled(ReverbEngine& e, int32_t limit) {
    for (int32_t done = 0; done < limit; done += 32) {
        if (e.isSettled()) return true;
        runSilence(e, 32);
    }
    return e.isSettled();
}

}  // namespace

TEST(UpdateCycle, BlocksAreCutAtCycleBoundariesThatRunAcrossBlocks) {
    auto e = preparedEngine();
    runSilence(*e, 20);  // one update at the start, then 20 samples into the cycle
    ASSERT_EQ(e->controlPhase, 20);

    // Every update moves the decay glide one step: counting steps counts updates.
    ReverbSettings s = e->settings;
    s.decay = 8.0f;
    e->applySettings(s);
    const double start = e->logCurrent[kLogDecay];
    const double target = e->logTarget[kLogDecay];
    double expected = start;
    for (int k = 0; k < 3; ++k) expected = glideOnce(expected, target, e->logSmoothCoef);

    // 100 samples from phase 20: 12, 32, 32, 24, with updates before the last three.
    runSilence(*e, 100);
    EXPECT_EQ(e->logCurrent[kLogDecay], expected);
    EXPECT_EQ(e->controlPhase, 24);

    runSilence(*e, 8);  // completes the cycle without an update
    EXPECT_EQ(e->controlPhase, 0);
    EXPECT_EQ(e->logCurrent[kLogDecay], expected);
    runSilence(*e, 1);
    EXPECT_EQ(e->logCurrent[kLogDecay], glideOnce(expected, target, e->logSmoothCoef));
}

TEST(UpdateCycle, SkippingAdvancesCycleAndModulationLikeProcessing) {
    auto processed = preparedEngine();
    auto skipped = preparedEngine();
    const int32_t cuts[] = {5, 27, 100, 1, 333, 64};
    for (int32_t n : cuts) {
        runSilence(*processed, n);
        skipped->skipSamples(n);
        ASSERT_EQ(skipped->controlPhase, processed->controlPhase);
    }
    EXPECT_EQ(skipped->modulation.rngState, processed->modulation.rngState);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(skipped->modulation.phase[c], processed->modulation.phase[c]) << c;
        EXPECT_EQ(skipped->modulation.modOffset[c], processed->modulation.modOffset[c]) << c;
    }
}

TEST(UpdateCycle, DecayGlidesInTheLogDomainAndLandsExactly) {
    auto e = preparedEngine();
    ReverbSettings s = e->settings;
    s.decay = s.decay * 2.0f;
    e->applySettings(s);
    const double target = e->logTarget[kLogDecay];
    EXPECT_NEAR(target, std::log(static_cast<double>(s.decay)), 1e-6);

    const double before = e->logCurrent[kLogDecay];
    runSilence(*e, 32);
    const double movedFraction = (e->logCurrent[kLogDecay] - before) / (target - before);
    EXPECT_NEAR(movedFraction, 1.0 - std::exp(-32.0 / (0.05 * 48000.0)), 1e-9);

    int32_t cycles = 1;
    while (e->logCurrent[kLogDecay] != target && cycles < 2000) {
        runSilence(*e, 32);
        ++cycles;
    }
    EXPECT_EQ(e->logCurrent[kLogDecay], target);
    EXPECT_LT(cycles, 1000);  // about 13 time constants of 75 cycles, then the snap
}

TEST(UpdateCycle, SizeChangesBelowTwoPerMilleWaitAndLargerOnesCrossfadeOnce) {
    auto e = preparedEngine();
    int32_t original[16];
    std::copy(e->lineDelay, e->lineDelay + 16, original);

    ReverbSettings s = e->settings;
    s.size = 1.001f;
    e->applySettings(s);
    runSilence(*e, 64);
    EXPECT_EQ(e->sizeCurrent, 1.0f);
    EXPECT_EQ(e->delayFadePos, -1);

    s.size = 1.01f;
    e->applySettings(s);
    runSilence(*e, 32);
    EXPECT_EQ(e->sizeCurrent, 1.01f);
    EXPECT_GE(e->delayFadePos, 0);
    EXPECT_TRUE(std::equal(original, original + 16, e->previousLineDelay));
    EXPECT_FALSE(std::equal(original, original + 16, e->lineDelay));

    // A further change waits for the running crossfade to end.
    s.size = 1.2f;
    e->applySettings(s);
    runSilence(*e, 64);
    EXPECT_EQ(e->sizeCurrent, 1.01f);
    int32_t waited = 0;
    while (e->delayFadePos >= 0 && waited < 3 * e->delayFadeLength) {
        runSilence(*e, 32);
        waited += 32;
    }
    EXPECT_LE(waited, e->delayFadeLength);
    runSilence(*e, 32);
    EXPECT_EQ(e->sizeCurrent, 1.2f);
}

TEST(UpdateCycle, AlgorithmSwitchFadesOutRebuildsAndFadesIn) {
    auto e = preparedEngine();
    e->pendingAlgorithm = algorithmTable[3];
    int32_t samples = 0, rebuiltAt = -1;
    while (samples < 4096) {
        runSilence(*e, 32);
        samples += 32;
        if (rebuiltAt < 0 && e->switchState == 2) rebuiltAt = samples;
        if (rebuiltAt >= 0 && e->switchState == 0) break;
    }
    // One fade of 1024 samples out, the rebuild at the next cycle start, one fade in.
    EXPECT_GE(rebuiltAt, 1024);
    EXPECT_LE(rebuiltAt, 1024 + 64);
    EXPECT_EQ(e->switchState, 0);
    EXPECT_LE(samples - rebuiltAt, 1024 + 64);
    EXPECT_EQ(e->currentAlgorithm, algorithmTable[3]);
    EXPECT_EQ(e->pendingAlgorithm, nullptr);
    EXPECT_EQ(e->wetFade, 1.0f);
    EXPECT_EQ(e->feedFade, 1.0f);
}

TEST(UpdateCycle, QualityRequestsSwitchOrAreDroppedWhenAlreadyInForce) {
    auto e = preparedEngine(48000.0, 0, true);

    // Switched to Eco and back before the next cycle start: nothing to do, no fade.
    e->pendingLoopStages = e->config.loopStages;
    e->pendingSignMask = e->config.signMask;
    e->pendingAlgorithm = e->currentAlgorithm;
    runSilence(*e, 32);
    EXPECT_EQ(e->switchState, 0);
    EXPECT_EQ(e->pendingAlgorithm, nullptr);
    EXPECT_EQ(e->pendingLoopStages, kNoPendingStages);
    EXPECT_EQ(e->wetFade, 1.0f);

    // A real quality change rebuilds the current algorithm with the new pair.
    const QualityPair eco = qualityPair(false);
    e->pendingLoopStages = eco.loopStages;
    e->pendingSignMask = eco.signMask;
    runSilence(*e, 32);
    EXPECT_EQ(e->switchState, 1);
    runSilence(*e, 4096);
    EXPECT_EQ(e->switchState, 0);
    EXPECT_EQ(e->config.loopStages, 0);
    EXPECT_EQ(e->config.signMask, kEcoMask);
    EXPECT_EQ(e->activeLoopStages, 0);
    EXPECT_EQ(e->currentAlgorithm, algorithmTable[0]);
}

TEST(UpdateCycle, SettlesOnlyAfterEveryMovementEnds) {
    auto e = preparedEngine();
    ASSERT_TRUE(runUntilSettled(*e, 200000));

    struct Change {
        const char* what;
        void (*apply)(ReverbEngine&);
    };
    const Change changes[] = {
        {"size", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.size = 1.3f; x.applySettings(s); }},
        {"early size", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.earlySize = 0.2f; x.applySettings(s); }},
        {"build-up", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.buildUp = 0.9f; x.applySettings(s); }},
        {"decay", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.decay = 7.0f; x.applySettings(s); }},
        {"input low-pass", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.inputLowPass = 900.0f; x.applySettings(s); }},
        {"diffusion", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.diffusion = 0.1f; x.applySettings(s); }},
        {"width", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.width = 0.3f; x.applySettings(s); }},
        {"pre-delay", [](ReverbEngine& x) { ReverbSettings s = x.settings; s.preDelayMs = 200.0f; x.applySettings(s); }},
        {"algorithm", [](ReverbEngine& x) { x.pendingAlgorithm = algorithmTable[4]; }},
    };
    for (const Change& change : changes) {
        change.apply(*e);
        runSilence(*e, 32);
        EXPECT_FALSE(e->isSettled()) << change.what;
        EXPECT_TRUE(runUntilSettled(*e, 400000)) << change.what;
        // At rest nothing moves any more.
        const float size = e->sizeCurrent, gain = e->allpassGain, width = e->widthLevel.current;
        const double decay = e->logCurrent[kLogDecay];
        runSilence(*e, 320);
        EXPECT_TRUE(e->isSettled()) << change.what;
        EXPECT_EQ(e->sizeCurrent, size) << change.what;
        EXPECT_EQ(e->allpassGain, gain) << change.what;
        EXPECT_EQ(e->widthLevel.current, width) << change.what;
        EXPECT_EQ(e->logCurrent[kLogDecay], decay) << change.what;
        EXPECT_LT(e->early.fadePos, 0) << change.what;
        EXPECT_LT(e->delayFadePos, 0) << change.what;
        EXPECT_EQ(e->inputDiffuser.gliding, 0) << change.what;
    }

    // Input restarts the tail count once it has come through the pre-delay.
    std::vector<float> in(32, 0.0f), out(32);
    in[3] = 0.5f;
    e->processBlock(in.data(), in.data(), out.data(), out.data(), 32);
    runSilence(*e, 12000);  // past the 200 ms pre-delay set above
    EXPECT_FALSE(e->isSettled());
}

namespace {

ModulationBank singleLineBank(float rateScale) {
    ModulationBank bank;
    bank.sampleRate = 48000.0;
    bank.interval = 32;
    bank.rngState = 1;
    bank.lineModulated[0] = 1;
    bank.rateScale[0] = rateScale;
    return bank;
}

// One cycle of the kernel's per-sample advance.
void advance(ModulationBank& bank) {
    for (int c = 0; c < 16; ++c)
        for (int i = 0; i < bank.interval; ++i) bank.modOffset[c] += bank.modIncrement[c];
}

}  // namespace

TEST(Modulation, SplineFollowsCatmullRomThroughTheRandomPoints) {
    const double p[4] = {0.3, -0.7, 0.9, -0.2};
    for (double t : {0.125, 0.5, 0.875}) {
        ModulationBank bank = singleLineBank(1.0f);
        for (int k = 0; k < 4; ++k) bank.history[0][k] = static_cast<float>(p[k]);
        // rate chosen so that one update advances the phase by t
        bank.updateModulation(static_cast<float>(t * 48000.0 / 32.0), 32.0f);
        advance(bank);
        const double c1 = (p[2] - p[0]) * 0.5;
        const double c2 = p[0] - 2.5 * p[1] + 2.0 * p[2] - 0.5 * p[3];
        const double c3 = (p[3] - p[0]) * 0.5 + (p[1] - p[2]) * 1.5;
        const double v = p[1] + t * (c1 + t * (c2 + t * c3));
        EXPECT_NEAR(bank.modOffset[0], v * 32.0, 1e-4) << t;
    }
}

TEST(Modulation, RatePassesPointsAndZeroDepthReturnsToRest) {
    // 3 Hz with rateScale 1: three new points in a second.
    ModulationBank bank = singleLineBank(1.0f);
    int32_t points = 0;
    for (int cycle = 0; cycle < 1500 + 10; ++cycle) {
        const uint32_t before = bank.rngState;
        bank.updateModulation(3.0f, 20.0f);
        points += bank.rngState != before ? 1 : 0;
        advance(bank);
        EXPECT_LE(std::fabs(bank.modOffset[0]), 1.2f * 20.0f + 1e-3f);
    }
    EXPECT_EQ(points, 3);

    // Depth 0: modulated and unmodulated lines alike are back at 0 within one cycle.
    bank.modOffset[0] = 7.5f;
    bank.modOffset[5] = -3.0f;
    bank.updateModulation(3.0f, 0.0f);
    advance(bank);
    EXPECT_NEAR(bank.modOffset[0], 0.0f, 1e-5f);
    EXPECT_NEAR(bank.modOffset[5], 0.0f, 1e-5f);
}
