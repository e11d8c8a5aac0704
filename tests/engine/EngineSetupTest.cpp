// Preparation of the engine at a rate, taking over an algorithm and a settings record, and the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// Builds an engine on the heap and prepares it for one table entry, with the loop stages and sign
// mask of the chosen quality. It writes nothing to the settings record itself, so a test that
// depends on a certain algorithm's defaults has to apply them before clearing.
std::unique_ptr<ReverbEngine> prepared(int algorithm, bool hd, double rate) {
    auto engine = std::make_unique<ReverbEngine>();
    const QualityPair quality = qualityPair(hd);
    engine->prepareEngine({algorithmTable[algorithm], quality.signMask, quality.loopStages}, rate);
    return engine;
}

// Scans the whole allocation, not just the part addressed through the ring length, so padding
// between channels counts too. An empty buffer also passes, which means the result says something
// only after preparation has allocated the ring. A NaN fails, since it compares unequal to zero.
template <int N>
bool allZero(const DelayBank<N>& ring) {
    return std::all_of(ring.buffer.begin(), ring.buffer.end(), [](float v) { return v == 0.0f; });
}

// Pins the state before any preparation. Several values are only starting points that preparation
// replaces: the modulation headroom of 8 becomes 40 at 48 kHz, and the tail length of 2^30 becomes
// 25664. The empty buffers show that constructing an engine costs no ring memory.
TEST(EngineSetup, ConstructionAllocatesNothingAndHoldsTheStartValues) {
    const auto engine = std::make_unique<ReverbEngine>();
    EXPECT_EQ(engine->sampleRate, 48000.0);
    EXPECT_EQ(engine->config.algorithm, algorithmTable[0]);
    EXPECT_EQ(engine->currentAlgorithm, algorithmTable[0]);
    EXPECT_EQ(engine->config.loopStages, -1);
    EXPECT_EQ(engine->pendingLoopStages, -2);
    EXPECT_STREQ(engine->algo.name, "Concert Hall");
    EXPECT_EQ(engine->settings.decay, algorithmTable[0]->defaults.decay);
    EXPECT_EQ(engine->fadeStep, 1.0f / 1024.0f);
    EXPECT_EQ(engine->tailLength, 1073741824);
    EXPECT_EQ(engine->modHeadroom, 8);
    EXPECT_EQ(engine->delayFadePos, -1);
    EXPECT_EQ(engine->early.fadePos, -1);
    EXPECT_EQ(engine->early.lowpassCoef, 0.5f);
    EXPECT_EQ(engine->modulation.rngState, 1u);
    EXPECT_EQ(engine->highPassFilters[0].b0, 1.0f);
    EXPECT_EQ(engine->lowPassFilters[1].b0, 1.0f);
    EXPECT_TRUE(engine->lines.buffer.empty());
    EXPECT_TRUE(engine->preDelayLine.buffer.empty());
    EXPECT_TRUE(engine->early.ring.buffer.empty());
    EXPECT_TRUE(engine->inputDiffuser.stages[0].buffer.empty());
}

// One expected row per sample rate. The last field holds the number of fade steps, the reciprocal
// of the engine's fadeStep, so the table can show a whole number.
struct RateCase {
    double rate;
    int32_t modHeadroom, maxLineDelay;
    uint32_t lineLength, preDelayLength, allpassLength, earlyLength;
    int32_t tailLength, delayFadeLength;
    float fadeSteps;
};

