// A preparation that finds no memory: whichever allocation fails, nothing is thrown into the host, the
// plug-in stays unprepared and silent (the dry signal while switched off), and the next switch-on
// prepares it into exactly the reverb a fresh instance is.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AllocationCounter.h"
#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

constexpr int32_t kFrames = 256;

bool sameBits(const float* a, const float* b, int32_t n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

bool silent(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

// Blocks of noise through the instance under test and through a reference; false at the first
// block where they differ in any bit.
bool soundsLike(Reverb& tested, Reverb& reference, int32_t blocks) {
    Noise noise(5);
    Block a(kFrames), b(kFrames);
    for (int32_t k = 0; k < blocks; ++k) {
        noise.fill(a);
        b.l = a.l;
        b.r = a.r;
        a.run(tested);
        b.run(reference);
        if (!sameBits(a.left(), b.left(), kFrames) || !sameBits(a.right(), b.right(), kFrames)) return false;
    }
    return true;
}

// For every allocation of the preparation in turn (the k-th and all later ones refused), prepared by
// the switch-on or on demand by the first block.
TEST(OutOfMemory, FailedPreparationIsSilentUntilTheNextSwitchOn) {
    for (bool onDemand : {false, true}) {
        uint64_t k = 0;
        for (;; ++k) {
            SCOPED_TRACE(testing::Message() << (onDemand ? "on demand" : "switch-on") << ", allocation " << k);
            Reverb reverb(48000.0, kFrames);
            reverb.setProgram(5);
            reverb.dispatch(effMainsChanged, 0, 0);
            reverb.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);  // rings to be built anew
            Noise noise(3);
            Block block(kFrames);
            noise.fill(block);
            uint64_t refused = 0;
            {
                FailAllocations failing(k);
                if (onDemand)
                    block.run(reverb);
                else
                    reverb.dispatch(effMainsChanged, 0, 1);
                refused = failing.refused();
            }
            if (refused == 0) break;  // every allocation of the preparation went through
            ASSERT_FALSE(reverb.plugin().prepared);

            // Silent while on, in place or not, and not prepared again on demand.
            for (bool inPlace : {false, true}) {
                noise.fill(block);
                block.run(reverb, inPlace);
                EXPECT_TRUE(silent(block.left(), kFrames) && silent(block.right(), kFrames));
            }
            EXPECT_FALSE(reverb.plugin().prepared);
            // Switched off: the dry input.
            reverb.setParameter(kPower, 0.0f);
            noise.fill(block);
            block.run(reverb);
            EXPECT_TRUE(sameBits(block.left(), block.l.data(), kFrames) &&
                        sameBits(block.right(), block.r.data(), kFrames));
            reverb.setParameter(kPower, 1.0f);

            // The next switch-on prepares, and the program change made before still applies.
            reverb.dispatch(effMainsChanged, 0, 1);
            ASSERT_TRUE(reverb.plugin().prepared);
            Reverb fresh(96000.0, kFrames);
            fresh.setProgram(5);
            EXPECT_TRUE(soundsLike(reverb, fresh, 40));
        }
        EXPECT_GE(k, 2u) << "the preparation should allocate more than once";
    }
}

}  // namespace
}  // namespace reliability
