// States saved by earlier versions load as they always did: accepted, saved again to the same bytes,
// and rendering the same samples (tests/fixtures/states/README.md says how each was made).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ReverbTestKit.h"

namespace {

using namespace reverbtest;

std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream file(std::string(VELTRANE_SOURCE_DIR) + "/tests/fixtures/states/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// FNV-1a over the bits of both channels.
uint64_t digestOf(const Stereo& s) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* channel : {&s.l, &s.r})
        for (float x : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            for (int k = 0; k < 4; ++k) {
                h ^= (bits >> (8 * k)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    return h;
}

TEST(SavedStates, EarlierVersionsLoadResaveAndRenderAsBefore) {
    struct Fixture {
        const char* file;
        uint64_t digest;  // of the render below, as the loader of those versions gave it
    };
    const Fixture fixtures[] = {
        {"drum-room-mix-60.state", 0xcdc808c3e73313e0ull},
        {"cathedral-eco-decay-9.5-off.state", 0xc5dc5a848e1f743aull},
        // Input HP at its lowest setting, which now runs the DC blocker: the render of today's build.
        {"vocal-plate-on-studio-room.state", 0x7d675ba84883bb34ull},
        {"studio-plate-mix-100-width-150.state", 0x3ddae1437f7aaf97ull},
    };
    const Stereo input = noiseBurst(24000, 4800);
    for (const Fixture& f : fixtures) {
        const std::vector<uint8_t> saved = readFixture(f.file);
        ASSERT_EQ(saved.size(), 448u) << f.file;
        auto reverb = makeReverb(48000.0, 256);
        ASSERT_TRUE(reverb);
        ASSERT_TRUE(reverb->setChunk(saved)) << f.file;
        EXPECT_EQ(reverb->getChunk(), saved) << f.file;
        const uint64_t digest = digestOf(render(*reverb, input, 256));
        EXPECT_EQ(digest, f.digest) << f.file << ": 0x" << std::hex << digest;
    }
}

// A state the plug-in refuses while audio runs leaves the values and the sound as they were: no cell
// moves and no reset follows.
TEST(SavedStates, RefusedStateChangesNeitherValuesNorSound) {
    const std::vector<uint8_t> cathedral = readFixture("cathedral-eco-decay-9.5-off.state");
    ASSERT_EQ(cathedral.size(), 448u);
    std::vector<uint8_t> overstated = cathedral;
    overstated[8] = 30;  // one entry more than it holds
    const std::vector<std::vector<uint8_t>> refused = {
        std::vector<uint8_t>(cathedral.begin(), cathedral.begin() + 200),  // cut inside an entry
        std::vector<uint8_t>(cathedral.begin(), cathedral.end() - 10),     // cut inside the last entry
        overstated,
    };
    const Stereo input = noiseBurst(16384, 4096);
    auto reference = makeReverb(48000.0, 256);
    ASSERT_TRUE(reference);
    reference->setProgram(6);
    const Stereo expected = render(*reference, input, 256);
    for (size_t k = 0; k < refused.size(); ++k) {
        auto reverb = makeReverb(48000.0, 256);
        ASSERT_TRUE(reverb);
        reverb->setProgram(6);
        Stereo out(input.l.size());
        renderInto(*reverb, input, out, 0, 2048, 256);
        const std::vector<uint8_t> before = reverb->getChunk();
        EXPECT_FALSE(reverb->setChunk(refused[k])) << k;
        EXPECT_EQ(reverb->getChunk(), before) << k;
        EXPECT_FALSE(reverbOf(*reverb).reloadPending.load()) << k;
        renderInto(*reverb, input, out, 2048, input.size() - 2048, 256);
        EXPECT_TRUE(sameBits(out, expected)) << k;
    }
}

}  // namespace
