// vsthost worst: times every processReplacing call of a plug-in driven by a hostile host and reports
// the costliest block against its real-time budget.
//
// The host's events are drawn once from a seed, so every run replays the same stream on a fresh
// instance: a storm phase in which every block brings a random parameter value, with the parameters
// named Size and Decay toggled between their ends, Algorithm and Quality changed, programs changed,
// state chunks loaded and a switch-off and on now and then; then a quiet phase of silence with
// nothing moving, long enough for a plug-in to fall asleep, woken by the next storm. A block's cost
// is the smallest of its costs over the runs: a block that was slow in one run only was slowed by
// the machine, a block that is slow in every run is slow itself. Host calls between blocks are not
// timed; the processReplacing call that follows them is.
#include "tools/vsthost/Worst.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/vsthost/HostedPlugin.h"

namespace vsthost {

namespace {

struct WorstOptions {
    const char* path = nullptr;
    std::vector<double> rates;
    int32_t block = 64;
    double seconds = 30.0;
    int runs = 3;
    uint32_t seed = 1;
    int top = 0;  // also list this many of the costliest blocks
};

int worstUsage() {
    std::fprintf(stderr,
                 "usage: vsthost worst <plugin.so> [--rate R]... [--block B] [--seconds S] [--runs N] [--seed N]\n"
                 "                     [--top N]\n");
    return 2;
}

bool parsePositive(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out > 0.0 && out < 1e9;
}

bool parseOptions(int argc, char** argv, WorstOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        double v = 0.0;
        if (arg[0] != '-') {
            if (o.path != nullptr) return false;
            o.path = arg;
            continue;
        }
        if (i + 1 >= argc || !parsePositive(argv[i + 1], v)) return false;
        ++i;
        if (std::strcmp(arg, "--rate") == 0)
            o.rates.push_back(v);
        else if (std::strcmp(arg, "--block") == 0 && v <= 8192)
            o.block = static_cast<int32_t>(v);
        else if (std::strcmp(arg, "--seconds") == 0)
            o.seconds = v;
        else if (std::strcmp(arg, "--runs") == 0 && v <= 100)
            o.runs = static_cast<int>(v);
        else if (std::strcmp(arg, "--seed") == 0)
            o.seed = static_cast<uint32_t>(v);
        else if (std::strcmp(arg, "--top") == 0 && v <= 1000)
            o.top = static_cast<int>(v);
        else
            return false;
    }
    if (o.rates.empty()) o.rates = {44100.0, 48000.0, 96000.0, 192000.0};
    return o.path != nullptr && o.block > 0 && o.runs > 0;
}

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed ? seed : 1u) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint32_t state_;
};

enum class Kind { Parameter, Program, Chunk, SwitchOffOn };

struct Event {
    Kind kind;
    int32_t index;  // parameter, program or stored chunk
    float value;
};

