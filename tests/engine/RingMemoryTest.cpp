// Ring memory: rings cut from an engine's chunks are aligned and do not overlap, and every chunk goes
// back to the system when its engine is prepared again or destroyed.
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
    {
        RingArena arena;
        // Three rings larger than the heap threshold, the last one larger than a chunk, and a small one.
        const size_t sizes[] = {size_t{700} << 10, size_t{900} << 10, size_t{3} << 20, 1000};
        char* rings[4];
        for (int i = 0; i < 4; ++i) {
            rings[i] = static_cast<char*>(allocateRingBytes(sizes[i], &arena));
            ASSERT_NE(rings[i], nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(rings[i]) % 64, 0u);
            std::memset(rings[i], i + 1, sizes[i]);
        }
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (i != j) {
                    EXPECT_TRUE(rings[i] + sizes[i] <= rings[j] || rings[j] + sizes[j] <= rings[i]);
                }
            }
            EXPECT_EQ(rings[i][0], i + 1);
            EXPECT_EQ(rings[i][sizes[i] - 1], i + 1);
        }
        if (ringMemoryIsPooled()) {
            EXPECT_EQ(arena.chunkCount(), 2u);
            EXPECT_EQ(ringChunksInUse(), before + 2);
        }
        for (int i = 0; i < 4; ++i) releaseRingBytes(rings[i], sizes[i], &arena);
    }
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
        if (ringMemoryIsPooled()) {
            EXPECT_EQ(a->ringArena.chunkCount(), 1u);  // an engine at 48 kHz fits in one huge page
        }
        a->prepareEngine(config, 96000.0);  // rebuilt at another rate: the old chunks go back
        a->prepareEngine(config, 48000.0);
        if (ringMemoryIsPooled()) {
            EXPECT_EQ(ringChunksInUse(), before + a->ringArena.chunkCount() + b->ringArena.chunkCount());
        }
    }
    EXPECT_EQ(ringChunksInUse(), before);
}
