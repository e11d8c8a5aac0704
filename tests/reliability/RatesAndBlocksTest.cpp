// Sample rates from 8 kHz to 384 kHz, block sizes from 1 to 8192 samples, hosts that change the block
// size between blocks without telling, and parameters at both ends of their ranges. Every block buffer
// is exactly as long as the block, so the sanitizer builds catch any access beyond it.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

// Runs `samples` samples of noise (first half) and silence in blocks of `frames`; false on a sample
// that is not finite.
bool runFinite(Reverb& reverb, Noise& noise, int32_t frames, int32_t samples, bool inPlace = false) {
    Block block(frames);
    for (int32_t done = 0; done < samples; done += frames) {
        if (done < samples / 2)
            noise.fill(block, 0.5f);
        else
            block.fill(0.0f);
        block.run(reverb, inPlace);
        if (!allFinite(block.left(), frames) || !allFinite(block.right(), frames)) return false;
    }
    return true;
}

// Every control parameter at 0, or every one at 1, or the defaults (extreme < 0).
void setAll(Reverb& reverb, float extreme) {
    for (int32_t i = 0; i < kParamCount; ++i) {
        if (i >= kMeterInL && i <= kMeterOutR) continue;
        const float v = extreme < 0.0f ? reverb.plugin().params[static_cast<size_t>(i)].normalize(
                                             reverb.plugin().params[static_cast<size_t>(i)].defaultValue)
                                       : extreme;
        reverb.setParameter(i, v);
    }
    reverb.setParameter(kPower, 1.0f);
}

TEST(RatesAndBlocks, EveryRateWithEveryBlockSizeAndExtremeSettings) {
    const double rates[] = {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
    const int32_t blocks[] = {1, 3, 32, 100, 512, 4097, 8192};
    Reverb reverb(44100.0, 512);
    Noise noise(17);
    for (double rate : rates) {
        for (int32_t frames : blocks) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << frames);
            reverb.configure(rate, frames);
            const int32_t samples = std::max(2 * frames, 2048);
            for (float extreme : {0.0f, 1.0f, -1.0f}) {
                setAll(reverb, extreme);
                reverb.restart();
                ASSERT_TRUE(runFinite(reverb, noise, frames, samples, frames % 2 == 1));
            }
        }
    }
}

TEST(RatesAndBlocks, BlockSizeChangesWithoutNotice) {
    for (double rate : {8000.0, 48000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        Reverb reverb(rate, 64);
        Noise noise(29);
        reverb.setProgram(5);
        for (int32_t b = 0; b < 60; ++b) {
            const int32_t frames = 1 + static_cast<int32_t>(noise.below(8192));
            ASSERT_TRUE(runFinite(reverb, noise, frames, frames, b % 3 == 0)) << "block " << b << ": " << frames;
            if (b == 30) reverb.setParameter(kQuality, 0.0f);
        }
    }
}

TEST(RatesAndBlocks, AudioWithoutSwitchOnPreparesForTheFirstBlock) {
    // A host that never switches the plug-in on, changes rate and sends a block larger than announced.
    AEffect* effect = zyk::createEffect(new Veltrane(), &quietHost);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 384000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 16, nullptr, 0.0f);
    Noise noise(31);
    for (int32_t frames : {8192, 1, 5000}) {
        Block block(frames);
        noise.fill(block, 0.5f);
        block.in[0] = block.l.data();
        block.in[1] = block.r.data();
        block.out[0] = block.outL.data();
        block.out[1] = block.outR.data();
        effect->processReplacing(effect, block.in, block.out, frames);
        EXPECT_TRUE(allFinite(block.outL.data(), frames) && allFinite(block.outR.data(), frames));
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace reliability