// Sizing must depend on the rate alone. If a ring were sized for the algorithm or quality in use,
// a later switch could need a longer one and would have to allocate.
TEST(EngineSetup, RingLengthsAndDerivedValuesAreTheSameForEveryAlgorithm) {
    // The longest line delay has to cover 89.2 ms at size 1.5: at 48 kHz that is 6422.4 samples,
    // just under the 6431 expected, and 8192 is the next power of two. A pre-delay of 500 ms needs
    // 24000 samples, hence 32768. The fade lengths follow the rate with rounding: 1024 * 44100 /
    // 48000 = 940.8 gives 941, and 2048 gives 1881.6, so 1882.
    const RateCase cases[] = {
        {48000.0, 40, 6431, 8192, 32768, 512, 16384, 25664, 2048, 1024.0f},
        {44100.0, 38, 5909, 8192, 32768, 512, 16384, 24640, 1882, 941.0f},
    };
    for (const RateCase& c : cases) {
        for (int a = 0; a < kAlgorithmCount; ++a) {
            for (bool hd : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.rate << " Hz, algorithm " << a << (hd ? " HD" : " Eco"));
                const auto e = prepared(a, hd, c.rate);
                // This maximum is the same whichever algorithm was prepared, which is what keeps
                // the ring lengths below equal across the table.
                EXPECT_EQ(e->maxNetworkDelayMs, 89.2);
                EXPECT_EQ(e->modHeadroom, c.modHeadroom);
                EXPECT_EQ(e->maxLineDelay, c.maxLineDelay);
                EXPECT_EQ(e->lines.length, c.lineLength);
                EXPECT_EQ(e->preDelayLine.length, c.preDelayLength);
                EXPECT_EQ(e->allpassLines.length, c.allpassLength);
                EXPECT_EQ(e->early.ring.length, c.earlyLength);
                EXPECT_EQ(e->tailLength, c.tailLength);
                EXPECT_EQ(e->delayFadeLength, c.delayFadeLength);
                EXPECT_EQ(e->fadeStep, 1.0f / c.fadeSteps);
                EXPECT_EQ(e->lines.stride, e->lines.length + 16u);
                EXPECT_EQ(e->activeLoopStages, hd ? 2 : 0);
            }
        }
    }
}

// Compares the data pointers before and after a switch: a ring that had been reallocated would
// normally have moved. The raw pointers stay valid only as long as no buffer is resized, which is
// the very property under test.
TEST(EngineSetup, SwitchingAlgorithmsReusesTheMemory) {
    const auto e = prepared(3, false, 48000.0);
    const float* lines = e->lines.buffer.data();
    const float* allpasses = e->allpassLines.buffer.data();
    const float* stage0 = e->inputDiffuser.stages[0].buffer.data();
    const float* loopA = e->loopStage[0].ring.buffer.data();
    e->setAlgorithm(algorithmTable[1]);
    // The settings go straight into the stored record because the clear reads them from there and
    // jumps to them, so the delays checked below are those of size 1.5 and not some point of a
    // glide.
    e->settings.size = 1.5f;
    e->settings.buildUp = 1.0f;
    e->settings.earlySize = 1.0f;
    e->clearEngine();
    EXPECT_EQ(e->lines.buffer.data(), lines);
    EXPECT_EQ(e->allpassLines.buffer.data(), allpasses);
    EXPECT_EQ(e->inputDiffuser.stages[0].buffer.data(), stage0);
    EXPECT_EQ(e->loopStage[0].ring.buffer.data(), loopA);
    EXPECT_STREQ(e->algo.name, "Scoring Stage");
    EXPECT_EQ(e->currentAlgorithm, algorithmTable[1]);
    // The largest lengths of the largest algorithm fit the rings sized at preparation.
    for (int i = 0; i < 16; ++i) {
        EXPECT_LE(e->lineDelay[i] + e->modHeadroom, static_cast<int32_t>(e->lines.length));
        EXPECT_LT(e->allpassDelay[i], static_cast<int32_t>(e->allpassLines.length));
    }
}

