// Feedback line and in-loop allpass lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// These tests check the lengths of the sixteen feedback lines and the allpasses in the loop.
// Hand-made lists first pin down the order in which makeCoprime searches; a prepared engine then
// shows that the same property holds for its own lengths at several rates, algorithms and sizes.
// The helper below compares each pair once, since lengths with a common factor would let their
// repeats coincide more often. makeLineDelays writes into the caller's array, while the allpass
// lengths are read from the engine after setAlgorithm.
void expectPairwiseCoprime(const int32_t v[16]) {
    for (int a = 0; a < 16; ++a) {
        for (int b = a + 1; b < 16; ++b) EXPECT_EQ(std::gcd(v[a], v[b]), 1) << v[a] << " and " << v[b];
    }
}

TEST(DelayLengths, CoprimeSearchTriesAboveBeforeBelow) {
    // 10 stays; 10 -> 11 (one above); 10 -> 9 (10 and 11 taken); 12 -> 13 (12 shares 2 with 10).
    int32_t first[16] = {10, 10, 10, 12, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    // The list is changed in place and earlier entries have priority. The first 7 stays; for the
    // second, each number from 2 to 16 shares a factor with 10, 11, 9, 13 or 7, so the search has
    // to widen to 17.
    makeCoprime(first);
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[1], 11);
    EXPECT_EQ(first[2], 9);
    EXPECT_EQ(first[3], 13);
    expectPairwiseCoprime(first);

    // Lengths below 2 become 2 first.
    int32_t second[16] = {0, 1, -5, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    makeCoprime(second);
    EXPECT_EQ(second[0], 2);
    EXPECT_EQ(second[1], 3);  // 2 is taken, so one above
    EXPECT_EQ(second[2], 5);  // from 2: 2, 3 and 1 fail, 4 shares 2, 0 fails, 5
    // The pairwise check alone would accept a length of 1, because 1 is coprime to everything.
    for (int i = 0; i < 16; ++i) EXPECT_GT(second[i], 1);
    expectPairwiseCoprime(second);
}

TEST(DelayLengths, CoprimeSearchMatchesThePlainSearchOnRandomLengths) {
    // The search as first written: every candidate against every earlier length with Euclid's gcd.
    const auto plain = [](int32_t v[16]) {
        for (int j = 0; j < 16; ++j) {
            if (v[j] < 2) v[j] = 2;
            const int64_t wanted = v[j];
            for (int64_t step = 0; step < 4096; ++step) {
                const int64_t d = (step + 1) / 2;
                const int64_t candidate = (step & 1) ? wanted + d : wanted - d;
                bool ok = candidate > 1;
                for (int m = 0; ok && m < j; ++m) ok = std::gcd(candidate, static_cast<int64_t>(v[m])) == 1;
                if (ok) {
                    v[j] = static_cast<int32_t>(candidate);
                    break;
                }
            }
        }
    };
    uint32_t x = 12345u;
    for (int round = 0; round < 3000; ++round) {
        int32_t fast[16], slow[16];
        // Small ranges force shared factors and long searches; large ones are like real line lengths.
        const uint32_t range = round % 3 == 0 ? 64u : round % 3 == 1 ? 5000u : 2000000u;
        for (int i = 0; i < 16; ++i) {
            x = x * 1664525u + 1013904223u;
            fast[i] = slow[i] = static_cast<int32_t>((x >> 4) % range);
        }
        makeCoprime(fast);
        plain(slow);
        ASSERT_TRUE(std::equal(fast, fast + 16, slow)) << "round " << round;
    }
}

TEST(DelayLengths, LineLengthsAreCoprimeNearTheWantedAndWithinTheLimit) {
    auto engine = std::make_unique<ReverbEngine>();
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        // The engine is prepared with the first algorithm and then switched, so the limits have to
        // suit each algorithm and not just the one it was prepared with.
        engine->prepareEngine({algorithmTable[0], kEcoMask, 0}, rate);
        for (int a = 0; a < kAlgorithmCount; ++a) {
            engine->setAlgorithm(algorithmTable[a]);
            for (float size : {0.5f, 1.0f, 1.23f, 1.5f}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, algorithm " << a << ", size " << size);
                int32_t lengths[16];
                engine->makeLineDelays(size, lengths);
                expectPairwiseCoprime(lengths);
                for (int i = 0; i < 16; ++i) {
                    const long wanted = std::lround(engine->networkDelayMs[i] * 0.001 * rate * size);
                    EXPECT_LE(std::labs(lengths[i] - wanted), 2048);
                    EXPECT_LE(lengths[i], engine->maxLineDelay);
                    EXPECT_GE(lengths[i], engine->modHeadroom + 4);
                }
            }
        }
    }
    // The hall at 48 kHz and size 1: the first line keeps its wanted length of 71.6 ms.
    engine->prepareEngine({algorithmTable[0], kEcoMask, 0}, 48000.0);
    int32_t hall[16];
    // 71.6 ms x 48 samples per ms is 3436.8, rounded to 3437. Nothing is taken yet when the first
    // line is placed, so the search leaves it alone.
    engine->makeLineDelays(1.0f, hall);
    EXPECT_EQ(hall[0], 3437);
}

