// The feedback matrix signs and the input / output gain vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// Pins the sign patterns of the feedback matrix gains and of the four input and output gain
// vectors. This helper turns a vector into a string of plus and minus signs, checking on the way
// that each entry has magnitude 0.25, so the tests can compare a vector with a readable literal.
std::string signs(const float v[16]) {
    std::string s;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::fabs(v[i]), 0.25f) << "entry " << i;
        s += v[i] > 0.0f ? '+' : '-';
    }
    return s;
}

TEST(LineGains, MatrixSignsFollowTheMask) {
    struct Case {
        int32_t mask;
        const char* expected;
    };
    for (const Case& c : {Case{kEcoMask, "+++--+--++++--++"}, Case{kHdMask, "+++--+---+-++-+-"},
                          Case{0, "++++++++++++++++"}, Case{0xFFFF, "----------------"}}) {
        float gains[16];
        makeMatrixGains(c.mask, gains);
        EXPECT_EQ(signs(gains), c.expected) << std::hex << c.mask;
        // Sixteen squares of 0.25 add up to 16 / 16 = 1, with no rounding in float, so exact
        // equality is fair.
        float energy = 0.0f;
        for (float g : gains) energy += g * g;
        EXPECT_EQ(energy, 1.0f);
    }
}

TEST(LineGains, SpreadAndGatherVectorsAreFixedOrthogonalPairs) {
    float inL[16], inR[16], outL[16], outR[16];
    makeLineGainVectors(inL, inR, outL, outR);
    EXPECT_EQ(signs(inL), "+++-++-++++---+-");
    EXPECT_EQ(signs(inR), "+---+-+++----+--");
    EXPECT_EQ(signs(outL), "--+++++-+-++---+");
    EXPECT_EQ(signs(outR), "-+-++---++-+-+++");
    // Products are +1/16 or -1/16, so a zero sum means the two vectors agree in sign on eight
    // lines and differ on the other eight.
    double inDot = 0.0, outDot = 0.0;
    for (int c = 0; c < 16; ++c) {
        inDot += inL[c] * inR[c];
        outDot += outL[c] * outR[c];
    }
    EXPECT_EQ(inDot, 0.0);
    EXPECT_EQ(outDot, 0.0);

    // Every preparation, at any rate, makes the same vectors.
    const auto engine = std::make_unique<ReverbEngine>();
    // Uses the HD mask and a rate of 96000 to show that neither leaks into the vectors.
    engine->prepareEngine({algorithmTable[2], kHdMask, 2}, 96000.0);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(engine->inGainL[c], inL[c]);
        EXPECT_EQ(engine->inGainR[c], inR[c]);
        EXPECT_EQ(engine->outGainL[c], outL[c]);
        EXPECT_EQ(engine->outGainR[c], outR[c]);
    }
}

}  // namespace
}  // namespace veltrane