// After preparation nothing may still be gliding, fading or waiting to switch; otherwise the first
// block would start with an audible movement. HD is used so that the loop stages are set up as
// well.
TEST(EngineSetup, PreparationLeavesEverythingSettledAndSilent) {
    const auto e = prepared(0, true, 48000.0);
    for (const Smoother* s : {&e->dryGain, &e->wetGain, &e->outputGain, &e->earlyLevel, &e->lateLevel,
                              &e->widthLevel}) {
        EXPECT_TRUE(s->settled());
    }
    EXPECT_TRUE(e->preDelaySamples.settled());
    for (int k = 0; k < kLogCount; ++k) EXPECT_EQ(e->logCurrent[k], e->logTarget[k]);
    EXPECT_EQ(e->delayFadePos, -1);
    EXPECT_EQ(e->early.fadePos, -1);
    // A null pending algorithm together with switch state 0 means no switch is waiting, and both
    // fades at 1 mean the network is fully open.
    EXPECT_EQ(e->pendingAlgorithm, nullptr);
    EXPECT_EQ(e->switchState, 0);
    EXPECT_EQ(e->wetFade, 1.0f);
    EXPECT_EQ(e->feedFade, 1.0f);
    EXPECT_EQ(e->controlPhase, 0);
    EXPECT_EQ(e->inputDiffuser.gliding, 0);
    EXPECT_TRUE(allZero(e->lines));
    EXPECT_TRUE(allZero(e->allpassLines));
    EXPECT_TRUE(allZero(e->preDelayLine));
    EXPECT_TRUE(allZero(e->early.ring));
    for (const DelayBank16& stage : e->inputDiffuser.stages) EXPECT_TRUE(allZero(stage));
    for (const LoopStage& stage : e->loopStage) EXPECT_TRUE(allZero(stage.ring));

    // The clear took over the stored settings: sizes, lengths and coefficients are in place.
    EXPECT_EQ(e->sizeCurrent, 1.0f);
    EXPECT_EQ(e->sizeBuilt, 1.0f);
    EXPECT_EQ(e->earlySizeBuilt, e->settings.earlySize);
    EXPECT_EQ(e->spreadBuilt, e->settings.spread);
    EXPECT_EQ(e->buildUpCurrent, e->settings.buildUp);
    EXPECT_EQ(e->lineDelay[0], 3437);
    EXPECT_EQ(e->allpassGain, 0.5f);
    // 864 samples are 18 ms at 48 kHz.
    EXPECT_EQ(e->preDelaySamples.current, 864.0f);
    EXPECT_GT(e->inputDiffuser.intDelay[0][0], 0u);
    EXPECT_EQ(e->loopStage[0].decayOn, 1);
}

// Dirties one sample of each kind of state (rings, filter memories, modulation, interpolators,
// counters, running fades), so that a member the clear forgets shows up as a leftover value.
TEST(EngineSetup, ClearingAfterUseZeroesStateAndSnaps) {
    const auto e = prepared(2, false, 44100.0);
    std::fill(e->lines.buffer.begin(), e->lines.buffer.end(), 0.5f);
    std::fill(e->early.ring.buffer.begin(), e->early.ring.buffer.end(), 0.5f);
    e->lines.writePos = 17;
    e->absorption.lowShelf.z1[3] = 1.0f;
    e->highPassFilters[1].z2 = 1.0f;
    e->modulation.modOffset[4] = 3.0f;
    e->interpState[5][1] = 1.0f;
    e->silentRun = 99;
    e->wetPeak = 2.0f;
    e->delayFadePos = 100;
    e->early.fadePos = 10;
    ReverbSettings s = e->settings;
    // The new decay and wet level differ from what the engine is running with, so current values
    // can match their targets afterwards only if the clear snapped them.
    s.decay = 9.0f;
    s.engineWet = 1.0f;
    e->applySettings(s);
    e->clearEngine();
    // The rings are cleared where the next control cycle reads them (the rest before it is read): the
    // modulation starts from rest, so a cycle reads each line at its length and the 32 samples before.
    for (int c = 0; c < 16; ++c) {
        const uint32_t d = static_cast<uint32_t>(e->lineDelay[c]);
        // The loop reads one sample beyond each end of the span described above. The arithmetic is
        // unsigned, so it relies on every line delay being at least 33; a smaller one would wrap.
        for (uint32_t near = d - 33; near <= d + 1; ++near)
            EXPECT_EQ(e->lines.read(c, near), 0.0f) << c;
    }
    EXPECT_EQ(e->lines.writePos, 0u);
    EXPECT_EQ(e->absorption.lowShelf.z1[3], 0.0f);
    EXPECT_EQ(e->highPassFilters[1].z2, 0.0f);
    EXPECT_EQ(e->modulation.modOffset[4], 0.0f);
    EXPECT_EQ(e->interpState[5][1], 0.0f);
    EXPECT_EQ(e->silentRun, 0);
    EXPECT_EQ(e->wetPeak, 0.0f);
    EXPECT_EQ(e->delayFadePos, -1);
    EXPECT_EQ(e->early.fadePos, -1);
    EXPECT_EQ(e->logCurrent[kLogDecay], e->logTarget[kLogDecay]);
    EXPECT_EQ(e->dryGain.current, 0.0f);
    EXPECT_EQ(e->wetGain.current, 1.0f);
}

