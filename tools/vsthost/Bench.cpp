// vsthost bench: runs a plug-in over noise (or, with --silence, over silence after it has had time to
// come to rest) and reports the real-time factor, seconds of audio per second of the audio thread's
// CPU time. Only the processReplacing calls are timed, with the thread's own CPU clock, in three rounds;
// the best and the median round are printed.
#include "tools/vsthost/Bench.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vsthost/HostedPlugin.h"

namespace vsthost {

namespace {

struct BenchOptions {
    const char* path = nullptr;
    int32_t program = -1;
    double seconds = 10.0;
    int32_t block = 256;
    double rate = 48000.0;
    int32_t feed = 2;          // inputs that receive signal; the others get silence
    bool silence = false;      // measure silence after the plug-in has settled
    double settleSeconds = 30.0;
};

int benchUsage() {
    std::fprintf(stderr,
                 "usage: vsthost bench <plugin.so> [--program N] [--seconds S] [--block B] [--rate R]\n"
                 "                     [--feed C] [--silence [--settle S]]\n");
    return 2;
}

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool parseOptions(int argc, char** argv, BenchOptions& o) {
    if (argc < 2) return false;
    o.path = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--silence") {
            o.silence = true;
            continue;
        }
        double v = 0.0;
        if (i + 1 >= argc || !parseNumber(argv[i + 1], v)) return false;
        ++i;
        if (key == "--program" && v >= 0 && v < 1e6) {
            o.program = static_cast<int32_t>(v);
        } else if (key == "--seconds" && v > 0 && v <= 3600) {
            o.seconds = v;
        } else if (key == "--block" && v >= 1 && v <= 65536) {
            o.block = static_cast<int32_t>(v);
        } else if (key == "--rate" && v >= 8000 && v <= 768000) {
            o.rate = v;
        } else if (key == "--feed" && v >= 0 && v <= 1024) {
            o.feed = static_cast<int32_t>(v);
        } else if (key == "--settle" && v >= 0 && v <= 3600) {
            o.settleSeconds = v;
        } else {
            return false;
        }
    }
    return true;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Channel buffers of one block and their pointer arrays.
struct Buffers {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    Buffers(int32_t inputs, int32_t outputs, int32_t block)
        : in(static_cast<size_t>(inputs), std::vector<float>(static_cast<size_t>(block))),
          out(static_cast<size_t>(outputs), std::vector<float>(static_cast<size_t>(block))) {
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
    }
};

// Fills the fed inputs with quiet white noise (or zeros) for the next block.
void fillBlock(Buffers& b, int32_t feed, bool noise, uint32_t& seed) {
    for (size_t c = 0; c < b.in.size(); ++c) {
        for (float& s : b.in[c]) {
            if (noise && static_cast<int32_t>(c) < feed) {
                seed = seed * 1664525u + 1013904223u;
                s = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
            } else {
                s = 0.0f;
            }
        }
    }
}

// Runs `blocks` blocks; returns the CPU seconds spent inside processReplacing.
double run(AEffect* effect, Buffers& b, int32_t block, int64_t blocks, int32_t feed, bool noise, uint32_t& seed) {
    double cpu = 0.0;
    for (int64_t n = 0; n < blocks; ++n) {
        fillBlock(b, feed, noise, seed);
        const double t0 = threadSeconds();
        effect->processReplacing(effect, b.inPtr.data(), b.outPtr.data(), block);
        cpu += threadSeconds() - t0;
    }
    return cpu;
}

}  // namespace

int benchCommand(int argc, char** argv) {
    BenchOptions o;
    if (!parseOptions(argc, argv, o)) return benchUsage();

    HostState state;
    state.sampleRate = o.rate;
    state.blockSize = o.block;
    std::string error;
    auto plugin = HostedPlugin::open(o.path, error, state);
    if (!plugin) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return 1;
    }
    if (o.program >= 0) {
        if (o.program >= plugin->numPrograms()) {
            std::fprintf(stderr, "vsthost: the plug-in has %d programs\n", plugin->numPrograms());
            return 1;
        }
        plugin->setProgram(o.program);
    }
    plugin->setup(o.rate, o.block);

    AEffect* effect = plugin->effect();
    Buffers buffers(std::max(plugin->numInputs(), 0), std::max(plugin->numOutputs(), 0), o.block);
    uint32_t seed = 1u;
    const auto blocksFor = [&](double seconds) {
        return std::max<int64_t>(1, static_cast<int64_t>(seconds * o.rate / o.block));
    };

    // One second of signal first, so that the measured rounds see a running reverb; with --silence,
    // then enough silence for the plug-in to come to rest.
    run(effect, buffers, o.block, blocksFor(1.0), o.feed, true, seed);
    if (o.silence) run(effect, buffers, o.block, blocksFor(o.settleSeconds), o.feed, false, seed);

    const int64_t blocks = blocksFor(o.seconds);
    const double audioSeconds = static_cast<double>(blocks) * o.block / o.rate;
    std::vector<double> factors;
    for (int round = 0; round < 3; ++round) {
        const double cpu = run(effect, buffers, o.block, blocks, o.feed, !o.silence, seed);
        factors.push_back(cpu > 0.0 ? audioSeconds / cpu : 0.0);
    }
    std::sort(factors.begin(), factors.end());

    std::string name = plugin->effectName();
    if (name.empty()) name = plugin->productString();
    std::string program;
    if (o.program >= 0) program = plugin->programName();
    std::printf("%-28s %-16s %s  best %9.1f  median %9.1f  (x real time; %.0f Hz, block %d, %d in %d out, %s)\n",
                name.c_str(), program.empty() ? "-" : program.c_str(), o.silence ? "silence" : "noise",
                factors[2], factors[1], o.rate, o.block, plugin->numInputs(), plugin->numOutputs(),
                o.silence ? "after settling" : "continuous noise");
    return 0;
}

}  // namespace vsthost
