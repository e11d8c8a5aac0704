// The vectorised kernel against the plain one, through the engine's update cycle: the same sound for
// every algorithm and quality up to rounding, the same network state bit for bit when nothing is
// modulated, and output that does not depend on how the host cuts its blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/AlgorithmTable.h"
#include "engine/ReverbEngine.h"
#include "framework/FlushToZero.h"

using namespace veltrane;

namespace {

std::unique_ptr<ReverbEngine> makeEngine(int32_t algorithm, bool hd, bool reference, double rate = 48000.0,
                                         float modDepth = -1.0f, float inputHighPass = -1.0f) {
    auto e = std::make_unique<ReverbEngine>();
    const EngineConfig config = engineConfigFor(algorithm, hd);
    ReverbSettings s = algorithmTable[algorithm]->defaults;
    s.engineWet = 0.6f;
    if (modDepth >= 0.0f) s.modDepth = modDepth;
    if (inputHighPass >= 0.0f) s.inputHighPass = inputHighPass;
    e->settings = s;
    e->prepareEngine(config, rate);
    e->useReferenceKernel = reference;
    return e;
}

struct Signal {
    std::vector<float> l, r;
};

// Noise for the first `burst` samples, silence after.
Signal burst(int32_t length, int32_t burst, uint32_t seed) {
    Signal s{std::vector<float>(static_cast<size_t>(length)), std::vector<float>(static_cast<size_t>(length))};
    uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    };
    for (int32_t i = 0; i < std::min(burst, length); ++i) {
        s.l[static_cast<size_t>(i)] = next();
        s.r[static_cast<size_t>(i)] = next();
    }
    return s;
}

// Renders `in` in host blocks of the given sizes (cycled), with a settings change at `changeAt`.
Signal render(ReverbEngine& e, const Signal& in, const std::vector<int32_t>& blocks, int32_t changeAt = -1,
              const ReverbSettings* changed = nullptr) {
    zyk::FlushToZero ftz;
    const int32_t total = static_cast<int32_t>(in.l.size());
    Signal out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    size_t b = 0;
    bool applied = changed == nullptr;
    for (int32_t pos = 0; pos < total;) {
        int32_t n = std::min(blocks[b++ % blocks.size()], total - pos);
        if (!applied && pos >= changeAt) {
            e.applySettings(*changed);
            applied = true;
        } else if (!applied && pos + n > changeAt) {
            n = changeAt - pos;
        }
        e.processBlock(&in.l[static_cast<size_t>(pos)], &in.r[static_cast<size_t>(pos)],
                       &out.l[static_cast<size_t>(pos)], &out.r[static_cast<size_t>(pos)], n);
        pos += n;
    }
    return out;
}

template <typename Floats>
bool sameBits(const Floats& a, const Floats& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Lines, allpasses, loop stages, shelves, interpolators and DC blockers hold the same bits in both kernels.
void expectSameNetwork(const ReverbEngine& fast, const ReverbEngine& plain) {
    EXPECT_TRUE(sameBits(fast.lines.buffer, plain.lines.buffer));
    EXPECT_EQ(fast.lines.writePos, plain.lines.writePos);
    EXPECT_TRUE(sameBits(fast.allpassLines.buffer, plain.allpassLines.buffer));
    // Stage B's ring holds stage A's output before A's signs, which B applies with its own gains.
    EXPECT_TRUE(sameBits(fast.loopStage[0].ring.buffer, plain.loopStage[0].ring.buffer));
    const DelayBank16& ringB = fast.loopStage[1].ring;
    bool foldedSame = true;
    for (int c = 0; c < 16; ++c) {
        for (uint32_t p = 0; p < ringB.length; ++p) {
            const float withSigns = ringB.channel(c)[p] * fast.loopStage[0].sign[c];
            foldedSame = foldedSame && withSigns == plain.loopStage[1].ring.channel(c)[p];
        }
    }
    EXPECT_TRUE(foldedSame);
    for (int st = 0; st < kDiffuserStages; ++st) {
        EXPECT_TRUE(sameBits(fast.inputDiffuser.stages[st].buffer, plain.inputDiffuser.stages[st].buffer));
    }
    // The shelves' coefficients and states, and the loop stages' gains.
    for (const auto& [a, b] : {std::pair{&fast.absorption.lowShelf, &plain.absorption.lowShelf},
                               std::pair{&fast.absorption.highShelf, &plain.absorption.highShelf}}) {
        EXPECT_EQ(0, std::memcmp(a, b, sizeof *a));
    }
    for (int st = 0; st < 2; ++st) {
        EXPECT_EQ(0, std::memcmp(fast.loopStage[st].decayGain, plain.loopStage[st].decayGain,
                                 sizeof fast.loopStage[st].decayGain));
    }
    EXPECT_EQ(fast.allpassGain, plain.allpassGain);
    EXPECT_EQ(0, std::memcmp(fast.interpState, plain.interpState, sizeof fast.interpState));
    EXPECT_EQ(0, std::memcmp(fast.dcBlockers, plain.dcBlockers, sizeof fast.dcBlockers));
    EXPECT_EQ(fast.silentRun, plain.silentRun);
}

}  // namespace