// Checks how applySettings turns a record into targets, including the limits applied to values
// outside their range. Each case starts from a copy of the stored settings and changes only the
// fields of interest.
TEST(EngineSetup, SettingsBecomeTargets) {
    const auto e = prepared(0, false, 48000.0);
    struct WetCase {
        float wet, dry, wetTarget;
    };
    for (const WetCase& c : {WetCase{0.0f, 1.0f, 0.0f}, WetCase{1.0f, 0.0f, 1.0f}, WetCase{-3.0f, 1.0f, 0.0f},
                             WetCase{7.0f, 0.0f, 1.0f}}) {
        ReverbSettings s = e->settings;
        s.engineWet = c.wet;
        e->applySettings(s);
        EXPECT_EQ(e->dryGain.target, c.dry) << c.wet;
        EXPECT_EQ(e->wetGain.target, c.wetTarget) << c.wet;
    }
    {
        ReverbSettings s = e->settings;
        s.engineWet = 0.5f;
        e->applySettings(s);
        // An even mix gives both paths about 0.707, so their squares add up to 1 and the power
        // stays level across the mix.
        EXPECT_NEAR(e->dryGain.target, std::sqrt(0.5f), 1e-6f);
        EXPECT_NEAR(e->wetGain.target, std::sqrt(0.5f), 1e-6f);
    }

    struct GainCase {
        float db;
        double expected;
    };
    // The gain is limited to -60..24 dB before conversion: -70 dB gives 0.001 like -60 dB, and 30
    // dB gives 10^1.2, about 15.85, like 24 dB.
    for (const GainCase& c : {GainCase{0.0f, 1.0}, GainCase{-70.0f, 0.001}, GainCase{-60.0f, 0.001},
                              GainCase{30.0f, std::pow(10.0, 1.2)}, GainCase{24.0f, std::pow(10.0, 1.2)},
                              GainCase{-6.0f, std::pow(10.0, -0.3)}}) {
        ReverbSettings s = e->settings;
        s.engineGainDb = c.db;
        e->applySettings(s);
        // The tolerance scales with the expected value, so the 0.001 case is held as tightly as
        // the 15.85 one.
        EXPECT_NEAR(e->outputGain.target, c.expected, c.expected * 1e-6) << c.db;
    }

    ReverbSettings s = e->settings;
    s.decay = 100.0f;
    // The lower limit of 0.1 matters because this value is kept as a logarithm, and the logarithm
    // of zero is not finite.
    s.lowMultiplier = 0.0f;
    s.inputHighPass = 1.0f;
    s.inputLowPass = 40000.0f;
    s.preDelayMs = 600.0f;
    s.earlyGain = 5.0f;
    s.lateGain = -1.0f;
    s.width = 3.0f;
    e->applySettings(s);
    // The expected logarithms are taken in float and then widened, because the comparison is exact
    // and a logarithm computed in double would differ in the last digits.
    EXPECT_EQ(e->logTarget[kLogDecay], static_cast<double>(std::log(60.0f)));
    EXPECT_EQ(e->logTarget[kLogLowMult], static_cast<double>(std::log(0.1f)));
    EXPECT_EQ(e->logTarget[kLogInputHp], static_cast<double>(std::log(5.0f)));
    EXPECT_EQ(e->logTarget[kLogInputLp], static_cast<double>(std::log(30000.0f)));
    // 600 ms is limited to 500 ms, which is 24000 samples at 48 kHz.
    EXPECT_EQ(e->preDelaySamples.target, 24000.0f);
    EXPECT_EQ(e->earlyLevel.target, 4.0f);
    EXPECT_EQ(e->lateLevel.target, 0.0f);
    EXPECT_EQ(e->widthLevel.target, 2.0f);
    // Targets only: nothing moves until the control cycle or a clear.
    EXPECT_NE(e->logCurrent[kLogDecay], e->logTarget[kLogDecay]);
    EXPECT_NE(e->preDelaySamples.current, e->preDelaySamples.target);
}

