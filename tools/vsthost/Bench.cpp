// vsthost bench: runs a plug-in over noise (or, with --silence, over silence after it has had time to
// come to rest) and reports the real-time factor, seconds of audio per second of the audio thread's
// CPU time, for the best and the median of several rounds.
//
// The input blocks are generated before the rounds, so a round does nothing but hand out prepared
// pointers and call processReplacing; the thread's CPU clock (a real system call on a virtual machine)
// is read only at the start and the end of a round.
//
// With --against, other plug-ins run in the same process at their defaults, round by round after the
// first one, so a machine whose speed drifts slows them all alike; the ratio of real-time factors is
// reported per pair of rounds run back to back.
//
// With --automate, parameters of the first plug-in move as a host's automation moves them: a triangle
// sweep, a new value through setParameter before every processReplacing call (see ParameterSweep.h).
// With --instances N, every plug-in runs as N instances in one process, block by block in turn, each
// fed its own noise; a round times the N together and the real-time factor is given per instance (the
// audio of one instance over the CPU time of all) and for all of them at once.
#include "tools/vsthost/Bench.h"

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
#include "tools/vsthost/ParameterSweep.h"

namespace vsthost {

namespace {

constexpr int kMaxRounds = 1000;
constexpr int kMaxInstances = 64;
constexpr size_t kBankBlocks = 64;                 // distinct noise blocks per fed input
constexpr size_t kBankSamples = size_t{1} << 22;   // memory bound of the bank, in samples

struct BenchOptions {
    const char* path = nullptr;
    std::vector<const char*> peers;  // --against, run at their own defaults
    int32_t program = -1;            // of the first plug-in only
    std::vector<std::string> sets;   // --set NAME=TEXT, of the first plug-in only
    std::vector<SweepRequest> sweeps;   // --automate ID[=LOW:HIGH], of the first plug-in only
    int instances = 1;               // of every plug-in
    double seconds = 10.0;
    int32_t block = 256;
    double rate = 48000.0;
    int32_t feed = 2;          // inputs that receive signal; the others get silence
    bool silence = false;      // measure silence after the plug-in has settled
    double settleSeconds = 30.0;
    int rounds = 3;
};

int benchUsage() {
    std::fprintf(stderr,
                 "usage: vsthost bench <plugin.so> [--program N] [--seconds S] [--block B] [--rate R]\n"
                 "                     [--feed C] [--silence [--settle S]] [--rounds N] [--set NAME=TEXT]...\n"
                 "                     [--automate ID[=LOW:HIGH]]... [--instances N] [--against <peer.so>]...\n"
                 "  --automate: a triangle sweep of parameter ID (index or name) over LOW..HIGH (texts as\n"
                 "              for --set; default its whole range), 8 s per period, a value per block\n");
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
        if (key == "--set") {
            if (i + 1 >= argc || std::strchr(argv[i + 1], '=') == nullptr) return false;
            o.sets.push_back(argv[++i]);
            continue;
        }
        if (key == "--automate") {
            SweepRequest request;
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0 || !parseSweepRequest(argv[i + 1], request))
                return false;
            o.sweeps.push_back(request);
            ++i;
            continue;
        }
        if (key == "--against") {
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) return false;
            o.peers.push_back(argv[++i]);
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
        } else if (key == "--rounds" && v >= 1 && v <= kMaxRounds && v == static_cast<int>(v)) {
            o.rounds = static_cast<int>(v);
        } else if (key == "--instances" && v >= 1 && v <= kMaxInstances && v == static_cast<int>(v)) {
            o.instances = static_cast<int>(v);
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

// One instance of a plug-in with what it needs for the rounds: its output buffers and, prepared in
// advance, the input pointer arrays of a bank of noise blocks and of silence.
struct Instance {
    std::unique_ptr<HostedPlugin> plugin;
    std::vector<std::vector<float>> noise;    // the bank: one buffer per (block, fed input)
    std::vector<std::vector<float>> silent;   // one zero buffer per input
    std::vector<std::vector<float*>> noiseIn;  // input pointers of each bank block
    std::vector<float*> silentIn;
    std::vector<std::vector<float>> out;
    std::vector<float*> outPtr;

    // Fills the bank with quiet white noise, block after block and within a block input after input,
    // continuing the generator in `seed`: each instance takes the samples after the previous one's.
    void prepare(int32_t block, int32_t feed, uint32_t& seed) {
        const size_t inputs = static_cast<size_t>(std::max(plugin->numInputs(), 0));
        const size_t outputs = static_cast<size_t>(std::max(plugin->numOutputs(), 0));
        const size_t length = static_cast<size_t>(block);
        const size_t fed = std::min(inputs, static_cast<size_t>(feed));
        const size_t blocks =
            fed == 0 ? 1 : std::clamp(kBankSamples / (fed * length), size_t{1}, kBankBlocks);

        silent.assign(inputs, std::vector<float>(length, 0.0f));
        for (auto& c : silent) silentIn.push_back(c.data());
        out.assign(outputs, std::vector<float>(length, 0.0f));
        for (auto& c : out) outPtr.push_back(c.data());

        noise.reserve(blocks * fed);
        noiseIn.assign(blocks, silentIn);
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t c = 0; c < fed; ++c) {
                std::vector<float> samples(length);
                for (float& s : samples) {
                    seed = seed * 1664525u + 1013904223u;
                    s = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
                }
                noise.push_back(std::move(samples));
                noiseIn[b][c] = noise.back().data();
            }
        }
    }
};

