// Controls change without clicks. An 80 Hz sine at -12 dBFS runs through the reverb fully wet in host
// blocks of 512 while one control jumps between two blocks. The click level is the peak of the output
// high-passed above 2 kHz (fourth-order Butterworth) within 50 ms after the jump, in dB relative to the
// output's RMS before it. The reverb of a low sine has almost nothing above 2 kHz (a steady render
// measures about -100 dB), so what the measure sees is the change itself: a step in a gain, a length or
// a filter shows at -20 to -50 dB, a continuous glide far below -60 dB.
//
// With VELTRANE_CLICK_TABLE=<file> the worst level per control is written to that file (the data of the
// figure in docs/); VELTRANE_CLICK_VERBOSE=1 prints every case, and VELTRANE_CLICK_TIMELINE=<control>
// prints that control's high-passed peak per millisecond after the jump, which tells one step from a
// zipper over many cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "reverb/Veltrane.h"
#include "support/Parallel.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

namespace {

constexpr int32_t kBlock = 512;
// The jump comes about one second in, when the reverb of the sine has built up even behind the longest
// pre-delay, at a multiple of 7, 64 and 512 samples, so that every block size of the block-size test
// meets it on a block boundary.
int32_t jumpAt(double rate) { return static_cast<int32_t>(std::ceil(rate / 3584.0)) * 3584; }
constexpr double kLimitDb = -60.0;

struct Setting {
    int32_t index;
    float value;
};

struct Jump {
    const char* control;  // the row of the figure
    int32_t index;
    float from, to;
    Setting base = {-1, 0.0f};  // a further setting for the whole render
};

// Typical moves and moves between the extremes of every control that changes the sound.
const Jump kJumps[] = {
    {"output", kOutput, 0.0f, -6.0f},
    {"output", kOutput, -24.0f, 12.0f},
    {"algorithm", kAlgorithm, 0.0f, 4.0f},
    {"algorithm", kAlgorithm, 0.0f, 3.0f},
    {"algorithm", kAlgorithm, 4.0f, 1.0f},
    {"decay", kDecay, 0.3f, 5.0f},
    {"decay", kDecay, 5.0f, 0.3f},
    {"decay", kDecay, 0.2f, 20.0f},
    {"decay", kDecay, 20.0f, 0.2f},
    {"predelay", kPreDelay, 10.0f, 80.0f},
    {"predelay", kPreDelay, 18.0f, 120.0f},
    {"predelay", kPreDelay, 0.5f, 500.0f},
    {"predelay", kPreDelay, 500.0f, 0.5f},
    {"size", kSize, 50.0f, 150.0f},
    {"size", kSize, 150.0f, 50.0f},
    {"size", kSize, 50.0f, 150.0f, {kDecay, 0.3f}},
    {"size", kSize, 100.0f, 80.0f, {kDecay, 0.2f}},
    {"damping", kDamping, 20.0f, 70.0f},
    {"damping", kDamping, 0.0f, 100.0f},
    {"damping", kDamping, 100.0f, 0.0f},
    {"balance", kBalance, 0.0f, -100.0f},
    {"balance", kBalance, 100.0f, -100.0f},
    {"mix", kMix, 100.0f, 30.0f},
    {"mix", kMix, 0.0f, 100.0f},
    {"lowmult", kLowMult, 1.25f, 3.0f},
    {"lowmult", kLowMult, 3.0f, 0.25f},
    {"highmult", kHighMult, 0.6f, 1.2f},
    {"highmult", kHighMult, 0.1f, 1.5f},
    {"highmult", kHighMult, 1.5f, 0.1f},
    {"lowx", kLowX, 250.0f, 800.0f},
    {"lowx", kLowX, 800.0f, 80.0f},
    {"highx", kHighX, 4500.0f, 1000.0f},
    {"highx", kHighX, 1000.0f, 16000.0f},
    {"inhp", kInputHp, 40.0f, 200.0f},
    {"inhp", kInputHp, 10.0f, 1000.0f},
    {"inlp", kInputLp, 16000.0f, 4000.0f},
    {"inlp", kInputLp, 20000.0f, 1000.0f},
    {"inlp", kInputLp, 1000.0f, 20000.0f},
    {"diffusion", kDiffusion, 75.0f, 30.0f},
    {"diffusion", kDiffusion, 0.0f, 100.0f},
    {"diffusion", kDiffusion, 100.0f, 0.0f},
    {"buildup", kBuildUp, 35.0f, 100.0f},
    {"buildup", kBuildUp, 100.0f, 0.0f},
    {"ersize", kErSize, 65.0f, 20.0f},
    {"ersize", kErSize, 0.0f, 100.0f},
    {"spread", kSpread, 60.0f, 20.0f},
    {"spread", kSpread, 0.0f, 100.0f},
    {"erlevel", kErLevel, -6.9f, 0.0f},
    {"erlevel", kErLevel, -24.0f, 6.0f},
    {"latelevel", kLateLevel, 0.0f, -6.0f},
    {"latelevel", kLateLevel, -24.0f, 6.0f},
    {"latelevel", kLateLevel, 6.0f, -24.0f},
    {"width", kWidth, 100.0f, 0.0f},
    {"width", kWidth, 0.0f, 150.0f},
    {"modrate", kModRate, 0.45f, 3.0f},
    {"modrate", kModRate, 0.05f, 3.0f},
    {"moddepth", kModDepth, 30.0f, 100.0f},
    {"moddepth", kModDepth, 0.0f, 100.0f},
    {"quality", kQuality, 1.0f, 0.0f},
    {"quality", kQuality, 0.0f, 1.0f},
    {"power", kPower, 1.0f, 0.0f},
    {"power", kPower, 0.0f, 1.0f},
};

// The measure's input: 80 Hz at -12 dBFS on both channels, faded in over 20 ms so that its own start
// leaves nothing above 2 kHz.
Stereo measureInput(int32_t length, double rate) {
    Stereo s = sine(length, 80.0, rate, 0.25f);
    const int32_t fade = static_cast<int32_t>(rate * 0.02);
    for (int32_t i = 0; i < fade && i < length; ++i) {
        const float g = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * i / fade));
        s.l[static_cast<size_t>(i)] *= g;
        s.r[static_cast<size_t>(i)] *= g;
    }
    return s;
}

