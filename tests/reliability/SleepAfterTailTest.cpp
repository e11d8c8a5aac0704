// Every factory program falls asleep once its input has been silent and its tail has died away,
// whatever its input filters, and so it does with Input HP at its lowest setting (the DC blocker) after
// noise with a DC offset: a filter left ringing at the bottom of the float range would keep the engine
// awake for ever.
#include <gtest/gtest.h>

#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

TEST(SleepAfterTail, EveryProgramSleepsOnSilence) {
    const int32_t frames = 256;
    const int32_t second = 48000 / frames;
    for (int32_t program = 0; program < kProgramCount; ++program) {
        for (bool blocksDc : {false, true}) {
            SCOPED_TRACE(testing::Message() << program << (blocksDc ? ", DC blocker" : ""));
            Reverb reverb(48000.0, frames);
            reverb.setProgram(program);
            reverb.setPlain(kDecay, 0.3f);  // a short tail keeps the test quick; the filters are the program's
            if (blocksDc) reverb.setPlain(kInputHp, 10.0f);
            Noise noise(static_cast<uint32_t>(program) + 1);
            Block block(frames);
            for (int32_t b = 0; b < second; ++b) {
                noise.fill(block, 0.5f);
                if (blocksDc) {
                    for (float& x : block.l) x += 0.25f;
                }
                block.run(reverb);
            }
            block.fill(0.0f);
            int32_t silent = 0;
            while (!reverb.plugin().sleeping && silent < 20 * second) {
                block.run(reverb);
                ++silent;
            }
            EXPECT_TRUE(reverb.plugin().sleeping) << "awake after 20 s of silence";
        }
    }
}

}  // namespace
}  // namespace reliability
