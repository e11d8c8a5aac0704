// Ring memory: rings cut from shared chunks are aligned, do not overlap, and every chunk goes back to the
// system once its rings are gone, also across an engine's preparation at another rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/AlgorithmTable.h"
#include "engine/ReverbEngine.h"
#include "engine/RingMemory.h"

using namespace veltrane;

TEST(RingMemory, RingsAreAlignedApartAndTheirChunksReturn) {
    const size_t before = ringChunksInUse();
    // Three rings larger than the heap threshold, the last one larger than a chunk.
    const size_t sizes[] = {size_t{700} << 10, size_t{900} << 10, size_t{3} << 20};
    char* rings[3];
    for (int i = 0; i < 3; ++i) {
        rings[i] = static_cast<char*>(allocateRingBytes(sizes[i]));
        ASSERT_NE(rings[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rings[i]) % 64, 0u);
        std::memset(rings[i], i + 1, sizes[i]);
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i != j) {
                EXPECT_TRUE(rings[i] + sizes[i] <= rings[j] || rings[j] + sizes[j] <= rings[i]);
            }
        }
        EXPECT_EQ(rings[i][0], i + 1);
        EXPECT_EQ(rings[i][sizes[i] - 1], i + 1);
    }
    if (ringMemoryIsPooled()) {
        EXPECT_GT(ringChunksInUse(), before);
    }
    for (int i = 0; i < 3; ++i) releaseRingBytes(rings[i], sizes[i]);
    EXPECT_EQ(ringChunksInUse(), before);
}

TEST(RingMemory, EnginesGiveBackEveryChunk) {
    const size_t before = ringChunksInUse();
    {
        auto a = std::make_unique<ReverbEngine>();
        auto b = std::make_unique<ReverbEngine>();
        const EngineConfig config = engineConfigFor(0, true);
        a->settings = b->settings = algorithmTable[0]->defaults;
        a->prepareEngine(config, 48000.0);
        b->prepareEngine(config, 44100.0);
        a->prepareEngine(config, 96000.0);  // rebuilt at another rate: the old rings go back
        if (ringMemoryIsPooled()) {
            EXPECT_LE(ringChunksInUse(), before + 4);
        }
    }
    EXPECT_EQ(ringChunksInUse(), before);
}