// A plug-in under test: its instances, the parameters that move and the factors of its rounds.
struct Subject {
    std::vector<Instance> instances;
    std::vector<ParameterSweep> sweeps;
    int64_t processed = 0;  // blocks each instance has processed: where the sweeps are
    std::string name;
    std::string program;
    std::string label;  // name, and the program when one was chosen
    std::vector<double> factors;  // real-time factor of each round per instance, in round order

    HostedPlugin& first() { return *instances.front().plugin; }

    // Runs `blocks` blocks through every instance; returns the thread CPU seconds the run took.
    double run(int32_t block, int64_t blocks, bool withNoise) {
        const double t0 = threadSeconds();
        if (sweeps.empty() && instances.size() == 1) {
            runPlain(instances.front(), block, blocks, withNoise);
        } else {
            const size_t period = sweeps.empty() ? 1 : sweeps.front().periodBlocks();
            size_t position = static_cast<size_t>(processed % static_cast<int64_t>(period));
            for (int64_t n = 0; n < blocks; ++n) {
                for (Instance& instance : instances) {
                    AEffect* effect = instance.plugin->effect();
                    for (const ParameterSweep& sweep : sweeps)
                        effect->setParameter(effect, sweep.index(), sweep.values()[position]);
                    float** inputs = withNoise ? instance.noiseIn[static_cast<size_t>(n) % instance.noiseIn.size()].data()
                                               : instance.silentIn.data();
                    effect->processReplacing(effect, inputs, instance.outPtr.data(), block);
                }
                if (++position == period) position = 0;
            }
        }
        processed += blocks;
        return threadSeconds() - t0;
    }

    // The loop of one instance with nothing moving, as it always was.
    void runPlain(Instance& instance, int32_t block, int64_t blocks, bool withNoise) {
        AEffect* effect = instance.plugin->effect();
        const size_t bank = instance.noiseIn.size();
        float** const outputs = instance.outPtr.data();
        if (withNoise) {
            for (int64_t n = 0; n < blocks; ++n)
                effect->processReplacing(effect, instance.noiseIn[static_cast<size_t>(n) % bank].data(),
                                         outputs, block);
        } else {
            for (int64_t n = 0; n < blocks; ++n) effect->processReplacing(effect, instance.silentIn.data(), outputs, block);
        }
    }
};

