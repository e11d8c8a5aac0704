// Time per stereo sample of the plain and the vectorised kernel, through the engine's update cycle, for
// every algorithm and quality at 48 kHz; and the memory one engine allocates at each common rate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "engine/ReverbEngine.h"
#include "framework/FlushToZero.h"

using namespace veltrane;

namespace {

// Frames per processBlock call, and the factor that turns iterations into samples in runKernel.
constexpr int32_t kBlock = 256;

// Time per stereo sample, and samples per second, of a loop of kBlock-sample calls.
void reportPerSample(benchmark::State& state) {
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// The algorithm argument indexes algorithmTable unchecked, so it must lie in 0 .. kAlgorithmCount
// - 1. The defaults go into settings before prepareEngine runs.
std::unique_ptr<ReverbEngine> preparedEngine(int32_t algorithm, bool hd, double rate) {
    auto e = std::make_unique<ReverbEngine>();
    const EngineConfig config = engineConfigFor(algorithm, hd);
    e->settings = algorithmTable[algorithm]->defaults;
    e->prepareEngine(config, rate);
    return e;
}

// Quiet noise that keeps every part of the engine busy.
std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    uint32_t x = seed;
    for (float& s : v) {
        // Unsigned overflow wraps modulo 2^32, so a given seed yields the same sequence on every
        // run.
        x = x * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. If x >> 8 is 12582912,
        // the quotient is 0.75 and the sample 0.05; the range is -0.1 up to just under 0.1.
        s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.2f;
    }
    return v;
}

// One second of noise as warm-up, which fills the lines so that the measured blocks see a running
// reverb, then the timed kBlock-sample calls over the same second of noise; beforeBlock(n) runs ahead
// of the n-th timed call.
template <typename BeforeBlock>
void timeBlocks(benchmark::State& state, ReverbEngine& e, BeforeBlock beforeBlock) {
    const size_t span = 48000;
    const std::vector<float> inL = noise(span, 1u), inR = noise(span, 2u);
    std::vector<float> outL(kBlock), outR(kBlock);
    for (size_t pos = 0; pos + kBlock <= span; pos += kBlock)
        e.processBlock(&inL[pos], &inR[pos], outL.data(), outR.data(), kBlock);
    size_t pos = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        beforeBlock(blocks++);
        if (pos + kBlock > span) pos = 0;
        e.processBlock(&inL[pos], &inR[pos], outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        pos += kBlock;
    }
    reportPerSample(state);
}

void runKernel(benchmark::State& state, int32_t algorithm, bool hd, bool reference) {
    zyk::FlushToZero ftz;
    auto e = preparedEngine(algorithm, hd, 48000.0);
    e->useReferenceKernel = reference;
    timeBlocks(state, *e, [](int64_t) {});
}

// The same while a setting keeps moving: every 4096 samples the decay (log-domain glide, the
// coefficients interpolated sample by sample), the size (line crossfade with the absorption following
// it) or the gains (mix and levels) jump between two values, so the transition paths run throughout.
enum class Moving { Decay, Size, Gains };

void runMoving(benchmark::State& state, int32_t algorithm, bool hd, Moving what) {
    zyk::FlushToZero ftz;
    auto e = preparedEngine(algorithm, hd, 48000.0);
    ReverbSettings a = algorithmTable[algorithm]->defaults, b = a;
    switch (what) {
        case Moving::Decay: b.decay = a.decay * 3.0f; break;
        case Moving::Size: b.size = a.size * 0.8f; break;
        case Moving::Gains:
            b.engineWet = 0.5f;
            b.lateGain = a.lateGain * 0.5f;
            b.earlyGain = a.earlyGain * 0.5f;
            break;
    }
    timeBlocks(state, *e, [&](int64_t block) {
        if (block % 16 == 0) e->applySettings((block / 16) % 2 == 0 ? b : a);
    });
}

// Uses capacity rather than size, so it counts what the vectors really reserve; sizeof adds the
// members stored inside the engine itself.
size_t engineBytes(const ReverbEngine& e) {
    size_t floats = e.lines.buffer.capacity() + e.allpassLines.buffer.capacity() +
                    e.preDelayLine.buffer.capacity() + e.early.ring.buffer.capacity();
    for (const DelayBank16& stage : e.inputDiffuser.stages) floats += stage.buffer.capacity();
    for (const LoopStage& stage : e.loopStage) floats += stage.ring.buffer.capacity();
    return floats * sizeof(float) + sizeof(ReverbEngine);
}

void engineMemory(benchmark::State& state, double rate) {
    size_t bytes = 0;
    for (auto _ : state) {
        auto e = preparedEngine(0, true, rate);
        bytes = engineBytes(*e);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}

void registerAll() {
    for (int32_t a = 0; a < kAlgorithmCount; ++a) {
        for (bool hd : {false, true}) {
            for (bool reference : {true, false}) {
                const std::string name = std::string(reference ? "plain/" : "fast/") + algorithmTable[a]->name +
                                         (hd ? "/HD" : "/Eco");
                benchmark::RegisterBenchmark(name.c_str(), runKernel, a, hd, reference);
            }
        }
    }
    for (bool hd : {false, true}) {
        const std::pair<Moving, const char*> moving[] = {
            {Moving::Decay, "decay"}, {Moving::Size, "size"}, {Moving::Gains, "gains"}};
        for (const auto& m : moving) {
            const std::string name = std::string("moving/") + m.second + "/" + algorithmTable[0]->name +
                                     (hd ? "/HD" : "/Eco");
            benchmark::RegisterBenchmark(name.c_str(), runMoving, 0, hd, m.first);
        }
    }
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const std::string name = "memory/" + std::to_string(static_cast<int>(rate));
        benchmark::RegisterBenchmark(name.c_str(), engineMemory, rate)->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; whatever remains is an error and ends the run before
    // anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