// Renders a jump: the starting values take effect at once through a reset, the jump comes between two
// host blocks at `at` (by default jumpAt), and the render goes on for `after` seconds.
Stereo renderJump(const Jump& j, double rate, bool hd, int32_t block, int32_t at = -1, double after = 0.3) {
    const int32_t kJumpAt = at >= 0 ? at : jumpAt(rate);
    const int32_t length = kJumpAt + static_cast<int32_t>(rate * after);
    const Stereo in = measureInput(length, rate);
    auto fx = makeReverb(rate, block);
    setPlain(*fx, kMix, 100.0f);
    setPlain(*fx, kQuality, hd ? 1.0f : 0.0f);
    if (j.base.index >= 0) setPlain(*fx, j.base.index, j.base.value);
    setPlain(*fx, j.index, j.from);
    fx->resume();
    Stereo out(in.l.size());
    renderInto(*fx, in, out, 0, kJumpAt, block);
    setPlain(*fx, j.index, j.to);
    renderInto(*fx, in, out, kJumpAt, length - kJumpAt, block);
    return out;
}

// A fourth-order Butterworth high-pass as two bilinear-transformed sections, in double precision.
struct HighPass4 {
    struct Section {
        double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
        double step(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    Section sections[2];

    HighPass4(double cutoff, double rate) {
        const double q[2] = {0.54119610014619698, 1.3065629648763766};
        const double k = std::tan(M_PI * cutoff / rate);
        for (int i = 0; i < 2; ++i) {
            const double norm = 1.0 / (1.0 + k / q[i] + k * k);
            Section& s = sections[i];
            s.b0 = norm;
            s.b1 = -2.0 * norm;
            s.b2 = norm;
            s.a1 = 2.0 * (k * k - 1.0) * norm;
            s.a2 = (1.0 - k / q[i] + k * k) * norm;
        }
    }
    double step(double x) { return sections[1].step(sections[0].step(x)); }
};

// The click level of a render with the jump at jumpAt, in dB relative to the output's RMS: that of the
// 250 ms before the jump or of the last 250 ms, whichever is louder (a jump towards a louder setting is
// heard against the louder output).
double clickDb(const Stereo& out, double rate, bool timeline = false) {
    const int32_t kJumpAt = jumpAt(rate);
    const int32_t window = static_cast<int32_t>(rate * 0.05);
    const int32_t span = static_cast<int32_t>(rate * 0.25);
    double peak = 0.0, before = 0.0, after = 0.0;
    for (const auto* ch : {&out.l, &out.r}) {
        HighPass4 hp(2000.0, rate);
        for (int32_t i = 0; i < out.size(); ++i) {
            const double x = (*ch)[static_cast<size_t>(i)];
            const double y = hp.step(x);
            if (i >= kJumpAt && i < kJumpAt + window) peak = std::max(peak, std::fabs(y));
            if (i >= kJumpAt - span && i < kJumpAt) before += x * x;
            if (i >= out.size() - span) after += x * x;
        }
    }
    const double rms = std::sqrt(std::max(before, after) / (2.0 * span));
    if (timeline) {
        const int32_t ms = static_cast<int32_t>(rate * 0.001);
        std::vector<double> high(out.l.size(), 0.0);
        for (const auto* ch : {&out.l, &out.r}) {
            HighPass4 hp(2000.0, rate);
            for (int32_t i = 0; i < out.size(); ++i)
                high[static_cast<size_t>(i)] =
                    std::max(high[static_cast<size_t>(i)], std::fabs(hp.step((*ch)[static_cast<size_t>(i)])));
        }
        for (int32_t t = 0; t < 60; ++t) {
            double p = 0.0;
            for (int32_t i = kJumpAt + t * ms; i < kJumpAt + (t + 1) * ms; ++i) p = std::max(p, high[static_cast<size_t>(i)]);
            std::printf("  %3d ms %7.1f dB\n", t, 20.0 * std::log10(std::max(p, 1e-12) / std::max(rms, 1e-12)));
        }
    }
    return 20.0 * std::log10(std::max(peak, 1e-12) / std::max(rms, 1e-12));
}

// Runs work(i) for i = 0 .. n - 1, each case on its own plug-in instance, on several threads unless
// serial (the ARM targets run these tests under an emulator, where one thread would take many minutes).
template <class Work>
void forEachCase(size_t n, Work work, bool serial = false) {
    if (!serial) {
        testhost::inParallel(n, work);
        return;
    }
    for (size_t i = 0; i < n; ++i) work(i);
}

std::string describe(const Jump& j, double rate, bool hd) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %g -> %g%s at %g kHz %s", j.control, j.from, j.to,
                  j.base.index >= 0 ? " (with a further setting)" : "", rate / 1000.0, hd ? "HD" : "Eco");
    return text;
}

}  // namespace