// Separates what setAlgorithm takes over at once (network delays in ms, matrix signs, loop stage
// delays) from the line lengths in samples, which it leaves alone.
TEST(EngineSetup, AlgorithmTakeOverFollowsTheQuality) {
    const auto eco = prepared(0, false, 48000.0);
    const auto hd = prepared(0, true, 48000.0);
    EXPECT_EQ(eco->loopStageDelaySum, 0.0);
    double meanA = 0.0, meanB = 0.0;
    for (int j = 0; j < 16; ++j) {
        meanA += hd->loopStage[0].target[j] / 16.0;
        meanB += hd->loopStage[1].target[j] / 16.0;
    }
    // The sum is the average extra delay the two stages add to a line, that is, the mean of each
    // stage's sixteen delays added together. Without loop stages it has to be zero, as checked for
    // Eco above.
    EXPECT_NEAR(hd->loopStageDelaySum, meanA + meanB, 1e-9);
    // Stage B runs at 0.6 of stage A's scale.
    EXPECT_NEAR(meanB / meanA, 0.6, 0.01);
    // The quality's sign mask changes the sign of this gain but not its magnitude.
    EXPECT_EQ(eco->matrix.gains[8], 0.25f);
    EXPECT_EQ(hd->matrix.gains[8], -0.25f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(eco->networkDelayMs[i], algorithmTable[0]->network16->delayMs[i]);
    // Line lengths are left to the clear or the control cycle.
    const int32_t before = eco->lineDelay[0];
    eco->setAlgorithm(algorithmTable[3]);
    EXPECT_EQ(eco->lineDelay[0], before);
    EXPECT_EQ(eco->networkDelayMs[0], 16.6);
}

TEST(EngineSetup, EarlyRebuildUsesSizeAndTheAlgorithmsLowpass) {
    const auto e = prepared(0, false, 48000.0);
    // The one-pole coefficient is 1 - exp(-2 pi fc / rate); a cutoff of 5000 Hz at 48 kHz gives
    // about 0.48.
    EXPECT_FLOAT_EQ(e->early.lowpassCoef, static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 5000.0 / 48000.0)));
    EarlyTapSet atSize1, atSize15;
    e->rebuildEarly(atSize1, 0.65f, 0.6f);
    // rebuildEarly takes early size and spread as arguments but reads the room size from the
    // engine, so sizeCurrent has to be set before the call.
    e->sizeCurrent = 1.5f;
    e->rebuildEarly(atSize15, 0.65f, 0.6f);
    // A larger room spreads the same reflections over a longer time.
    EXPECT_GT(atSize15.delay[0][0][5], atSize1.delay[0][0][5]);

    // The cutoff is limited below Nyquist.
    const auto slow = prepared(4, false, 8000.0);
    // At 8 kHz the limit of 0.45 times the rate is 3600 Hz, and the rate cancels out of the
    // exponent, leaving a coefficient of about 0.94.
    EXPECT_FLOAT_EQ(slow->early.lowpassCoef, static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 0.45)));
}

// NaN survives additions and multiplications, so a single stale read spreads into the output
// instead of hiding as a small error. The write position is moved as well, masked into the ring,
// so the clear must also cope with a ring left at an arbitrary position.
template <int N>
void poison(DelayBank<N>& ring, uint32_t writePos) {
    std::fill(ring.buffer.begin(), ring.buffer.end(), std::numeric_limits<float>::quiet_NaN());
    ring.writePos = writePos & ring.mask;
}