struct BlockPlan {
    std::vector<Event> events;  // sent before the block
    bool silent = false;
    const char* label = "automation";  // the heaviest kind of event before the block
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int32_t findParameter(HostedPlugin& plugin, const char* name) {
    for (int32_t i = 0; i < plugin.numParams(); ++i)
        if (lower(plugin.paramName(i)) == name) return i;
    return -1;
}

// The host's stream for a number of blocks of the given length at the given rate.
std::vector<BlockPlan> makeStream(HostedPlugin& plugin, double rate, int32_t block, double seconds,
                                  uint32_t seed) {
    Random random(seed);
    const int32_t size = findParameter(plugin, "size");
    const int32_t decay = findParameter(plugin, "decay");
    const int32_t algorithm = findParameter(plugin, "algorithm");
    const int32_t quality = findParameter(plugin, "quality");
    const int32_t params = plugin.numParams();
    const int32_t programs = std::max(1, plugin.numPrograms());
    const int64_t blocks = static_cast<int64_t>(seconds * rate / block);
    const int64_t storm = static_cast<int64_t>(4.0 * rate / block);
    const int64_t quiet = static_cast<int64_t>(3.0 * rate / block);
    std::vector<BlockPlan> stream(static_cast<size_t>(blocks));
    bool sizeHigh = false, decayHigh = false;
    for (int64_t b = 0; b < blocks; ++b) {
        BlockPlan& plan = stream[static_cast<size_t>(b)];
        const int64_t phase = b % (storm + quiet);
        if (phase >= storm) {
            plan.silent = true;
            plan.label = "silence";
            // Short tails at the start of the quiet, so that the plug-in can fall asleep in it.
            if (phase == storm) {
                if (decay >= 0) plan.events.push_back({Kind::Parameter, decay, 0.0f});
                plan.label = "quiet starts";
            }
            continue;
        }
        if (phase == 0 && b > 0) plan.label = "wake-up";
        if (params > 0) plan.events.push_back({Kind::Parameter, static_cast<int32_t>(random.below(params)), random.unit()});
        if (size >= 0 && b % 8 == 0) {
            sizeHigh = !sizeHigh;
            plan.events.push_back({Kind::Parameter, size, sizeHigh ? 1.0f : 0.0f});
            plan.label = "size toggle";
        }
        if (decay >= 0 && b % 8 == 4) {
            decayHigh = !decayHigh;
            plan.events.push_back({Kind::Parameter, decay, decayHigh ? 1.0f : 0.0f});
            plan.label = "decay toggle";
        }
        if (algorithm >= 0 && b % 32 == 2) {
            plan.events.push_back({Kind::Parameter, algorithm, random.unit()});
            plan.label = "algorithm";
        }
        if (quality >= 0 && b % 32 == 18) {
            plan.events.push_back({Kind::Parameter, quality, random.unit()});
            plan.label = "quality";
        }
        if (b % 48 == 24) {
            plan.events.push_back({Kind::Program, static_cast<int32_t>(random.below(static_cast<uint32_t>(programs))), 0.0f});
            plan.label = "program";
        }
        if (b % 64 == 40) {
            plan.events.push_back({Kind::Chunk, static_cast<int32_t>(random.below(static_cast<uint32_t>(programs))), 0.0f});
            plan.label = "chunk";
        }
        if (b % 400 == 200) {
            plan.events.push_back({Kind::SwitchOffOn, 0, 0.0f});
            plan.label = "switch-off and on";
        }
    }
    return stream;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run of the stream on a fresh instance: the cost of every block in seconds.
bool runStream(const WorstOptions& o, double rate, const std::vector<BlockPlan>* stream,
               std::vector<BlockPlan>& made, std::vector<double>& cost, std::string& error) {
    HostState state;
    state.sampleRate = rate;
    state.blockSize = o.block;
    auto plugin = HostedPlugin::open(o.path, error, state);
    if (!plugin) return false;
    // The chunks loaded during the run: one per program, saved before the run starts.
    const int32_t programs = std::max(1, plugin->numPrograms());
    std::vector<std::vector<uint8_t>> chunks;
    for (int32_t p = 0; p < programs; ++p) {
        plugin->setProgram(p);
        chunks.push_back(plugin->getChunk());
    }
    plugin->setProgram(0);
    plugin->setup(rate, o.block);
    if (stream == nullptr) {
        made = makeStream(*plugin, rate, o.block, o.seconds, o.seed);
        stream = &made;
    }
    const int32_t inputs = std::max(plugin->numInputs(), 0);
    const int32_t outputs = std::max(plugin->numOutputs(), 0);
    const size_t frames = static_cast<size_t>(o.block);
    std::vector<std::vector<float>> noise(static_cast<size_t>(inputs), std::vector<float>(frames * 16));
    Random random(o.seed ^ 0x5A5A5A5Au);
    for (auto& channel : noise)
        for (float& x : channel) x = 0.5f * (random.unit() * 2.0f - 1.0f);
    std::vector<std::vector<float>> silence(static_cast<size_t>(inputs), std::vector<float>(frames, 0.0f));
    std::vector<std::vector<float>> out(static_cast<size_t>(outputs), std::vector<float>(frames, 0.0f));
    std::vector<float*> in(static_cast<size_t>(inputs)), outPointers(static_cast<size_t>(outputs));
    for (int32_t c = 0; c < outputs; ++c) outPointers[static_cast<size_t>(c)] = out[static_cast<size_t>(c)].data();
    AEffect* effect = plugin->effect();
    plugin->host().automated.reserve(4096);
    cost.assign(stream->size(), 0.0);
    for (size_t b = 0; b < stream->size(); ++b) {
        const BlockPlan& plan = (*stream)[b];
        for (const Event& e : plan.events) {
            switch (e.kind) {
            case Kind::Parameter:
                plugin->setParameter(e.index, e.value);
                break;
            case Kind::Program:
                plugin->setProgram(e.index);
                break;
            case Kind::Chunk:
                plugin->setChunk(chunks[static_cast<size_t>(e.index) % chunks.size()]);
                break;
            case Kind::SwitchOffOn:
                plugin->suspend();
                plugin->resume();
                break;
            }
        }
        // The host keeps no history of the plug-in's notifications here: its own bookkeeping would be
        // timed with the block.
        plugin->host().automated.clear();
        for (int32_t c = 0; c < inputs; ++c)
            in[static_cast<size_t>(c)] = plan.silent ? silence[static_cast<size_t>(c)].data()
                                                     : noise[static_cast<size_t>(c)].data() + (b % 16) * frames;
        const double start = now();
        effect->processReplacing(effect, in.data(), outPointers.data(), o.block);
        cost[b] = now() - start;
    }
    return true;
}

}  // namespace

int worstCommand(int argc, char** argv) {
    WorstOptions o;
    if (!parseOptions(argc, argv, o)) return worstUsage();
    std::printf("# %s, blocks of %d, %.0f s of hostile host, block cost = least of %d runs\n", o.path, o.block,
                o.seconds, o.runs);
    std::printf("%10s %12s %12s %10s  %s\n", "rate", "worst us", "median us", "budget %", "worst block");
    for (double rate : o.rates) {
        std::vector<BlockPlan> stream;
        std::vector<double> best;
        for (int r = 0; r < o.runs; ++r) {
            std::vector<double> cost;
            std::string error;
            if (!runStream(o, rate, r == 0 ? nullptr : &stream, stream, cost, error)) {
                std::fprintf(stderr, "worst: %s\n", error.c_str());
                return 1;
            }
            if (r == 0)
                best = cost;
            else
                for (size_t b = 0; b < best.size(); ++b) best[b] = std::min(best[b], cost[b]);
        }
        if (best.empty()) continue;
        size_t worst = 0;
        for (size_t b = 1; b < best.size(); ++b)
            if (best[b] > best[worst]) worst = b;
        std::vector<double> sorted(best);
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double budget = o.block / rate;
        std::printf("%10.0f %12.1f %12.1f %10.1f  #%zu after %s\n", rate, best[worst] * 1e6,
                    sorted[sorted.size() / 2] * 1e6, 100.0 * best[worst] / budget, worst, stream[worst].label);
        std::vector<size_t> order(best.size());
        for (size_t b = 0; b < order.size(); ++b) order[b] = b;
        const size_t listed = std::min(order.size(), static_cast<size_t>(o.top));
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(listed), order.end(),
                          [&](size_t a, size_t b) { return best[a] > best[b]; });
        for (size_t k = 0; k < listed; ++k)
            std::printf("%10s %12.1f %12s %10.1f  #%zu after %s\n", "", best[order[k]] * 1e6, "",
                        100.0 * best[order[k]] / budget, order[k], stream[order[k]].label);
    }
    return 0;
}

}  // namespace vsthost
