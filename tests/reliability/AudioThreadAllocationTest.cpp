// The audio thread allocates nothing and takes no lock: every processReplacing call, in every state the plug-in can be
// driven into between blocks, runs without touching the heap. Preparing on demand allocates, but takes no lock
// either.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <memory>

#include "AllocationCounter.h"
#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

// Runs blocks of the given input while counting the audio thread's allocations.
struct CountedAudio {
    Reverb& reverb;
    Noise noise;
    uint64_t allocations = 0;
    uint64_t locks = 0;
    uint64_t blocks = 0;

    void run(int32_t count, int32_t frames, float amplitude, bool inPlace = false) {
        Block block(frames);
        for (int32_t b = 0; b < count; ++b) {
            if (amplitude > 0.0f)
                noise.fill(block, amplitude);
            else
                block.fill(0.0f);
            CountAllocations counter;
            block.run(reverb, inPlace);
            allocations += counter.count();
            locks += counter.lockCount();
            ++blocks;
        }
    }
};

TEST(AudioThread, CounterSeesAllocations) {
    CountAllocations counter;
    auto probe = std::make_unique<int>(1);
    std::vector<float> more(100);
    EXPECT_GE(counter.count(), 2u);
    if (watchesMalloc()) {
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        EXPECT_EQ(counter.lockCount(), 1u);
    }
}

TEST(AudioThread, ProcessAllocatesAndLocksNothingInAnyState) {
    const int32_t block = 256;
    Reverb reverb(48000.0, block);
    CountedAudio audio{reverb, Noise(7)};
    const int32_t second = 48000 / block;

    audio.run(second, block, 0.5f);  // steady state

    for (int32_t program = 0; program < kProgramCount; ++program) {
        reverb.setProgram(program);
        audio.run(second / 4, block, 0.5f);
    }

    const std::vector<uint8_t> saved = reverb.saveChunk();
    reverb.setProgram(2);
    audio.run(8, block, 0.5f);
    ASSERT_TRUE(reverb.loadChunk(saved));
    audio.run(second / 4, block, 0.5f);

    // Lone algorithm changes past the first 250 ms load the algorithm's tone; quality switches fade.
    const zyk::ParamDesc& algorithm = reverb.plugin().params[kAlgorithm];
    for (int32_t a : {1, 4, 0, 3, 2}) {
        reverb.setParameter(kAlgorithm, algorithm.normalize(static_cast<float>(a)));
        audio.run(second / 2, block, 0.5f);
        reverb.setParameter(kQuality, reverb.plugin().value(kQuality) > 0.5f ? 0.0f : 1.0f);
        audio.run(second / 2, block, 0.5f);
    }

    reverb.setParameter(kPower, 0.0f);
    audio.run(second / 4, block, 0.5f);
    reverb.setParameter(kPower, 1.0f);
    audio.run(second / 4, block, 0.5f);

    // Silence until the plug-in sleeps, a while asleep, then wake-up by input and by a parameter.
    reverb.setPlain(kDecay, 0.4f);
    int32_t silentBlocks = 0;
    while (!reverb.plugin().sleeping && silentBlocks < 60 * second) {
        audio.run(1, block, 0.0f);
        ++silentBlocks;
    }
    ASSERT_TRUE(reverb.plugin().sleeping) << "no sleep after " << silentBlocks << " silent blocks";
    audio.run(second / 4, block, 0.0f);
    audio.run(4, block, 0.5f);
    reverb.setPlain(kDecay, 3.0f);
    audio.run(4, block, 0.0f);

    // A host that changes its block size without telling, also processing in place.
    for (int32_t frames : {1, 17, 255, 1000, 4096, 8192, 3})
        audio.run(3, frames, 0.5f, frames % 2 == 1);

    std::printf("[ figures  ] %llu processReplacing calls: %llu allocations, %llu mutex locks (%s)\n",
                static_cast<unsigned long long>(audio.blocks), static_cast<unsigned long long>(audio.allocations),
                static_cast<unsigned long long>(audio.locks),
                watchesMalloc() ? "malloc, operator new and mutexes watched" : "operator new watched");
    EXPECT_EQ(audio.allocations, 0u);
    EXPECT_EQ(audio.locks, 0u);
}

// A host that never switches the plug-in on makes the first block prepare it, and a rate change without
// a switch-off makes the next block prepare it again (its old rings given back). That allocates, but
// it must not lock: another instance preparing at the same moment would stall this audio thread.
TEST(AudioThread, PreparingOnDemandTakesNoLock) {
    if (!watchesMalloc()) GTEST_SKIP() << "mutexes are watched only outside sanitizer builds";
    AEffect* effect = zyk::createEffect(new Veltrane(), &quietHost);
    Block block(512);
    Noise(11).fill(block);
    float* in[2] = {block.l.data(), block.r.data()};
    float* out[2] = {block.outL.data(), block.outR.data()};
    for (float rate : {48000.0f, 96000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
        CountAllocations counter;
        effect->processReplacing(effect, in, out, block.frames);
        EXPECT_GT(counter.count(), 0u) << "the block should have prepared the plug-in";
        EXPECT_EQ(counter.lockCount(), 0u);
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace reliability