// A clear zeroes at once only what the delays in use read, and the rest before a longer delay reads it.
// An engine whose every ring holds NaN, cleared, must then sound bit for bit like a fresh one through
// everything that lengthens the reads: size, pre-delay, build-up, early size and modulation depth jumps
// to their largest values, and algorithm and quality switches, which restart the network on cleared
// rings.
TEST(EngineSetup, ClearedEngineSoundsLikeAFreshOneWhateverItsRingsHeld) {
    // Here hd is the quality at the start; the switch halfway through the run changes to the other
    // quality as well as to switchTo.
    struct Case {
        int algorithm;
        bool hd;
        int switchTo;
        double rate;
    } const cases[] = {{0, true, 4, 44100.0}, {2, false, 1, 48000.0}, {3, true, 0, 192000.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << k.algorithm << (k.hd ? " HD " : " Eco ") << k.rate);
        const auto fresh = prepared(k.algorithm, k.hd, k.rate);
        const auto used = prepared(k.algorithm, k.hd, k.rate);
        for (DelayBank16* ring : {&used->lines, &used->allpassLines, &used->loopStage[0].ring, &used->loopStage[1].ring})
            poison(*ring, 777);
        for (DelayBank16& stage : used->inputDiffuser.stages) poison(stage, 12345);
        poison(used->preDelayLine, 4242);
        poison(used->early.ring, 99);

        // The clear with the shortest reads, then every read lengthened step by step.
        ReverbSettings s = algorithmTable[k.algorithm]->defaults;
        s.size = 0.5f;
        s.preDelayMs = 0.0f;
        s.buildUp = 0.0f;
        s.earlySize = 0.0f;
        // The settings are applied before the clear so that it snaps to the shortest delays and
        // zeroes only what those need. Clearing first would leave the engines gliding from other
        // lengths.
        for (ReverbEngine* e : {fresh.get(), used.get()}) {
            e->applySettings(s);
            e->clearEngine();
        }
        uint32_t noise = 1;
        float inL[64], inR[64], outA[2][64], outB[2][64];
        // One and a half seconds in whole blocks: 1033 blocks at 44.1 kHz.
        const int32_t blocks = static_cast<int32_t>(k.rate * 1.5 / 64);
        for (int32_t b = 0; b < blocks; ++b) {
            // The jumps come early, while the rings are still being cleared: block 11 starts after
            // 704 samples, about 16 ms at 44.1 kHz. Spacing them two blocks apart starts each kind
            // of read growing at a different moment.
            if (b == 3) s.size = 1.5f;
            if (b == 5) s.preDelayMs = 500.0f;
            if (b == 7) s.buildUp = 1.0f;
            if (b == 9) s.earlySize = 1.0f;
            if (b == 11) s.modDepth = 1.0f;
            // Going back to the small size before the switch lets the later jump to 1.5 lengthen
            // the lines again on the restarted network.
            if (b == blocks / 3) s.size = 0.5f;
            const bool switching = b == blocks / 2;
            if (b == blocks / 2 + 200) s.size = 1.5f;
            for (int i = 0; i < 64; ++i) {
                // A fixed integer generator gives both engines the same repeatable noise. Its top
                // 24 bits fit a float exactly and map to -0.5 up to just below 0.5; the stretches
                // of silence in between let the tails be compared on their own.
                noise = noise * 1664525u + 1013904223u;
                inL[i] = b < blocks / 4 || (b > blocks / 2 && b < blocks * 3 / 4)
                             ? static_cast<float>(noise >> 8) / 16777216.0f - 0.5f
                             : 0.0f;
                inR[i] = -0.5f * inL[i];
            }
            int n = 0;
            for (ReverbEngine* e : {fresh.get(), used.get()}) {
                e->applySettings(s);
                if (switching) {
                    const QualityPair quality = qualityPair(!k.hd);
                    // Both engines get the request between the same two blocks, so the switch
                    // falls on the same sample in each.
                    e->pendingAlgorithm = algorithmTable[k.switchTo];
                    e->pendingLoopStages = quality.loopStages;
                    e->pendingSignMask = quality.signMask;
                }
                e->processBlock(inL, inR, outA[n], outB[n], 64);
                ++n;
            }
            for (int i = 0; i < 64; ++i) {
                // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
                ASSERT_EQ(std::memcmp(&outA[0][i], &outA[1][i], sizeof(float)), 0) << "block " << b << " sample " << i;
                ASSERT_EQ(std::memcmp(&outB[0][i], &outB[1][i], sizeof(float)), 0) << "block " << b << " sample " << i;
            }
        }
    }
}

// The lazy clear ends: within 100 ms every ring has been written or zeroed throughout, and the control
// cycle stops checking the reads.
TEST(EngineSetup, LazyClearEndsWithinATenthOfASecond) {
    // The limit is a time, not a sample count, so the high rate is the harder case: 19200 samples,
    // or 300 blocks, against 69 blocks at 44.1 kHz.
    for (double rate : {44100.0, 192000.0}) {
        const auto e = prepared(0, true, rate);
        e->applySettings(algorithmTable[0]->defaults);
        e->clearEngine();
        EXPECT_TRUE(e->ringsClearing) << rate;
        float in[64] = {}, outL[64], outR[64];
        // The same buffer is passed every time, so each block opens with an impulse and none is
        // entirely silent.
        in[0] = 1.0f;
        for (int32_t done = 0; done < static_cast<int32_t>(rate * 0.1); done += 64)
            e->processBlock(in, in, outL, outR, 64);
        EXPECT_FALSE(e->ringsClearing) << rate;
    }
}

}  // namespace
}  // namespace veltrane
