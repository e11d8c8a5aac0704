// The engine's output as a fingerprint: a fixed input through every algorithm and quality, with a size
// change and modulation running, hashed over the bits of every output sample. One table for every
// target: x86_64, aarch64 and armhf must compute the same samples. The steady part before the size
// change has a table of its own: what a setting that does not move sounds like is held fixed, whatever
// the transitions do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "engine/ReverbEngine.h"
#include "framework/FlushToZero.h"

using namespace veltrane;

namespace {

// Renders a deterministic signal through a freshly built engine and folds the bits of the output
// into one 64-bit FNV-1a hash, which the test compares with a stored table. renderDigest generates
// the input, feeds it in blocks, changes settings halfway and passes each output sample here.
// Since the hash depends on bits and order, a one-bit change in a sample, or a change in block
// layout that affects the sound, shows up as a different digest.
uint64_t fnv1a(uint64_t hash, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Bytes are taken by shifting, lowest first, so the result does not depend on the byte order
    // of the machine.
    for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xFFu;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

struct Digests {
    uint64_t steady;  // the samples before the size change
    uint64_t whole;
};

Digests renderDigest(int32_t algorithm, bool hd) {
    zyk::FlushToZero ftz;
    auto e = std::make_unique<ReverbEngine>();
    const EngineConfig config = engineConfigFor(algorithm, hd);
    ReverbSettings s = algorithmTable[algorithm]->defaults;
    s.engineWet = 0.7f;
    e->settings = s;
    e->prepareEngine(config, 48000.0);

    const int32_t total = 24000, burst = 4800, changeAt = 12000;
    uint32_t x = 2024u;
    uint64_t hash = 0xCBF29CE484222325ull;
    Digests digests{};
    std::vector<float> inL(256), inR(256), outL(256), outR(256);
    for (int32_t pos = 0; pos < total;) {
        const int32_t n = std::min<int32_t>(pos < changeAt ? std::min(200, changeAt - pos) : 200, total - pos);
        if (pos == changeAt) {
            digests.steady = hash;
            s.size *= 1.08f;
            s.modRate *= 2.0f;
            e->applySettings(s);
        }
        for (int32_t k = 0; k < n; ++k) {
            x = x * 1664525u + 1013904223u;
            const float a = pos + k < burst ? static_cast<float>(x >> 8) / 16777216.0f - 0.5f : 0.0f;
            x = x * 1664525u + 1013904223u;
            const float b = pos + k < burst ? static_cast<float>(x >> 8) / 16777216.0f - 0.5f : 0.0f;
            inL[static_cast<size_t>(k)] = a;
            inR[static_cast<size_t>(k)] = b;
        }
        e->processBlock(inL.data(), inR.data(), outL.data(), outR.data(), n);
        for (int32_t k = 0; k < n; ++k) {
            hash = fnv1a(hash, outL[static_cast<size_t>(k)]);
            hash = fnv1a(hash, outR[static_cast<size_t>(k)]);
        }
        pos += n;
    }
    digests.whole = hash;
    return digests;
}

}  // namespace

TEST(KernelDigest, EveryTargetComputesTheSameSamples) {
    // [algorithm][Eco, HD]
    const uint64_t steady[kAlgorithmCount][2] = {
        {0x0d5d3b606bae6cbfull, 0x4106ef221ea54496ull},  // Concert Hall
        {0xbc6511c33fea9f1dull, 0xcf9c81c7429b3c74ull},  // Scoring Stage
        {0x682e266f56e11e27ull, 0xd4d50976949c91f8ull},  // Vocal Chamber
        {0x062f8e173dd6e4c8ull, 0x4fb9a2a87e11bd3dull},  // Studio Room
        {0x748ad67b7e034850ull, 0xce5efbdd27bf17edull},  // Studio Plate
    };
    const uint64_t expected[kAlgorithmCount][2] = {
        {0x953242ed5e394031ull, 0xb3929beb51807915ull},  // Concert Hall
        {0xa8694d2a4fbe872eull, 0x0f37323d0eea10aaull},  // Scoring Stage
        {0xeca493e2b7f2f14bull, 0x9bd2415796447d08ull},  // Vocal Chamber
        {0x8bbc27ea697db8bcull, 0x4b9bb4e1e0174082ull},  // Studio Room
        {0x0e7139f94951c1b9ull, 0x8a3209e9d28fc5c2ull},  // Studio Plate
    };
    for (int32_t algorithm = 0; algorithm < kAlgorithmCount; ++algorithm) {
        for (int q = 0; q < 2; ++q) {
            const Digests digests = renderDigest(algorithm, q == 1);
            const char* quality = q == 1 ? " HD" : " Eco";
            EXPECT_EQ(digests.steady, steady[algorithm][q])
                << algorithmTable[algorithm]->name << quality << " before the change: 0x" << std::hex << digests.steady;
            EXPECT_EQ(digests.whole, expected[algorithm][q])
                << algorithmTable[algorithm]->name << quality << ": 0x" << std::hex << digests.whole;
        }
    }
}
