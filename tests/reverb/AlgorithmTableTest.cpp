// Reading the algorithm and the two-state parameters from normalized values, and the shape of the
// constant network tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/AlgorithmTable.h"
#include "reverb/Veltrane.h"

namespace veltrane {
namespace {

TEST(AlgorithmTable, AlgorithmIndexTruncatesAndClamps) {
    struct Case { float normalized; int32_t index; };
    const Case cases[] = {
        {0.0f, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}, {1.0f, 4},
        // 0.6 is 3.0001 before truncation: the engine runs algorithm 3 where rounding would give 2.
        {0.6f, 3}, {0.39f, 1}, {0.19999f, 1}, {0.19997f, 0},
        {1.5f, 4}, {-0.1f, 0}, {-3.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(algorithmIndex(c.normalized), c.index) << "v = " << c.normalized;
}

TEST(AlgorithmTable, QualityAndSwitchReadTheSameThreshold) {
    struct Case { float normalized; bool on; };
    const Case cases[] = {
        {0.0f, false}, {0.4999f, false},  // 0.9998 + 0.0001 still truncates to 0
        {0.49996f, true}, {0.5f, true}, {1.0f, true}, {-1.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qualityIsHd(c.normalized), c.on) << "v = " << c.normalized;
        EXPECT_EQ(switchIsOn(c.normalized), c.on) << "v = " << c.normalized;
    }
}

TEST(AlgorithmTable, NetworksHaveSixteenLinesAndScoringStageIsTheLongest) {
    const char* const names[kAlgorithmCount] = {"Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room",
                                                 "Studio Plate"};
    double longest = 0.0;
    for (int32_t a = 0; a < kAlgorithmCount; ++a) {
        const AlgorithmDesc& desc = *algorithmTable[a];
        EXPECT_STREQ(desc.name, names[a]);
        ASSERT_NE(desc.network16, nullptr);
        EXPECT_EQ(desc.network16->lineCount, 16) << desc.name;
        for (int i = 0; i < 32; ++i) {
            const double d = desc.network16->delayMs[i];
            if (i < 16) EXPECT_GT(d, 0.0) << desc.name << " line " << i;
            else EXPECT_EQ(d, 0.0) << desc.name << " entry " << i;
            longest = std::fmax(longest, d);
        }
    }
    // Every algorithm's line buffers are sized from this one value.
    EXPECT_EQ(longest, 89.2);
    EXPECT_EQ(algorithmTable[1]->network16->delayMs[2], 89.2);
}

}  // namespace
}  // namespace veltrane
