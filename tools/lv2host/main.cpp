// lv2host: loads an LV2 bundle with the project's small LV2 host and runs it, on any target (the ARM
// builds under qemu-user, where no lilv is at hand).
//   lv2host info <bundle-dir>
//   lv2host run <bundle-dir> [--rate R] [--seconds S] [--block N] [--preset LABEL] [symbol=value ...]
// "run" feeds a deterministic noise burst (half the time, then silence) and prints the output's peak,
// its RMS and a digest of its sample bits, so two targets or two formats can be compared by one line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lv2host/HostedLv2.h"

namespace {

// Returns the exit status 1, so callers can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "lv2host: %s\n", message.c_str());
    return 1;
}

// Instantiates the plug-in for real instead of just reading the files, so a library that does not
// load is reported here too. The rate has no effect on what is printed.
int info(const std::string& dir) {
    std::string error;
    auto plugin = lv2host::HostedLv2::open(dir, 48000.0, error);
    if (!plugin) return fail(error);
    const lv2host::BundleInfo& b = plugin->bundle();
    int controlsIn = 0, controlsOut = 0;
    for (const lv2host::PortInfo& port : b.ports)
        if (!port.audio) (port.input ? controlsIn : controlsOut)++;
    std::printf("uri: %s\nlibrary: %s\n", b.uri.c_str(), b.binary.c_str());
    std::printf("ports: %zu (audio %u in, %u out; control %d in, %d out)\n", b.ports.size(), plugin->audioInputs(),
                plugin->audioOutputs(), controlsIn, controlsOut);
    std::printf("presets: %zu\n", b.presets.size());
    for (const lv2host::Preset& preset : b.presets) std::printf("  %s\n", preset.label.c_str());
    return 0;
}

// main passes the arguments from the bundle directory on, so argv[0] is the directory and the
// options start at 1.
int run(int argc, char** argv) {
    const std::string dir = argv[0];
    double rate = 48000.0, seconds = 2.0;
    long block = 256;
    std::string preset;
    std::vector<std::pair<std::string, float>> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches none of the option tests and ends as an
        // unknown argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue) rate = std::atof(argv[++i]);
        else if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
        else if (arg == "--block" && hasValue) block = std::atol(argv[++i]);
        else if (arg == "--preset" && hasValue) preset = argv[++i];
        else if (arg.find('=') != std::string::npos)
            settings.emplace_back(arg.substr(0, arg.find('=')), std::strtof(arg.c_str() + arg.find('=') + 1, nullptr));
        else return fail("unknown argument '" + arg + "'");
    }
    // The negated comparisons also reject NaN, and text that atof cannot read becomes 0 and fails
    // here.
    if (!(rate >= 1000.0) || !(seconds > 0.0) || block < 1) return fail("bad --rate, --seconds or --block");

    std::string error;
    auto plugin = lv2host::HostedLv2::open(dir, rate, error);
    if (!plugin) return fail(error);
    // The preset goes first so that symbol=value settings override it, wherever they stand on the
    // command line.
    if (!preset.empty() && !plugin->applyPreset(preset)) return fail("no preset '" + preset + "'");
    for (const auto& s : settings)
        if (!plugin->setControl(s.first, s.second)) return fail("no control port '" + s.first + "'");
    plugin->activate();

    const uint32_t ins = plugin->audioInputs(), outs = plugin->audioOutputs();
    std::vector<std::vector<float>> in(ins, std::vector<float>(static_cast<size_t>(block)));
    std::vector<std::vector<float>> out(outs, std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> inPointers, outPointers;
    // The pointers are taken once the channel vectors are complete; resizing one later would leave
    // them dangling.
    for (auto& c : in) inPointers.push_back(c.data());
    for (auto& c : out) outPointers.push_back(c.data());

    const int64_t total = static_cast<int64_t>(std::llround(seconds * rate));
    uint32_t noise = 22222;
    uint64_t digest = 1469598103934665603ull;  // FNV-1a over the output's bits
    double energy = 0.0;
    float peak = 0.0f;
    for (int64_t done = 0; done < total; done += block) {
        // The last block may be shorter: 2 s at 48000 Hz is 96000 frames, which with --block 1024
        // makes 93 full blocks and one of 768.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, total - done));
        for (uint32_t s = 0; s < n; ++s)
            for (auto& c : in) {
                // The generator steps once per channel in each frame, in the silent half too, so
                // the input is the same for whatever block size is chosen. Unsigned overflow wraps
                // and is part of the sequence.
                noise = noise * 1664525u + 1013904223u;
                // The upper 24 bits fit a float exactly. Divided by 2^24 and shifted by 0.5 they
                // give values from -0.5 up to just below 0.5.
                c[s] = done + s < total / 2 ? (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) : 0.0f;
            }
        plugin->run(inPointers.data(), outPointers.data(), n);
        for (uint32_t s = 0; s < n; ++s)
            for (auto& c : out) {
                uint32_t bits;
                std::memcpy(&bits, &c[s], sizeof bits);
                // Bytes are taken from the lowest up by shifting, so the digest does not depend on
                // the machine's byte order. Frames are the outer loop, so the block size does not
                // change the order of samples either.
                for (int k = 0; k < 4; ++k) digest = (digest ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
                energy += static_cast<double>(c[s]) * c[s];
                if (!(std::fabs(c[s]) <= peak)) peak = std::fabs(c[s]);
            }
    }
    plugin->deactivate();
    // The mean is over frames times output channels, giving one figure for the whole output.
    const double rms = std::sqrt(energy / static_cast<double>(total * outs));
    std::printf("frames %lld, peak %.6f, rms %.6f, digest %016llx\n", static_cast<long long>(total), peak, rms,
                static_cast<unsigned long long>(digest));
    // The figures are already printed at this point, so a run that fails here still shows them.
    return std::isfinite(peak) && peak > 0.0f ? 0 : fail("the output is silent or not finite");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
    // Skips the program name and the command. Wrong usage ends with status 2, a failed command
    // with 1.
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "usage: lv2host info <bundle-dir>\n"
                 "       lv2host run <bundle-dir> [--rate R] [--seconds S] [--block N] [--preset LABEL] "
                 "[symbol=value ...]\n");
    return 2;
}
