// Sample rates from 8 kHz to 768 kHz, rates no engine can run at, block sizes from 1 to 8192 samples, hosts that change the block
// size between blocks without telling, and parameters at both ends of their ranges. Every block buffer
// is exactly as long as the block, so the sanitizer builds catch any access beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "AllocationCounter.h"
#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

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
    const double rates[] = {8000.0,  11025.0,  22050.0,  44100.0, 48000.0, 96000.0,
                            192000.0, 384000.0, 768000.0, 1000.0,  5e9,     kInfinity};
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

// A rate the engine cannot serve is replaced by 44.1 kHz before anything is sized: the reverb then
// sounds, bit for bit, as it does at 44.1 kHz.
TEST(RatesAndBlocks, RatesNoEngineServesSoundAsTheStandInRate) {
    const float rates[] = {kInfinity, -kInfinity, std::numeric_limits<float>::quiet_NaN(), 5e9f, 1e8f,
                           768001.0f, 1000.0f,   0.0f, -48000.0f};
    constexpr int32_t frames = 256;
    auto render = [](Reverb& reverb, std::vector<float>& out) {
        Noise noise(41);
        Block block(frames);
        reverb.setProgram(5);
        for (int32_t b = 0; b < 64; ++b) {
            if (b < 16)
                noise.fill(block, 0.5f);
            else
                block.fill(0.0f);
            block.run(reverb);
            out.insert(out.end(), block.left(), block.left() + frames);
            out.insert(out.end(), block.right(), block.right() + frames);
        }
    };
    Reverb standIn(44100.0, frames);
    std::vector<float> expected;
    render(standIn, expected);
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        Reverb reverb(rate, frames);
        std::vector<float> out;
        render(reverb, out);
        ASSERT_TRUE(allFinite(out.data(), static_cast<int32_t>(out.size())));
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), sizeof(float) * expected.size()));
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

// Hosts that send the rate and block size again while audio runs (some do at every transport start):
// the values the plug-in is prepared for change nothing, so the next block prepares nothing and the
// tail goes on exactly as without the calls.
TEST(RatesAndBlocks, TheRateAndBlockSizePreparedSentAgainKeepTheTail) {
    constexpr int32_t frames = 256;
    auto render = [](Reverb& reverb, bool resend, uint64_t& allocations) {
        Noise noise(43);
        Block block(frames);
        std::vector<float> out;
        reverb.setProgram(5);
        allocations = 0;
        for (int32_t b = 0; b < 96; ++b) {
            if (b < 16)
                noise.fill(block, 0.5f);
            else
                block.fill(0.0f);
            if (resend && b % 20 == 19) {
                reverb.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
                reverb.dispatch(effSetBlockSize, 0, frames);
            }
            CountAllocations counter;
            block.run(reverb);
            allocations += counter.count();
            out.insert(out.end(), block.left(), block.left() + frames);
            out.insert(out.end(), block.right(), block.right() + frames);
        }
        return out;
    };
    uint64_t allocations = 0;
    Reverb plain(48000.0, frames);
    const std::vector<float> expected = render(plain, false, allocations);
    Reverb resent(48000.0, frames);
    const std::vector<float> out = render(resent, true, allocations);
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), sizeof(float) * expected.size()));
    EXPECT_EQ(allocations, 0u);  // a preparation would allocate the engine anew
    EXPECT_GT(peakOf(out.data() + out.size() - 2 * frames, 2 * frames), 1e-4f);  // the tail still sounds
}

// An absurd announced block size costs no more memory than the largest the plug-in serves, whether the
// host switches on after it or sends it while audio runs; a host block longer than that is run in
// pieces and sounds as the same samples in blocks of the largest size.
TEST(RatesAndBlocks, HugeAnnouncedBlockSizesKeepMemoryBounded) {
    auto preparationBytes = [](int32_t announced, bool whileRunning) {
        Reverb reverb(48000.0, 512);
        Block block(512);
        block.fill(0.1f);
        block.run(reverb);
        CountAllocations counter;
        if (whileRunning) {
            reverb.dispatch(effSetBlockSize, 0, announced);
            block.run(reverb);  // prepares on the audio thread
        } else {
            reverb.dispatch(effMainsChanged, 0, 0);
            reverb.dispatch(effSetBlockSize, 0, announced);
            reverb.dispatch(effMainsChanged, 0, 1);
        }
        return counter.bytes();
    };
    const uint64_t largest = preparationBytes(zyk::kMaxBlockSize, false);
    EXPECT_GT(largest, 0u);
    for (bool whileRunning : {false, true})
        for (int32_t announced : {zyk::kMaxBlockSize + 1, 8388608, std::numeric_limits<int32_t>::max()}) {
            const uint64_t bytes = preparationBytes(announced, whileRunning);
            EXPECT_EQ(bytes, largest) << announced << (whileRunning ? " while running" : "");
            if (announced == std::numeric_limits<int32_t>::max() && whileRunning)
                std::printf("[ figures  ] block size %d announced: %llu bytes allocated by the preparation "
                            "(%llu at %d)\n", announced, static_cast<unsigned long long>(bytes),
                            static_cast<unsigned long long>(largest), zyk::kMaxBlockSize);
        }

    const int32_t length = 3 * zyk::kMaxBlockSize + 1234;
    Noise noise(47);
    Block whole(length);
    noise.fill(whole, 0.5f);
    std::vector<Block> pieces;
    for (int32_t start = 0; start < length; start += zyk::kMaxBlockSize) {
        pieces.emplace_back(std::min(zyk::kMaxBlockSize, length - start));
        std::copy_n(whole.l.begin() + start, pieces.back().frames, pieces.back().l.begin());
        std::copy_n(whole.r.begin() + start, pieces.back().frames, pieces.back().r.begin());
    }
    Reverb longBlocks(48000.0, std::numeric_limits<int32_t>::max());
    Reverb largestBlocks(48000.0, zyk::kMaxBlockSize);
    for (Reverb* r : {&longBlocks, &largestBlocks}) r->setProgram(6);
    whole.run(longBlocks);
    int32_t start = 0;
    for (Block& piece : pieces) {
        piece.run(largestBlocks);
        EXPECT_EQ(0, std::memcmp(piece.left(), whole.left() + start, sizeof(float) * static_cast<size_t>(piece.frames)));
        EXPECT_EQ(0, std::memcmp(piece.right(), whole.right() + start, sizeof(float) * static_cast<size_t>(piece.frames)));
        start += piece.frames;
    }
    EXPECT_GT(peakOf(whole.left(), length), 0.01f);
}

}  // namespace
}  // namespace reliability
