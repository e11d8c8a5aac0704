// What a host relies on: the output does not depend on how it cuts the audio into blocks or whether
// it processes in place, instances are alike, and a program change sounds like a fresh start.
#include <gtest/gtest.h>

#include <cmath>

#include "reverb/Veltrane.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

TEST(HostBehaviour, OutputDoesNotDependOnBlockCutting) {
    const Stereo in = noiseBurst(12000, 3000);
    for (const bool hd : {true, false}) {
        auto reference = makeReverb();
        ASSERT_TRUE(reference);
        reference->setParameter(kQuality, hd ? 1.0f : 0.0f);
        const Stereo expected = render(*reference, in, 512);
        for (const int32_t block : {1, 7, 32, 100, 256, 1000, 4096}) {
            auto fx = makeReverb();
            ASSERT_TRUE(fx);
            fx->setParameter(kQuality, hd ? 1.0f : 0.0f);
            EXPECT_TRUE(sameBits(render(*fx, in, block), expected)) << "block " << block << " hd " << hd;
        }
    }
}

TEST(HostBehaviour, InPlaceEqualsSeparateBuffers) {
    const Stereo in = noiseBurst(6000, 2500);
    auto separate = makeReverb();
    auto inPlace = makeReverb();
    ASSERT_TRUE(separate && inPlace);
    EXPECT_TRUE(sameBits(render(*inPlace, in, 300, true), render(*separate, in, 300, false)));
}

TEST(HostBehaviour, TwoInstancesSoundTheSame) {
    // One from the built library, one linked in; processed interleaved, block by block.
    auto loaded = testhost::loadVeltrane();
    auto linked = makeReverb();
    ASSERT_TRUE(loaded && linked);
    loaded->setup(44100.0, 512);
    const Stereo in = noiseBurst(8192, 3000, 7u);
    Stereo a(in.l.size()), b(in.l.size());
    for (int32_t start = 0; start < in.size(); start += 512) {
        renderInto(*loaded, in, a, start, 512, 512);
        renderInto(*linked, in, b, start, 512, 512);
    }
    EXPECT_TRUE(sameBits(a, b));
}

TEST(HostBehaviour, ProgramChangeSoundsLikeAFreshInstanceOnThatProgram) {
    const Stereo in = noiseBurst(22050, 2000, 3u);
    for (const int32_t program : {3, 6}) {
        auto fresh = makeReverb();
        auto used = makeReverb();
        ASSERT_TRUE(fresh && used);
        fresh->setProgram(program);
        render(*used, noiseBurst(8192, 8192, 11u), 512);  // a loud history on another program
        used->setProgram(program);
        const Stereo a = render(*fresh, in, 512);
        const Stereo b = render(*used, in, 512);

        // No glide, fade or left-over tail: identical until the modulated lines come in (their random
        // phases run on from the history), then alike in level.
        EXPECT_TRUE(std::equal(a.l.begin(), a.l.begin() + 256, b.l.begin())) << program;
        double energyA = 0.0, energyB = 0.0;
        for (int32_t i = 0; i < in.size(); ++i) {
            energyA += static_cast<double>(a.l[i]) * a.l[i];
            energyB += static_cast<double>(b.l[i]) * b.l[i];
        }
        EXPECT_NEAR(energyB / energyA, 1.0, 0.05) << program;
        for (int32_t i = 0; i < kParamCount; ++i)
            if (i < kMeterInL || i > kMeterOutR) {
                EXPECT_EQ(fresh->getParameter(i), used->getParameter(i)) << i;
            }
    }
}