// Lower-case letters and digits of a name: "Pre-Delay" and "predelay" are the same key.
std::string nameKey(const std::string& text) {
    std::string key;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// Each NAME=TEXT through the plug-in's own text entry; NAME is an index or a parameter name in any
// case and spelling. The settings join the label, so that every line says what it measured.
bool applySets(HostedPlugin& plugin, const std::vector<std::string>& sets, std::string& label) {
    for (const std::string& set : sets) {
        const size_t eq = set.find('=');
        const std::string name = set.substr(0, eq), text = set.substr(eq + 1);
        int32_t index = -1;
        for (int32_t i = 0; i < plugin.numParams() && index < 0; ++i) {
            if (nameKey(plugin.paramName(i)) == nameKey(name) || std::to_string(i) == name) index = i;
        }
        if (index < 0 || !plugin.setParamText(index, text)) {
            std::fprintf(stderr, "vsthost: cannot set %s to '%s'\n", name.c_str(), text.c_str());
            return false;
        }
        label += (label.empty() ? "" : ", ") + plugin.paramName(index) + " " + plugin.paramDisplay(index);
    }
    return true;
}

std::unique_ptr<HostedPlugin> openInstance(const char* path, int32_t program, const std::vector<std::string>& sets,
                                           const BenchOptions& o, std::string& settings) {
    HostState state;
    state.sampleRate = o.rate;
    state.blockSize = o.block;
    std::string error;
    std::unique_ptr<HostedPlugin> plugin = HostedPlugin::open(path, error, state);
    if (!plugin) {
        std::fprintf(stderr, "vsthost: %s\n", error.c_str());
        return nullptr;
    }
    if (program >= 0) {
        if (program >= plugin->numPrograms()) {
            std::fprintf(stderr, "vsthost: %s has %d programs\n", path, plugin->numPrograms());
            return nullptr;
        }
        plugin->setProgram(program);
        settings = plugin->programName();
    }
    if (!applySets(*plugin, sets, settings)) return nullptr;
    return plugin;
}

std::unique_ptr<Subject> openSubject(const char* path, int32_t program, const std::vector<std::string>& sets,
                                     const std::vector<SweepRequest>& sweeps, const BenchOptions& o, uint32_t& seed) {
    auto subject = std::make_unique<Subject>();
    for (int i = 0; i < o.instances; ++i) {
        std::string settings;
        Instance instance;
        instance.plugin = openInstance(path, program, sets, o, settings);
        if (!instance.plugin) return nullptr;
        if (i == 0) subject->program = settings;
        subject->instances.push_back(std::move(instance));
    }
    HostedPlugin& plugin = subject->first();
    for (const SweepRequest& request : sweeps) {
        ParameterSweep sweep;
        std::string error;
        if (!ParameterSweep::make(plugin, request, o.rate, o.block, sweep, error)) {
            std::fprintf(stderr, "vsthost: bench: %s: %s\n", path, error.c_str());
            return nullptr;
        }
        subject->program += (subject->program.empty() ? "" : ", ") + sweep.description() + " moving";
        subject->sweeps.push_back(std::move(sweep));
    }
    for (Instance& instance : subject->instances) {
        instance.plugin->setup(o.rate, o.block);
        instance.prepare(o.block, o.feed, seed);
    }

    std::string& name = subject->name;
    name = plugin.effectName();
    if (name.empty()) name = plugin.productString();
    if (name.empty()) {
        name = path;
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    subject->label = subject->program.empty() ? name : name + " (" + subject->program + ")";
    return subject;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double best(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

int benchCommand(int argc, char** argv) {
    BenchOptions o;
    if (!parseOptions(argc, argv, o)) return benchUsage();

    std::vector<std::unique_ptr<Subject>> subjects;
    uint32_t seed = 1u;  // one noise generator for all instances of all plug-ins, so each has its own noise
    subjects.push_back(openSubject(o.path, o.program, o.sets, o.sweeps, o, seed));
    for (const char* peer : o.peers) {
        if (!subjects.back()) break;
        seed = 1u;  // a peer's first instance hears what the first plug-in's first instance hears
        subjects.push_back(openSubject(peer, -1, {}, {}, o, seed));
    }
    for (const auto& s : subjects)
        if (!s) return 1;

    const auto blocksFor = [&](double seconds) {
        return std::max<int64_t>(1, static_cast<int64_t>(seconds * o.rate / o.block));
    };

    // One second of signal first, so that the measured rounds see a running reverb; with --silence,
    // then enough silence for the plug-in to come to rest.
    for (auto& s : subjects) {
        s->run(o.block, blocksFor(1.0), true);
        if (o.silence) s->run(o.block, blocksFor(o.settleSeconds), false);
    }

    const int64_t blocks = blocksFor(o.seconds);
    const double audioSeconds = static_cast<double>(blocks) * o.block / o.rate;
    for (int round = 0; round < o.rounds; ++round) {
        for (auto& s : subjects) {
            const double cpu = s->run(o.block, blocks, !o.silence);
            s->factors.push_back(cpu > 0.0 ? audioSeconds * static_cast<double>(o.instances) / cpu : 0.0);
        }
    }

    for (const auto& s : subjects) {
        HostedPlugin& plugin = s->first();
        const std::string many = o.instances == 1 ? "" : ", per instance of " + std::to_string(o.instances);
        std::printf("%-28s %-16s %s  best %9.1f  median %9.1f  (x real time; %.0f Hz, block %d, %d in %d out, %s%s)\n",
                    s->name.c_str(), s->program.empty() ? "-" : s->program.c_str(), o.silence ? "silence" : "noise",
                    best(s->factors), median(s->factors), o.rate, o.block, plugin.numInputs(),
                    plugin.numOutputs(), o.silence ? "after settling" : "continuous noise", many.c_str());
        if (o.instances > 1) {
            std::printf("%-28s %d instances together  best %9.1f  median %9.1f  (x real time)\n", "",
                        o.instances, best(s->factors) / o.instances, median(s->factors) / o.instances);
        }
    }

    const Subject& first = *subjects.front();
    for (size_t p = 1; p < subjects.size(); ++p) {
        const Subject& peer = *subjects[p];
        std::vector<double> ratios;
        for (int round = 0; round < o.rounds; ++round)
            if (peer.factors[round] > 0.0) ratios.push_back(first.factors[round] / peer.factors[round]);
        const double peerBest = best(peer.factors);
        std::printf("%s / %s: ", first.label.c_str(), peer.label.c_str());
        if (ratios.empty() || peerBest <= 0.0) {
            std::printf("no round took measurable time\n");
            continue;
        }
        std::printf("median of %d paired rounds %.2fx, best against best %.2fx\n", static_cast<int>(ratios.size()),
                    median(ratios), best(first.factors) / peerBest);
    }
    return 0;
}

}  // namespace vsthost
