// The power switch (a 10 ms crossfade to the dry input, whatever the buffers share) and sleep on
// silence.
#include <gtest/gtest.h>

#include <cstring>

#include "reverb/Veltrane.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

namespace {

bool equalRange(const std::vector<float>& a, const std::vector<float>& b, int32_t from, int32_t to) {
    return std::memcmp(a.data() + from, b.data() + from, static_cast<size_t>(to - from) * sizeof(float)) == 0;
}

// Renders silence in blocks until the plug-in sleeps; the samples it took, or -1.
int32_t samplesUntilAsleep(vsthost::HostedPlugin& fx, int32_t block, int32_t limit) {
    Stereo quiet(static_cast<size_t>(block));
    for (int32_t done = 0; done < limit; done += block) {
        if (reverbOf(fx).sleeping) return done;
        render(fx, quiet, block);
    }
    return reverbOf(fx).sleeping ? limit : -1;
}

}  // namespace

TEST(PowerSwitch, OffGivesTheInputAfterTenMillisecondsAndOnRestoresTheReverb) {
    for (const bool inPlace : {false, true}) {
        for (const int32_t block : {64, 441, 1000}) {
            auto fx = makeReverb();
            auto reference = makeReverb();  // never switched
            ASSERT_TRUE(fx && reference);
            const Stereo in = noiseBurst(16000, 16000);
            const Stereo expected = render(*reference, in, 512);

            Stereo out(in.l.size());
            renderInto(*fx, in, out, 0, 4000, block, inPlace);
            setPlain(*fx, kPower, 0.0f);
            renderInto(*fx, in, out, 4000, 6000, block, inPlace);
            setPlain(*fx, kPower, 1.0f);
            renderInto(*fx, in, out, 10000, 6000, block, inPlace);

            EXPECT_TRUE(equalRange(out.l, expected.l, 0, 4000)) << block;
            EXPECT_FALSE(equalRange(out.l, in.l, 4000, 4000 + 441)) << block;
            // Dry, in phase with the input, from the end of the 441-sample ramp.
            EXPECT_TRUE(equalRange(out.l, in.l, 4000 + 441, 10000)) << block << " in place " << inPlace;
            EXPECT_TRUE(equalRange(out.r, in.r, 4000 + 441, 10000)) << block << " in place " << inPlace;
            // Back on: the engine ran all along, so after the ramp nothing of the switch remains.
            // The block in which the ramp ends still passes through the crossfade formula (within
            // rounding); from the next full block on the bypass leaves the reverb output alone.
            for (int32_t i = 10000 + 441; i < 16000; ++i) {
                ASSERT_NEAR(out.l[i], expected.l[i], 1e-6f) << block << " at " << i;
                ASSERT_NEAR(out.r[i], expected.r[i], 1e-6f) << block << " at " << i;
            }
            const int32_t untouched = 10000 + ((441 + block - 1) / block + 1) * block;
            EXPECT_TRUE(equalRange(out.l, expected.l, untouched, 16000)) << block;
            EXPECT_TRUE(equalRange(out.r, expected.r, untouched, 16000)) << block;
        }
    }
}

TEST(PowerSwitch, BlockLongerThanAnnouncedStaysDry) {
    const int32_t length = 40000;  // the plug-in was prepared for 512
    const Stereo in = noiseBurst(length, length, 99u);
    for (const bool inPlace : {false, true}) {
        // Off from the start.
        {
            vsthost::HostState state;
            auto fx = testhost::hostPlugin<Veltrane>(state);
            ASSERT_TRUE(fx);
            setPlain(*fx, kPower, 0.0f);
            fx->setup(44100.0, 512);
            const Stereo out = render(*fx, in, length, inPlace);
            EXPECT_TRUE(sameBits(out, in)) << "in place " << inPlace;
        }
        // Switched off as the long block starts.
        {
            auto fx = makeReverb();
            ASSERT_TRUE(fx);
            Stereo out(in.l.size());
            Stereo lead(1024);
            render(*fx, lead, 512);
            setPlain(*fx, kPower, 0.0f);
            renderInto(*fx, in, out, 0, length, length, inPlace);
            EXPECT_TRUE(equalRange(out.l, in.l, 441, length)) << "in place " << inPlace;
            EXPECT_TRUE(equalRange(out.r, in.r, 441, length)) << "in place " << inPlace;
        }
    }
}

