// Hosts call the dispatcher and setParameter from their automation and user-interface threads while the
// audio thread runs. Under ThreadSanitizer this test shows that those calls and the audio thread share
// only the value cells and the reload flag; in every build the audio stays finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "QuietHost.h"

namespace reliability {
namespace {

using namespace veltrane;

TEST(ConcurrentHost, AutomationPresetsAndTextWhileAudioRuns) {
    const int32_t frames = 256;
    const int32_t audioBlocks = 400;  // 2.1 s of audio at 48 kHz
    Reverb reverb(48000.0, frames);
    std::atomic<bool> audioDone{false};
    std::atomic<uint64_t> hostCalls{0};

    // Automation: random values for every parameter, the algorithm, quality and power included.
    std::thread automation([&] {
        Noise random(11);
        uint64_t calls = 0;
        while (!audioDone.load(std::memory_order_acquire)) {
            const int32_t index = static_cast<int32_t>(random.below(kParamCount));
            reverb.setParameter(index, random.next(0.5f) + 0.5f);
            (void)reverb.effect()->getParameter(reverb.effect(), static_cast<int32_t>(random.below(kParamCount)));
            ++calls;
        }
        hostCalls += calls;
    });

    // Preset browsing: programs, chunk save and load, program names.
    std::thread presets([&] {
        Noise random(23);
        std::vector<uint8_t> kept = reverb.saveChunk();
        uint64_t calls = 0;
        char name[kVstMaxProgNameLen + 1];
        while (!audioDone.load(std::memory_order_acquire)) {
            switch (random.below(5)) {
            case 0:
                reverb.setProgram(static_cast<int32_t>(random.below(kProgramCount)));
                break;
            case 1:
                kept = reverb.saveChunk();
                break;
            case 2:
                EXPECT_TRUE(reverb.loadChunk(kept));
                break;
            case 3:
                reverb.dispatch(effGetProgramName, 0, 0, name);
                reverb.dispatch(effGetProgram);
                break;
            default:
                reverb.dispatch(effGetProgramNameIndexed, static_cast<int32_t>(random.below(kProgramCount)), 0, name);
                break;
            }
            ++calls;
        }
        hostCalls += calls;
    });

    // The generic editor: value texts, names and labels, and typed values.
    std::thread text([&] {
        Noise random(37);
        const char* typed[] = {"0", "2.5", "-12", "1e3", "HD", "Eco", "Studio Plate", "On", "Off", "", "abc", "40"};
        char buffer[64];
        uint64_t calls = 0;
        while (!audioDone.load(std::memory_order_acquire)) {
            const int32_t index = static_cast<int32_t>(random.below(kParamCount));
            reverb.dispatch(effGetParamDisplay, index, 0, buffer);
            reverb.dispatch(effGetParamName, index, 0, buffer);
            reverb.dispatch(effGetParamLabel, index, 0, buffer);
            std::snprintf(buffer, sizeof buffer, "%s", typed[random.below(sizeof typed / sizeof typed[0])]);
            reverb.dispatch(effString2Parameter, index, 0, buffer);
            ++calls;
        }
        hostCalls += calls;
    });

    Noise noise(5);
    Block block(frames);
    bool finite = true;
    for (int32_t b = 0; b < audioBlocks && finite; ++b) {
        noise.fill(block, 0.5f);
        block.run(reverb, b % 3 == 0);
        finite = allFinite(block.left(), frames) && allFinite(block.right(), frames);
    }
    audioDone.store(true, std::memory_order_release);
    automation.join();
    presets.join();
    text.join();

    EXPECT_TRUE(finite);
    EXPECT_GT(hostCalls.load(), 0u);
    std::printf("[ figures  ] %d audio blocks against %llu host calls from three threads\n", audioBlocks,
                static_cast<unsigned long long>(hostCalls.load()));
}

}  // namespace
}  // namespace reliability
