// Hosts call the dispatcher and setParameter from their automation and user-interface threads while the
// audio thread runs. Under ThreadSanitizer these tests show that those calls and the audio thread share
// only the value cells, the reload flag and the bulk write counters; in every build the audio stays
// finite, and a program or state loaded while audio runs is exactly that program or state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// Notifications the audio thread sends: the announcement after a reset covers "output" and each tone
// parameter once; a lone algorithm change loading its tone sends tone parameters only.
std::atomic<uint32_t> outputNotes{0};
std::atomic<uint32_t> toneNotes{0};

VstIntPtr countingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (opcode == audioMasterAutomate) {
        if (index == kOutput) outputNotes.fetch_add(1, std::memory_order_relaxed);
        if (index >= kFirstTone && index < kFirstTone + kToneCount) toneNotes.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return quietHost(effect, opcode, index, value, ptr, opt);
}

// The tone cells a load must leave, whatever the audio thread does while it writes them.
using Tone = std::array<float, kToneCount>;

Tone toneOf(Veltrane& p) {
    Tone t;
    for (int32_t k = 0; k < kToneCount; ++k) t[static_cast<size_t>(k)] = p.value(kFirstTone + k);
    return t;
}

// Loads of programs and states from a host thread while the audio thread runs blocks of 1 to 256
// frames: after each load and the reset it brings, every tone cell holds the loaded value, and no tone
// notification came from a lone algorithm change (which a load caught half-written looks like).
TEST(ConcurrentHost, ProgramAndStateLoadsAreNeverTakenForALoneAlgorithmChange) {
    const int32_t loads = 10000;
    // Each load changes the algorithm and the tone: Cathedral, Drum Room, and two edited states.
    std::vector<std::vector<uint8_t>> states;
    std::vector<Tone> stateTones;
    for (int32_t program : {7, 1}) {
        Reverb source(48000.0, 64);
        source.setProgram(program);
        source.setPlain(kHighMult, program == 7 ? 1.1f : 0.3f);
        source.setPlain(kModDepth, program == 7 ? 5.0f : 90.0f);
        states.push_back(source.saveChunk());
        stateTones.push_back(toneOf(source.plugin()));
    }

    Reverb reverb(48000.0, 256, &countingHost);
    Veltrane& plugin = reverb.plugin();
    std::vector<Tone> programTones;
    for (int32_t program : {5, 6}) {
        const std::vector<float>& plain = plugin.programs[static_cast<size_t>(program)].values;
        Tone t;
        for (int32_t k = 0; k < kToneCount; ++k) {
            const zyk::ParamDesc& desc = plugin.params[static_cast<size_t>(kFirstTone + k)];
            t[static_cast<size_t>(k)] = std::clamp(desc.normalize(plain[static_cast<size_t>(kFirstTone + k)]), 0.0f, 1.0f);
        }
        programTones.push_back(t);
    }
    // The quarter second after a reset in which a lone change loads nothing would hide the loads
    // caught half-written whenever they come faster than that; a host that loads less often meets
    // them unguarded.
    plugin.voicingGuardSamples = 0;

    std::atomic<bool> hostDone{false};
    std::atomic<uint64_t> blocksDone{0};
    int32_t wrongLoads = 0;
    int32_t refusedStates = 0;
    std::thread host([&] {
        auto waitBlocks = [&](uint64_t n) {
            const uint64_t target = blocksDone.load(std::memory_order_acquire) + n;
            while (blocksDone.load(std::memory_order_acquire) < target) std::this_thread::yield();
        };
        for (int32_t i = 0; i < loads; ++i) {
            const uint32_t outputBefore = outputNotes.load(std::memory_order_relaxed);
            const uint32_t toneBefore = toneNotes.load(std::memory_order_relaxed);
            const Tone* expected = nullptr;
            if (i % 4 < 2) {
                reverb.setProgram(5 + i % 2);
                expected = &programTones[static_cast<size_t>(i % 2)];
            } else {
                if (!reverb.loadChunk(states[static_cast<size_t>(i % 2)])) ++refusedStates;
                expected = &stateTones[static_cast<size_t>(i % 2)];
            }
            // The reset is the next block's: once the flag is taken and that block is over (it is
            // running or done when the flag reads false), nothing but a lone change writes a tone cell.
            while (plugin.reloadPending.load(std::memory_order_acquire)) std::this_thread::yield();
            waitBlocks(1);
            const uint32_t outputs = outputNotes.load(std::memory_order_relaxed) - outputBefore;
            const uint32_t tones = toneNotes.load(std::memory_order_relaxed) - toneBefore;
            const bool loneNotes = tones != outputs * static_cast<uint32_t>(kToneCount);
            if (toneOf(plugin) != *expected || loneNotes) ++wrongLoads;
            // The next load lands a varying number of samples into a block.
            if (i % 3 == 0) std::this_thread::yield();
        }
        hostDone.store(true, std::memory_order_release);
    });

    const int32_t sizes[] = {1, 1, 2, 1, 4, 16, 1, 3, 64, 1, 7, 256};
    Noise noise(17);
    std::vector<Block> blocks;
    for (int32_t n : sizes) blocks.emplace_back(n);
    for (Block& b : blocks) noise.fill(b, 0.25f);
    uint64_t count = 0;
    bool finite = true;
    while (!hostDone.load(std::memory_order_acquire)) {
        Block& block = blocks[count % blocks.size()];
        block.run(reverb);
        finite = finite && allFinite(block.left(), block.frames) && allFinite(block.right(), block.frames);
        blocksDone.store(++count, std::memory_order_release);
    }
    host.join();

    EXPECT_EQ(refusedStates, 0);
    EXPECT_EQ(wrongLoads, 0) << "of " << loads << " loads";
    EXPECT_TRUE(finite);
    std::printf("[ figures  ] %d wrong of %d program and state loads, against %llu audio blocks of 1 to 256 frames\n",
                wrongLoads, loads, static_cast<unsigned long long>(count));
}

}  // namespace
}  // namespace reliability