TEST(FastKernel, MatchesThePlainKernelUpToRoundingForEveryAlgorithmAndQuality) {
    // Noise, then a tail through a size change (line crossfade), a build-up change (diffuser glide) and
    // a decay change, with modulation running. The rounding differences of the modulated reads circulate
    // in the loop and grow slowly through the tail (to about 5e-4 of the signal after two seconds in
    // the smallest room); in every window of 4096 samples they stay below 1e-3 of the signal.
    const int32_t rate = 48000;
    const int32_t total = rate * 2;
    const Signal in = burst(total, rate / 4, 99u);
    for (int32_t algorithm = 0; algorithm < kAlgorithmCount; ++algorithm) {
        for (bool hd : {false, true}) {
            SCOPED_TRACE(testing::Message() << algorithmTable[algorithm]->name << (hd ? " HD" : " Eco"));
            auto fast = makeEngine(algorithm, hd, false);
            auto plain = makeEngine(algorithm, hd, true);
            ReverbSettings changed = fast->settings;
            changed.size *= 1.1f;
            changed.buildUp = 0.8f;
            changed.decay *= 0.7f;
            const std::vector<int32_t> blocks = {256, 77, 32, 1, 300};
            const Signal a = render(*fast, in, blocks, rate / 2, &changed);
            const Signal b = render(*plain, in, blocks, rate / 2, &changed);

            const int32_t window = 4096;
            for (int32_t start = 0; start + window <= total; start += window) {
                double energy = 0.0, error = 0.0;
                for (int32_t i = start; i < start + window; ++i) {
                    const size_t n = static_cast<size_t>(i);
                    ASSERT_TRUE(std::isfinite(a.l[n]) && std::isfinite(a.r[n])) << "sample " << i;
                    energy += double(b.l[n]) * b.l[n] + double(b.r[n]) * b.r[n];
                    const double dl = double(a.l[n]) - b.l[n], dr = double(a.r[n]) - b.r[n];
                    error += dl * dl + dr * dr;
                }
                ASSERT_GT(energy, 0.0) << "window at " << start;
                EXPECT_LT(std::sqrt(error / energy), 1e-3) << "window at " << start;
            }
        }
    }
}

TEST(FastKernel, WithoutModulationTheNetworkStateIsBitIdentical) {
    // With depth 0 every modulated read sits at an integer delay, where the cached reciprocal is exact:
    // lines, allpasses, loop stages and shelves then hold the same bits in both kernels. Only the
    // output, through its four-lane sums and fused mix, differs, by a rounding of the last bit. Input HP
    // at its lowest setting runs the DC blocker in place of the high-pass, with the same bits too.
    const Signal in = burst(24000, 4000, 7u);
    for (int32_t algorithm : {0, 3}) {
        for (bool hd : {false, true}) {
            for (bool blocksDc : {false, true}) {
                SCOPED_TRACE(testing::Message() << algorithmTable[algorithm]->name << (hd ? " HD" : " Eco")
                                                << (blocksDc ? ", DC blocker" : ""));
                const float highPass = blocksDc ? 5.0f : -1.0f;
                auto fast = makeEngine(algorithm, hd, false, 48000.0, 0.0f, highPass);
                auto plain = makeEngine(algorithm, hd, true, 48000.0, 0.0f, highPass);
                EXPECT_EQ(fast->inputBlocksDc, blocksDc ? 1 : 0);
                const Signal a = render(*fast, in, {128, 5});
                const Signal b = render(*plain, in, {128, 5});
                double energy = 0.0, error = 0.0;
                for (size_t n = 0; n < a.l.size(); ++n) {
                    energy += double(b.l[n]) * b.l[n] + double(b.r[n]) * b.r[n];
                    error += (double(a.l[n]) - b.l[n]) * (double(a.l[n]) - b.l[n]) +
                             (double(a.r[n]) - b.r[n]) * (double(a.r[n]) - b.r[n]);
                }
                EXPECT_LT(std::sqrt(error / energy), 1e-6);
                expectSameNetwork(*fast, *plain);
            }
        }
    }
}