TEST(Clicks, SteadyRenderMeasuresFarBelowTheLimit) {
    // Without a jump the measure reads the reverb's own content above 2 kHz: it must sit far below the
    // limit, or the limit would not tell a click from the signal.
    for (bool hd : {false, true}) {
        const Jump still = {"decay", kDecay, 2.6f, 2.6f};
        const double db = clickDb(renderJump(still, 48000.0, hd, kBlock), 48000.0);
        EXPECT_LT(db, -85.0) << describe(still, 48000.0, hd);
    }
}

TEST(Clicks, EveryControlJumpStaysBelowMinus60Db) {
    struct Case {
        double rate;
        bool hd;
        const Jump* jump;
        double db = 0.0;
    };
    std::vector<Case> cases;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (bool hd : {false, true})
            for (const Jump& j : kJumps) cases.push_back({rate, hd, &j});
    const char* timeline = std::getenv("VELTRANE_CLICK_TIMELINE");
    forEachCase(
        cases.size(),
        [&](size_t i) {
            Case& c = cases[i];
            const bool show = timeline != nullptr && std::string(timeline) == c.jump->control;
            if (show) std::printf("%s\n", describe(*c.jump, c.rate, c.hd).c_str());
            c.db = clickDb(renderJump(*c.jump, c.rate, c.hd, kBlock), c.rate, show);
        },
        timeline != nullptr);
    std::map<std::string, double> worst;
    for (const Case& c : cases) {
        const std::string name = describe(*c.jump, c.rate, c.hd);
        EXPECT_LE(c.db, kLimitDb) << name << ": " << c.db << " dB";
        auto it = worst.find(c.jump->control);
        if (it == worst.end() || c.db > it->second) worst[c.jump->control] = c.db;
        if (std::getenv("VELTRANE_CLICK_VERBOSE") != nullptr) std::printf("%-60s %7.1f dB\n", name.c_str(), c.db);
    }
    if (const char* path = std::getenv("VELTRANE_CLICK_TABLE")) {
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "# written by tests/reverb/ClickTest.cpp (VELTRANE_CLICK_TABLE)\n");
            std::fprintf(f, "# control, worst click of its jumps at 44.1, 48 and 96 kHz in Eco and HD (dB re output RMS), limit\n");
            for (const Jump& j : kJumps) {
                auto it = worst.find(j.control);
                if (it == worst.end()) continue;
                std::fprintf(f, "%s %.1f %.1f\n", j.control, it->second, kLimitDb);
                worst.erase(it);
            }
            std::fclose(f);
        }
    }
}


TEST(Clicks, JumpsRenderTheSameBitsForEveryHostBlockSizeAndTarget) {
    // The control path reads the parameters once per host block; a jump between blocks must then give
    // the same samples however the host cuts the audio, through every glide, fade and crossfade. The
    // samples are also hashed against one table for x86_64, aarch64 and armhf; regenerate it on purpose
    // only (the failure prints the new values), when what happens during a change is meant to change.
    constexpr int32_t kAt = 3584 * 4;
    const uint64_t expected[2] = {0xe332f6b994c8961full, 0xf346525db7e91906ull};  // Eco, HD
    for (int q = 0; q < 2; ++q) {
        const bool hd = q == 1;
        const size_t n = sizeof kJumps / sizeof kJumps[0];
        std::vector<Stereo> whole(n);
        std::vector<int32_t> differs(n, 0);  // the first block size that gave other samples, or 0
        forEachCase(n, [&](size_t i) {
            whole[i] = renderJump(kJumps[i], 48000.0, hd, 512, kAt, 0.1);
            for (int32_t block : {1, 7, 64}) {
                if (differs[i] == 0 && !sameBits(whole[i], renderJump(kJumps[i], 48000.0, hd, block, kAt, 0.1)))
                    differs[i] = block;
            }
        });
        uint64_t hash = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < n; ++i) {
            hash = hashOf(hash, whole[i]);
            EXPECT_EQ(differs[i], 0) << describe(kJumps[i], 48000.0, hd) << " in blocks of " << differs[i];
        }
        EXPECT_EQ(hash, expected[q]) << (hd ? "HD" : "Eco") << ": 0x" << std::hex << hash;
    }
}
