// The early-reflection pattern from the image-source room model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

std::unique_ptr<ReverbEngine> prepared(int algorithm, double rate) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->settings = algorithmTable[algorithm]->defaults;
    engine->prepareEngine({algorithmTable[algorithm], kEcoMask, 0}, rate);
    return engine;
}

// What every tap set must be, whatever the room: delays inside the ring, after the direct sound,
// first-order taps first, each group by falling gain, and unit energy per output.
void expectWellFormed(const EarlyTapSet& set, uint32_t ringLength) {
    for (int o = 0; o < 2; ++o) {
        double energy = 0.0;
        for (int i = 0; i < 2; ++i) {
            const int first = set.firstOrder[o][i];
            EXPECT_GE(first, 0);
            EXPECT_LE(first, 16);
            for (int t = 0; t < 16; ++t) {
                SCOPED_TRACE(testing::Message() << "output " << o << ", input " << i << ", tap " << t);
                EXPECT_GE(set.delay[o][i][t], 1);
                EXPECT_LE(set.delay[o][i][t], static_cast<int32_t>(ringLength) - 8);
                EXPECT_TRUE(std::isfinite(set.gain[o][i][t]));
                EXPECT_GT(set.gain[o][i][t], 0.0f);  // 24 images qualify, so all 16 taps are used
                if (t > 0 && t != first) {
                    EXPECT_LE(set.gain[o][i][t], set.gain[o][i][t - 1]);
                }
                energy += double(set.gain[o][i][t]) * set.gain[o][i][t];
            }
        }
        EXPECT_NEAR(energy, 1.0, 1e-6) << "output " << o;
    }
}

TEST(EarlyPattern, HallPatternAtDefaultSettings) {
    const auto e = prepared(0, 48000.0);
    const EarlyTapSet& set = e->early.tapSets[e->early.activeSet];
    expectWellFormed(set, e->early.ring.length);
    for (int o = 0; o < 2; ++o) {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(set.firstOrder[o][i], 6) << o << i;
    }
    // The loudest reflection of a hall arrives within a few ms (the floor); the last within 0.3 s.
    EXPECT_LT(set.delay[0][0][0], 48 * 5);
    for (int t = 0; t < 16; ++t) EXPECT_LT(set.delay[1][1][t], 48 * 150);
}

TEST(EarlyPattern, EveryAlgorithmAndSizeGivesAWellFormedPattern) {
    for (int a = 0; a < kAlgorithmCount; ++a) {
        for (double rate : {44100.0, 96000.0}) {
            const auto e = prepared(a, rate);
            for (float earlySize : {0.0f, 1.0f}) {
                for (float size : {0.5f, 1.5f}) {
                    for (float spread : {0.0f, 1.0f}) {
                        SCOPED_TRACE(testing::Message() << "algorithm " << a << ", " << rate << " Hz, earlySize "
                                                        << earlySize << ", size " << size << ", spread " << spread);
                        e->sizeCurrent = size;
                        EarlyTapSet set;
                        e->rebuildEarly(set, earlySize, spread);
                        expectWellFormed(set, e->early.ring.length);
                    }
                }
            }
        }
    }
}

TEST(EarlyPattern, PlacementKeepsHalfAMetreFromTheWalls) {
    struct Case {
        double coordinate, side, placed;
    };
    for (const Case& c : {Case{5.0, 10.0, 5.0}, Case{0.2, 10.0, 0.5}, Case{9.8, 10.0, 9.5}, Case{-3.0, 10.0, 0.5},
                          Case{0.3, 0.53, 0.5}}) {
        EXPECT_EQ(placeInRoom(c.coordinate, c.side), c.placed) << c.coordinate << " in " << c.side;
    }
}

TEST(EarlyPattern, TinyPlateStillGivesUsableTaps) {
    // Studio Plate at earlySize 0 and size 0.5: a room of 0.53 x 0.39 x 0.27 m, smaller than the
    // half-metre margins, where many images arrive before the direct sound.
    const auto e = prepared(4, 48000.0);
    e->sizeCurrent = 0.5f;
    EarlyTapSet set;
    e->rebuildEarly(set, 0.0f, 0.5f);
    expectWellFormed(set, e->early.ring.length);
    int atOne = 0;
    for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 2; ++i)
            for (int t = 0; t < 16; ++t) atOne += set.delay[o][i][t] == 1;
    EXPECT_GT(atOne, 0);
}

TEST(EarlyPattern, SameSettingsGiveTheSameTaps) {
    const auto e = prepared(1, 48000.0);
    EarlyTapSet a, b, c;
    e->rebuildEarly(a, 0.8f, 0.85f);
    e->rebuildEarly(c, 0.3f, 0.1f);  // an unrelated build in between carries nothing over
    e->rebuildEarly(b, 0.8f, 0.85f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_NE(std::memcmp(&a, &c, sizeof a), 0);
    // The clear builds the same pattern into the set in use.
    e->settings.earlySize = 0.8f;
    e->settings.spread = 0.85f;
    e->sizeCurrent = 1.0f;
    e->early.activeSet = 1;
    e->clearEngine();
    EXPECT_EQ(std::memcmp(&e->early.tapSets[1], &a, sizeof a), 0);
    EXPECT_EQ(e->early.fadePos, -1);
    EXPECT_EQ(e->earlySizeBuilt, 0.8f);
    EXPECT_EQ(e->spreadBuilt, 0.85f);
}

}  // namespace
}  // namespace veltrane