TEST(FastKernel, WithoutModulationTheNetworkStaysBitIdenticalThroughEveryGlide) {
    // A control moved in the middle of a burst, with the glide it starts still running when the render
    // ends for the slow ones and long over for the others: the loop's coefficients move sample by
    // sample in both kernels, to the same bits.
    struct Transition {
        const char* name;
        void (*change)(ReverbSettings&);
    };
    const Transition transitions[] = {
        {"decay", [](ReverbSettings& s) { s.decay *= 0.45f; }},
        {"low decay", [](ReverbSettings& s) { s.lowMultiplier = 2.5f; }},
        {"high decay", [](ReverbSettings& s) { s.highMultiplier = 0.15f; }},
        {"crossovers", [](ReverbSettings& s) { s.lowCrossover = 600.0f, s.highCrossover = 2000.0f; }},
        {"diffusion", [](ReverbSettings& s) { s.diffusion = 0.2f; }},
        {"input filters", [](ReverbSettings& s) { s.inputHighPass = 300.0f, s.inputLowPass = 3000.0f; }},
        {"size", [](ReverbSettings& s) { s.size *= 1.2f; }},
        {"size and decay", [](ReverbSettings& s) { s.size *= 0.8f, s.decay *= 2.0f; }},
        {"build-up", [](ReverbSettings& s) { s.buildUp = 0.9f; }},
    };
    const Signal in = burst(20000, 9000, 11u);
    for (int32_t algorithm : {0, 4}) {
        for (bool hd : {false, true}) {
            for (const Transition& t : transitions) {
                SCOPED_TRACE(testing::Message() << algorithmTable[algorithm]->name << (hd ? " HD" : " Eco") << ", "
                                                << t.name);
                auto fast = makeEngine(algorithm, hd, false, 48000.0, 0.0f);
                auto plain = makeEngine(algorithm, hd, true, 48000.0, 0.0f);
                ReverbSettings changed = fast->settings;
                t.change(changed);
                render(*fast, in, {128, 5, 77, 256}, 6000, &changed);
                render(*plain, in, {128, 5, 77, 256}, 6000, &changed);
                expectSameNetwork(*fast, *plain);
            }
        }
    }
}

TEST(FastKernel, OutputDoesNotDependOnHostBlocksOrBufferAliasing) {
    // The reciprocal cache lives for one 32-sample cycle, wherever the host's blocks begin: blocks of
    // 1, of 13 and of 256 samples, and in-place buffers, all give the same bits.
    const Signal in = burst(12000, 3000, 3u);
    auto reference = makeEngine(0, true, false);
    const Signal by256 = render(*reference, in, {256});
    for (const std::vector<int32_t>& blocks : {std::vector<int32_t>{1}, std::vector<int32_t>{13, 40}}) {
        auto e = makeEngine(0, true, false);
        const Signal out = render(*e, in, blocks);
        EXPECT_TRUE(sameBits(out.l, by256.l));
        EXPECT_TRUE(sameBits(out.r, by256.r));
    }
    auto e = makeEngine(0, true, false);
    Signal buffers = in;
    zyk::FlushToZero ftz;
    for (size_t pos = 0; pos < buffers.l.size(); pos += 100) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(100, buffers.l.size() - pos));
        e->processBlock(&buffers.l[pos], &buffers.r[pos], &buffers.l[pos], &buffers.r[pos], n);
    }
    EXPECT_TRUE(sameBits(buffers.l, by256.l));
    EXPECT_TRUE(sameBits(buffers.r, by256.r));
}