TEST(DelayLengths, ShortLinesKeepRoomForModulation) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepareEngine({algorithmTable[3], kEcoMask, 0}, 48000.0);
    // Written after the preparation, which would otherwise replace it; makeLineDelays picks it up
    // at the next call.
    engine->networkDelayMs[0] = 0.5;  // 12 samples at size 0.5, far below the headroom
    int32_t lengths[16];
    engine->makeLineDelays(0.5f, lengths);
    EXPECT_EQ(lengths[0], engine->modHeadroom + 4);
    // Pins the headroom to 40 samples at this rate. The even length 44 survives because the first
    // line has no earlier one to clash with.
    EXPECT_EQ(lengths[0], 44);
}

TEST(DelayLengths, AllpassLengthsSpanTheAlgorithmsRangeCoprime) {
    auto engine = std::make_unique<ReverbEngine>();
    for (double rate : {44100.0, 48000.0}) {
        engine->prepareEngine({algorithmTable[0], kEcoMask, 0}, rate);
        for (int a = 0; a < kAlgorithmCount; ++a) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, algorithm " << a);
            const AlgorithmDesc& desc = *algorithmTable[a];
            engine->setAlgorithm(&desc);
            EXPECT_EQ(engine->allpassOn, 1);
            // A diffusion of 0.75 gives the algorithm's own gain. The cap at 0.7 keeps the
            // feedback well under 1, where an allpass would stop decaying.
            EXPECT_FLOAT_EQ(engine->allpassGain,
                            std::min(desc.loopAllpassScale * engine->settings.diffusion / 0.75, 0.7));
            expectPairwiseCoprime(engine->allpassDelay);
            // Sorting a copy leaves the engine's order intact for the shuffle check at the end.
            int32_t sorted[16];
            std::copy(engine->allpassDelay, engine->allpassDelay + 16, sorted);
            std::sort(sorted, sorted + 16);
            // A geometric spread: the shortest near the minimum, the longest near the maximum.
            const double shortest = desc.loopAllpassMinMs * rate * 0.001;
            const double longest = desc.loopAllpassMaxMs * rate * 0.001;
            EXPECT_GE(sorted[0], shortest - 3);
            EXPECT_LE(sorted[15], longest + 3);
            // Each length belongs to its own sixteenth of the range, measured by ratio. For a
            // range of 10 to 40 samples the first step would end at 10.9 and the last begin at
            // 36.7. The 3 samples of slack allow for rounding and the coprime search.
            EXPECT_LT(sorted[0], shortest * std::pow(longest / shortest, 1.0 / 16) + 3);
            EXPECT_GT(sorted[15], shortest * std::pow(longest / shortest, 15.0 / 16) - 3);
            // The shuffle leaves no ascending run through all sixteen lines.
            EXPECT_FALSE(std::is_sorted(engine->allpassDelay, engine->allpassDelay + 16));
        }
    }
}

TEST(DelayLengths, AllpassRingHoldsEveryAllpassAtLowRates) {
    // Sixteen coprime lengths need more room than a few milliseconds give at a low rate.
    auto engine = std::make_unique<ReverbEngine>();
    for (double rate : {1000.5, 2000.0, 3000.0, 8000.0}) {
        engine->prepareEngine({algorithmTable[0], kEcoMask, 0}, rate);
        const uint32_t length = engine->allpassLines.length;
        for (int a = 0; a < kAlgorithmCount; ++a) {
            engine->setAlgorithm(algorithmTable[a]);
            for (int i = 0; i < 16; ++i) {
                EXPECT_LE(engine->allpassDelay[i] + 8, static_cast<int32_t>(length))
                    << rate << " Hz, algorithm " << a << ", line " << i;
            }
        }
    }
}

}  // namespace
}  // namespace veltrane