TEST(Sleep, FallsAsleepAfterSilenceAndComputesNothing) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    Veltrane& v = reverbOf(*fx);
    setPlain(*fx, kDecay, 0.5f);  // a short tail keeps the test fast
    render(*fx, noiseBurst(2048, 1024), 512);
    const int32_t took = samplesUntilAsleep(*fx, 512, 44100 * 30);
    ASSERT_GT(took, 0);
    EXPECT_GE(took, v.sleepThreshold);

    // Asleep: zero output, no kernel work, but the cycle and the modulation keep going.
    const int32_t silentRun = v.engine.silentRun;
    const float phase = v.engine.modulation.phase[0];
    Stereo quiet(512);
    float* inputs[2] = {quiet.l.data(), quiet.r.data()};
    std::vector<float> outL(512, 9.0f), outR(512, 9.0f);
    float* outputs[2] = {outL.data(), outR.data()};
    for (int k = 0; k < 20; ++k) fx->process(inputs, outputs, 512);
    EXPECT_TRUE(v.sleeping);
    EXPECT_EQ(v.engine.silentRun, silentRun);
    EXPECT_NE(v.engine.modulation.phase[0], phase);
    for (float x : outL) EXPECT_EQ(x, 0.0f);

    // One non-zero sample wakes that very block.
    Stereo poke(512);
    poke.l[100] = 0.5f;
    const Stereo out = render(*fx, poke, 512);
    EXPECT_FALSE(v.sleeping);
    EXPECT_NE(out.l[100], 0.0f);
}

TEST(Sleep, ParameterChangesWakeAndPowerHoldsOffSleep) {
    auto fx = makeReverb();
    ASSERT_TRUE(fx);
    Veltrane& v = reverbOf(*fx);
    setPlain(*fx, kDecay, 0.5f);
    ASSERT_GT(samplesUntilAsleep(*fx, 256, 44100 * 30), 0);

    // A meter written by the host does not wake it; any control does.
    fx->setParameter(kMeterOutL, 0.7f);
    Stereo quiet(256);
    render(*fx, quiet, 256);
    EXPECT_TRUE(v.sleeping);
    setPlain(*fx, kSpread, 20.0f);
    render(*fx, quiet, 256);
    EXPECT_FALSE(v.sleeping);
    ASSERT_GT(samplesUntilAsleep(*fx, 256, 44100 * 30), 0);

    // A power switch keeps it awake through the hold before the silence count starts.
    setPlain(*fx, kPower, 0.0f);
    Stereo one(64);
    render(*fx, one, 64);
    EXPECT_FALSE(v.sleeping);
    const int32_t took = 64 + samplesUntilAsleep(*fx, 64, 44100 * 30);
    EXPECT_GE(took, v.powerHoldSamples + v.sleepThreshold);
}

TEST(Sleep, ModulationContinuesAsIfProcessed) {
    auto sleeper = makeReverb();
    auto awake = makeReverb();
    ASSERT_TRUE(sleeper && awake);
    reverbOf(*awake).sleepThreshold = 1 << 30;
    setPlain(*sleeper, kDecay, 0.5f);
    setPlain(*awake, kDecay, 0.5f);
    const Stereo in = noiseBurst(44100 * 4, 2000);
    render(*sleeper, in, 512);
    render(*awake, in, 512);
    ASSERT_TRUE(reverbOf(*sleeper).sleeping);
    ASSERT_FALSE(reverbOf(*awake).sleeping);
    const ReverbEngine& a = reverbOf(*sleeper).engine;
    const ReverbEngine& b = reverbOf(*awake).engine;
    EXPECT_EQ(a.controlPhase, b.controlPhase);
    EXPECT_EQ(a.modulation.rngState, b.modulation.rngState);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(a.modulation.phase[c], b.modulation.phase[c]) << c;
        EXPECT_EQ(a.modulation.modOffset[c], b.modulation.modOffset[c]) << c;
    }
}