TEST(FastKernel, ReadCacheIsRenewedAtEveryCycleStart) {
    // The first call of a cycle divides for every modulated line (their taps are recorded); unmodulated
    // lines never enter the cache. A cycle split over two calls keeps what its first call recorded.
    auto e = makeEngine(0, true, false);
    const Signal in = burst(64, 64, 5u);
    std::vector<float> out(64);
    zyk::FlushToZero ftz;
    e->processBlock(in.l.data(), in.r.data(), out.data(), out.data(), 32);
    for (int32_t& tap : e->readTapCache) tap = 12345;  // stale entries from another cycle
    e->processBlock(in.l.data(), in.r.data(), out.data(), out.data(), 10);
    for (int c = 0; c < 16; ++c) {
        if (e->modulation.lineModulated[c] == 1) {
            const float d = e->modulation.modOffset[c] + static_cast<float>(e->lineDelay[c]);
            EXPECT_EQ(e->readTapCache[c], static_cast<int32_t>(d - 0.5f)) << "line " << c;
        } else {
            EXPECT_EQ(e->readTapCache[c], -1) << "line " << c;
        }
    }
    int32_t before[16];
    std::memcpy(before, e->readTapCache, sizeof before);
    e->readTapCache[1] = 777;  // an unmodulated line: untouched within the cycle
    e->processBlock(in.l.data(), in.r.data(), out.data(), out.data(), 5);
    EXPECT_EQ(e->readTapCache[1], 777);
    EXPECT_EQ(e->readTapCache[0], before[0]);
}

TEST(FastKernel, LowRatesFallBackToTheSampleWiseDiffuser) {
    // At low rates the diffuser's delays may exceed its ring length minus a block: the fast kernel then
    // takes the sample-wise path and still agrees with the plain kernel.
    const Signal in = burst(8000, 2000, 11u);
    for (double rate : {8000.0, 11025.0}) {
        auto fast = makeEngine(4, true, false, rate);
        auto plain = makeEngine(4, true, true, rate);
        const Signal a = render(*fast, in, {256});
        const Signal b = render(*plain, in, {256});
        double energy = 0.0, error = 0.0;
        for (size_t n = 0; n < a.l.size(); ++n) {
            energy += double(b.l[n]) * b.l[n];
            error += (double(a.l[n]) - b.l[n]) * (double(a.l[n]) - b.l[n]);
        }
        EXPECT_GT(energy, 0.0);
        EXPECT_LT(std::sqrt(error / energy), 1e-4) << rate;
    }
}

TEST(FastKernel, EarlyTapsReachingIntoTheSpanACallOverwritesReadWhatItHeld) {
    // A tap may be as long as the early ring minus 8: it then reads samples that a 32-sample call
    // overwrites, and must see the values they held before the call, as the plain kernel does. A
    // pre-echo from the call's own input would differ by the size of the signal, not by rounding.
    const Signal in = burst(9000, 9000, 21u);
    auto fast = makeEngine(0, false, false, 48000.0, 0.0f);
    auto plain = makeEngine(0, false, true, 48000.0, 0.0f);
    for (ReverbEngine* e : {fast.get(), plain.get()}) {
        EarlyTapSet& set = e->early.tapSets[e->early.activeSet];
        set.delay[1][0][0] = static_cast<int32_t>(e->early.ring.length) - 8;
        set.delay[0][1][15] = static_cast<int32_t>(e->early.ring.length) - 20;
        set.gain[0][1][15] = 0.5f;
    }
    const Signal a = render(*fast, in, {256, 32, 7});
    const Signal b = render(*plain, in, {256, 32, 7});
    double energy = 0.0, error = 0.0;
    for (size_t n = 0; n < a.l.size(); ++n) {
        energy += double(b.l[n]) * b.l[n] + double(b.r[n]) * b.r[n];
        const double dl = double(a.l[n]) - b.l[n], dr = double(a.r[n]) - b.r[n];
        error += dl * dl + dr * dr;
    }
    ASSERT_GT(energy, 0.0);
    EXPECT_LT(std::sqrt(error / energy), 1e-6);
}
