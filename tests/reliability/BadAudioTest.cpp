// Hostile input: NaN, infinities, absurdly large and subnormal values and a full-scale square wave. None
// of it crashes the plug-in or reaches the reverb's state: the reverb takes a sample that is not finite
// as silence and limits a finite one to +60 dBFS; a network state that is not finite for any other
// reason starts again at the next control cycle; and denormals never make a block expensive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QuietHost.h"
#include "engine/AlgorithmTable.h"
#include "support/Parallel.h"
#include "support/TestHost.h"
#if defined(VELTRANE_LV2_BUNDLE)
#include "tools/lv2host/HostedLv2.h"
#endif

namespace reliability {
namespace {

using namespace veltrane;

constexpr int32_t kFrames = 256;
constexpr double kRate = 48000.0;
constexpr int32_t kSecond = static_cast<int32_t>(kRate) / kFrames;

// Feeds noise for `blocks` blocks; false as soon as an output sample is not finite.
bool cleanNoise(Reverb& reverb, Noise& noise, int32_t blocks, float* peak = nullptr) {
    Block block(kFrames);
    for (int32_t b = 0; b < blocks; ++b) {
        noise.fill(block, 0.5f);
        block.run(reverb);
        if (!allFinite(block.left(), kFrames) || !allFinite(block.right(), kFrames)) return false;
        if (peak) *peak = std::max({*peak, peakOf(block.left(), kFrames), peakOf(block.right(), kFrames)});
    }
    return true;
}

// Feeds silence until the plug-in sleeps; the number of blocks it took, or -1.
int32_t blocksUntilSleep(Reverb& reverb, int32_t limit) {
    Block block(kFrames);
    block.fill(0.0f);
    for (int32_t b = 0; b < limit; ++b) {
        block.run(reverb);
        if (reverb.plugin().sleeping) return b + 1;
    }
    return -1;
}

TEST(BadAudio, PoisonedInputRecoversAfterResetOrProgramChange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float value;
        bool everySample;  // else a single poisoned sample in noise
        bool byProgram;    // recover by a program change, else by switching off and on
    } const cases[] = {
        {"one NaN", nan, false, false},
        {"NaN blocks", nan, true, true},
        {"one +inf", inf, false, true},
        {"-inf blocks", -inf, true, false},
        {"largest float", std::numeric_limits<float>::max(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reverb reverb(kRate, kFrames);
        Noise noise(3);
        Block block(kFrames);
        for (int32_t b = 0; b < kSecond / 2; ++b) {
            noise.fill(block, 0.5f);
            if (c.everySample)
                block.fill(c.value);
            else if (b == 3)
                block.l[17] = c.value;
            block.run(reverb, b % 2 == 0);
        }
        // Meters stay readable whatever the audio did.
        for (int32_t m = kMeterInL; m <= kMeterOutR; ++m) {
            const float cell = reverb.plugin().value(m);
            EXPECT_TRUE(cell >= 0.0f && cell <= 1.0f) << m;
        }

        if (c.byProgram)
            reverb.setProgram(4);
        else
            reverb.restart();
        EXPECT_TRUE(cleanNoise(reverb, noise, kSecond));
        reverb.setPlain(kDecay, 0.3f);
        EXPECT_GT(blocksUntilSleep(reverb, 30 * kSecond), 0) << "never sleeps again";
    }
}

TEST(BadAudio, FullScaleSquareWaveStaysFiniteAndBounded) {
    // The longest, densest setting: Cathedral at the longest decay and the largest size.
    Reverb reverb(kRate, kFrames);
    reverb.setProgram(5);
    reverb.setPlain(kDecay, 20.0f);
    reverb.setPlain(kSize, 150.0f);
    reverb.setPlain(kOutput, 12.0f);
    Block block(kFrames);
    float peak = 0.0f;
    bool finite = true;
    int64_t n = 0;
    for (int32_t b = 0; b < 8 * kSecond; ++b) {
        for (int32_t i = 0; i < kFrames; ++i, ++n) {
            const float v = (n / 120) % 2 == 0 ? 1.0f : -1.0f;  // 200 Hz
            block.l[static_cast<size_t>(i)] = v;
            block.r[static_cast<size_t>(i)] = -v;
        }
        block.run(reverb);
        finite = finite && allFinite(block.left(), kFrames) && allFinite(block.right(), kFrames);
        peak = std::max({peak, peakOf(block.left(), kFrames), peakOf(block.right(), kFrames)});
    }
    std::printf("[ figures  ] full-scale square, +12 dB output: output peak %.2f\n", static_cast<double>(peak));
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 1000.0f);
}

// One instance driven the way a host of one format drives it.
class FormatHost {
public:
    virtual ~FormatHost() = default;
    virtual bool ready() const = 0;
    virtual void setPower(bool on) = 0;
    virtual void setOutputDb(float db) = 0;
    virtual void run(float* const in[2], float* const out[2], int32_t frames) = 0;
    // Whether the reverb sleeps, where the host can tell: 1 or 0, else -1.
    virtual int asleep() const { return -1; }
};

class VstFormat : public FormatHost {
public:
    VstFormat() : plugin_(testhost::hostPlugin<Veltrane>()) {
        if (plugin_) plugin_->setup(kRate, kFrames);
    }
    bool ready() const override { return plugin_ != nullptr; }
    void setPower(bool on) override { plugin_->setParameter(kPower, on ? 1.0f : 0.0f); }
    void setOutputDb(float db) override {
        plugin_->setParameter(kOutput, testhost::instance<Veltrane>(*plugin_).params[kOutput].normalize(db));
    }
    void run(float* const in[2], float* const out[2], int32_t frames) override {
        plugin_->process(const_cast<float**>(in), const_cast<float**>(out), frames);
    }
    int asleep() const override { return testhost::instance<Veltrane>(*plugin_).sleeping ? 1 : 0; }

private:
    std::unique_ptr<vsthost::HostedPlugin> plugin_;
};

#if defined(VELTRANE_LV2_BUNDLE)
class Lv2Format : public FormatHost {
public:
    Lv2Format() {
        std::string error;
        plugin_ = lv2host::HostedLv2::open(VELTRANE_LV2_BUNDLE, kRate, error);
        if (plugin_)
            plugin_->activate();
        else
            ADD_FAILURE() << error;
    }
    bool ready() const override { return plugin_ != nullptr; }
    void setPower(bool on) override { plugin_->setControl("power", on ? 1.0f : 0.0f); }
    void setOutputDb(float db) override { plugin_->setControl("output", db); }
    void run(float* const in[2], float* const out[2], int32_t frames) override {
        plugin_->run(in, out, static_cast<uint32_t>(frames));
    }

private:
    std::unique_ptr<lv2host::HostedLv2> plugin_;
};
#endif

std::unique_ptr<FormatHost> openFormat(bool lv2) {
#if defined(VELTRANE_LV2_BUNDLE)
    if (lv2) return std::make_unique<Lv2Format>();
#endif
    if (lv2) return nullptr;
    return std::make_unique<VstFormat>();
}

// Where ten bad samples fall in their block of 256.
enum class Spot { Inside, Start, End };
enum class Power { On, Off, Toggled };

struct BurstCase {
    float value;  // the bad samples' value
    Spot spot;
    Power power;
    bool asleep;  // the burst reaches a sleeping reverb, else one playing noise
};

constexpr int32_t kBurstLength = 10;
constexpr int32_t kLeadAwake = 20;    // blocks of noise before the burst
constexpr int32_t kLeadAsleep = 150;  // blocks of silence before it: a fresh instance sleeps after 132
constexpr int32_t kAfterNoise = 10;   // blocks of good signal after it
constexpr int32_t kTail = 60;         // blocks of silence at the end: the good signal's reverb
constexpr int32_t kTailHeard = 40;    // the last blocks of it, which must still sound

int32_t burstStart(Spot spot) { return spot == Spot::Inside ? 100 : spot == Spot::Start ? 0 : kFrames - kBurstLength; }

// What the reverb takes a bad sample for: silence when it is not finite, else the input bound of +60 dBFS.
float takenAs(float value) {
    if (!std::isfinite(value)) return 0.0f;
    return std::max(-1000.0f, std::min(value, 1000.0f));
}

// The whole render of a case with `burst` as the bad samples' value, output +12 dB; `asleepBefore`
// receives whether the host saw the reverb sleep just before the burst.
std::vector<float> renderBurst(FormatHost& host, const BurstCase& c, float burst, int* asleepBefore = nullptr) {
    const int32_t lead = c.asleep ? kLeadAsleep : kLeadAwake;
    const int32_t total = lead + 1 + kAfterNoise + kTail;
    // Switched off long enough before the burst, a sleeping reverb falls asleep again while off.
    const int32_t offAt = c.power == Power::Off ? lead - (c.asleep ? 140 : 10) : lead;
    const int32_t onAt = c.power == Power::Off ? lead + 10 : lead + 1;
    host.setOutputDb(12.0f);
    Noise noise(17);
    std::vector<float> l(kFrames), r(kFrames), outL(kFrames), outR(kFrames), all;
    all.reserve(static_cast<size_t>(total) * kFrames * 2);
    for (int32_t b = 0; b < total; ++b) {
        if (c.power != Power::On && b == offAt) host.setPower(false);
        if (c.power != Power::On && b == onAt) host.setPower(true);
        const bool sounding = (b < lead && !c.asleep) || (b > lead && b <= lead + kAfterNoise);
        for (int32_t i = 0; i < kFrames; ++i) {
            l[static_cast<size_t>(i)] = sounding || (b == lead && !c.asleep) ? noise.next(0.5f) : 0.0f;
            r[static_cast<size_t>(i)] = sounding || (b == lead && !c.asleep) ? noise.next(0.5f) : 0.0f;
        }
        if (b == lead) {
            if (asleepBefore) *asleepBefore = host.asleep();
            for (int32_t i = burstStart(c.spot); i < burstStart(c.spot) + kBurstLength; ++i) {
                l[static_cast<size_t>(i)] = burst;
                r[static_cast<size_t>(i)] = i % 2 == 0 ? -burst : burst;
            }
        }
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {outL.data(), outR.data()};
        host.run(in, out, kFrames);
        for (int32_t i = 0; i < kFrames; ++i) {
            all.push_back(outL[static_cast<size_t>(i)]);
            all.push_back(outR[static_cast<size_t>(i)]);
        }
    }
    return all;
}

TEST(BadAudio, BadSamplesAreTakenAsSilenceOrTheInputBoundInEveryFormatAndState) {
    // Each burst of bad samples, at every power and sleep state, in both formats, gives from the next
    // block on exactly the samples of the same render with the burst replaced by what the reverb takes
    // it for: silence for a value that is not finite, the bound for a finite one beyond it. So the
    // output is finite and the reverb of the good signal that follows lives on as it would have.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad {
        const char* name;
        float value;
        Spot spot;
    } const bads[] = {
        {"NaN inside a block", nan, Spot::Inside}, {"NaN at a block's start", nan, Spot::Start},
        {"NaN at a block's end", nan, Spot::End},  {"+inf", inf, Spot::Inside},
        {"-inf", -inf, Spot::Inside},              {"3e38", 3e38f, Spot::Inside},
        {"-3e38", -3e38f, Spot::Inside},           {"1e30", 1e30f, Spot::Inside},
    };
    const char* powerNames[] = {"power on", "power off around it", "power toggled across it"};
    struct Case {
        const Bad* bad;
        BurstCase burst;
        size_t reference;
    };
    // One reference per replacement, spot and state: several bad values share one.
    struct Reference {
        BurstCase burst;
        float replacement;
        std::vector<float> samples;
    };
    std::vector<Case> cases;
    std::vector<Reference> references;
    for (const Bad& bad : bads) {
        for (Power power : {Power::On, Power::Off, Power::Toggled}) {
            for (bool asleep : {false, true}) {
                const BurstCase c{bad.value, bad.spot, power, asleep};
                const float replacement = takenAs(bad.value);
                size_t r = 0;
                while (r < references.size() &&
                       !(references[r].replacement == replacement && references[r].burst.spot == bad.spot &&
                         references[r].burst.power == power && references[r].burst.asleep == asleep))
                    ++r;
                if (r == references.size()) references.push_back({c, replacement, {}});
                cases.push_back({&bad, c, r});
            }
        }
    }
    testhost::inParallel(references.size(), [&](size_t r) {
        VstFormat host;
        if (host.ready()) references[r].samples = renderBurst(host, references[r].burst, references[r].replacement);
    });
    testhost::inParallel(2 * cases.size(), [&](size_t i) {
        const Case& c = cases[i / 2];
        const bool lv2 = i % 2 == 1;
        SCOPED_TRACE(testing::Message() << c.bad->name << ", " << powerNames[static_cast<int>(c.burst.power)] << ", "
                                        << (c.burst.asleep ? "asleep" : "awake") << ", " << (lv2 ? "LV2" : "VST"));
        auto host = openFormat(lv2);
        if (!host) return;  // a build without the LV2 library
        ASSERT_TRUE(host->ready());
        const std::vector<float>& reference = references[c.reference].samples;
        int sleptBefore = -1;
        const std::vector<float> out = renderBurst(*host, c.burst, c.bad->value, &sleptBefore);
        if (sleptBefore >= 0) {
            EXPECT_EQ(sleptBefore, c.burst.asleep ? 1 : 0);
        }
        ASSERT_EQ(out.size(), reference.size());
        const size_t from = static_cast<size_t>((c.burst.asleep ? kLeadAsleep : kLeadAwake) + 1) * kFrames * 2;
        EXPECT_TRUE(allFinite(out.data() + from, static_cast<int32_t>(out.size() - from)));
        size_t firstDifference = out.size();
        for (size_t k = from; k < out.size() && firstDifference == out.size(); ++k)
            if (std::memcmp(&out[k], &reference[k], sizeof(float)) != 0) firstDifference = k;
        EXPECT_EQ(firstDifference, out.size())
            << "differs from frame " << (firstDifference - from) / 2 << " after the burst's block";
        const size_t tailFrom = out.size() - static_cast<size_t>(kTailHeard) * kFrames * 2;
        double tailEnergy = 0.0;
        for (size_t k = tailFrom; k < out.size(); ++k) tailEnergy += double(out[k]) * out[k];
        EXPECT_GT(tailEnergy / static_cast<double>(out.size() - tailFrom), 1e-6) << "no tail";
    });
}

TEST(BadAudio, NetworkStateThatIsNoLongerFiniteStartsAgainAtTheNextControlCycle) {
    // Whatever makes the feedback network's state not finite, the engine starts again empty at the next
    // 32-sample control cycle and goes on, whether it plays, runs bypassed or sleeps.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    enum class Where { Lines, Absorption };
    enum class State { Playing, Off, Asleep };
    struct Case {
        const char* name;
        Where where;
        State state;
    } const cases[] = {
        {"every line sample, playing", Where::Lines, State::Playing},
        {"one absorption state, playing", Where::Absorption, State::Playing},
        {"every line sample, switched off", Where::Lines, State::Off},
        {"one absorption state, asleep", Where::Absorption, State::Asleep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reverb reverb(kRate, kFrames);
        Noise noise(5);
        Block block(kFrames);
        if (c.state == State::Off) reverb.setPlain(kPower, 0.0f);
        for (int32_t b = 0; b < 20; ++b) {
            noise.fill(block, 0.5f);
            block.run(reverb);
        }
        if (c.state == State::Asleep) {
            reverb.setPlain(kDecay, 0.3f);
            ASSERT_GT(blocksUntilSleep(reverb, 30 * kSecond), 0);
        }
        ReverbEngine& engine = reverb.plugin().engine;
        ASSERT_EQ(engine.controlPhase, 0);  // the next block starts a control cycle
        if (c.where == Where::Lines)
            std::fill(engine.lines.buffer.begin(), engine.lines.buffer.end(), nan);
        else
            engine.absorption.lowShelf.z1[5] = nan;

        // The first cycle may still sound what the state held; the next one starts afresh.
        block.fill(0.0f);
        block.run(reverb);
        if (c.state == State::Playing) {
            EXPECT_TRUE(allFinite(block.left() + kControlInterval, kFrames - kControlInterval));
            EXPECT_TRUE(allFinite(block.right() + kControlInterval, kFrames - kControlInterval));
        }
        if (c.state == State::Off) reverb.setPlain(kPower, 1.0f);
        float peak = 0.0f;
        EXPECT_TRUE(cleanNoise(reverb, noise, kSecond / 4, &peak));
        EXPECT_GT(peak, 0.1f);
        // The reverb of the noise sounds on after it, and stays finite.
        Block tail(kFrames);
        tail.fill(0.0f);
        double energy = 0.0;
        bool finite = true;
        for (int32_t b = 0; b < 10; ++b) {
            tail.run(reverb);
            finite = finite && allFinite(tail.left(), kFrames) && allFinite(tail.right(), kFrames);
            for (int32_t i = 0; i < kFrames; ++i) energy += tail.left()[i] * tail.left()[i];
        }
        EXPECT_TRUE(finite);
        EXPECT_GT(energy / (10.0 * kFrames), 1e-5);
    }
}

TEST(BadAudio, NoFiniteInputDrivesTheNetworkOutOfRangeAtAnySetting) {
    // The reverb takes at most +60 dBFS. At the loudest, longest and largest settings of every algorithm
    // and quality, the largest finite input (a 50 Hz square of 3.4e38, then noise of 1e30) leaves every
    // output sample and every value in the feedback lines finite and far below overflow.
    float loudest = 0.0f, loudestLine = 0.0f;
    for (int32_t algorithm = 0; algorithm < kAlgorithmCount; ++algorithm) {
        for (bool hd : {false, true}) {
            SCOPED_TRACE(testing::Message() << algorithmTable[algorithm]->name << (hd ? " HD" : " Eco"));
            Reverb reverb(kRate, kFrames);
            reverb.setPlain(kAlgorithm, static_cast<float>(algorithm));
            reverb.setPlain(kQuality, hd ? 1.0f : 0.0f);
            for (const auto& [index, value] : {std::pair{kDecay, 20.0f}, {kSize, 150.0f}, {kLowMult, 3.0f},
                                               {kHighMult, 1.5f}, {kDamping, 0.0f}, {kOutput, 12.0f},
                                               {kMix, 100.0f}, {kLateLevel, 6.0f}, {kErLevel, 6.0f},
                                               {kInputHp, 10.0f}, {kInputLp, 20000.0f}})
                reverb.setPlain(index, value);
            reverb.restart();
            Noise noise(11);
            Block block(kFrames);
            float peak = 0.0f;
            bool finite = true;
            int64_t n = 0;
            for (int32_t b = 0; b < 3 * kSecond; ++b) {
                if (b < 2 * kSecond) {
                    for (int32_t i = 0; i < kFrames; ++i, ++n) {
                        const float v = (n / 480) % 2 == 0 ? 3.4e38f : -3.4e38f;
                        block.l[static_cast<size_t>(i)] = v;
                        block.r[static_cast<size_t>(i)] = v;
                    }
                } else if (b < 5 * kSecond / 2) {
                    noise.fill(block, 1e30f);
                } else {
                    block.fill(0.0f);
                }
                block.run(reverb);
                finite = finite && allFinite(block.left(), kFrames) && allFinite(block.right(), kFrames);
                peak = std::max({peak, peakOf(block.left(), kFrames), peakOf(block.right(), kFrames)});
            }
            const auto& ring = reverb.plugin().engine.lines.buffer;
            const float line = peakOf(ring.data(), static_cast<int32_t>(ring.size()));
            EXPECT_TRUE(finite);
            EXPECT_LT(peak, 1e8f);
            EXPECT_LT(line, 1e8f);
            loudest = std::max(loudest, peak);
            loudestLine = std::max(loudestLine, line);
        }
    }
    std::printf("[ figures  ] largest finite input at the extreme settings: output peak %.3g, line peak %.3g\n",
                static_cast<double>(loudest), static_cast<double>(loudestLine));
}

// Best of several timings of `blocks` blocks, in seconds; counts the subnormal output samples on the way.
template <class Fill>
double timeBlocks(Reverb& reverb, int32_t blocks, Fill fill, int64_t& subnormals) {
    Block block(kFrames);
    double best = 1e9;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t b = 0; b < blocks; ++b) {
            fill(block);
            block.run(reverb);
            for (int32_t i = 0; i < kFrames; ++i)
                for (const float* out : {block.left(), block.right()})
                    if (std::fpclassify(out[i]) == FP_SUBNORMAL) ++subnormals;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Subnormal arithmetic is what makes such audio slow: with the block in flush-to-zero mode none is done,
// so none reaches the output. The timings are figures only (a busy machine would make them a coin toss).
TEST(BadAudio, DenormalInputAndDecayingTailComputeNoSubnormals) {
    // Each case on a fresh instance, so that no louder tail covers the tiny levels.
    auto run = [](auto fill, int64_t& subnormals) {
        Reverb reverb(kRate, kFrames);
        reverb.setProgram(5);  // long tail
        return timeBlocks(reverb, kSecond / 2, fill, subnormals);
    };
    Noise noise(9);
    int64_t normalSub = 0, denormalSub = 0, tailSub = 0;
    const double normal = run([&](Block& b) { noise.fill(b, 0.5f); }, normalSub);
    const double denormal = run([&](Block& b) { noise.fill(b, 1e-38f); }, denormalSub);  // mostly subnormal
    // A reverb whose level sits just above the subnormal range, so that its tail falls into it.
    const double tail = run(
        [&](Block& b) {
            noise.fill(b, 0.0f);
            b.l[0] = 1e-35f;
        },
        tailSub);
    std::printf("[ figures  ] block cost relative to noise: subnormal input %.2f, decaying tail %.2f\n",
                denormal / normal, tail / normal);
    EXPECT_EQ(normalSub, 0);
    EXPECT_EQ(denormalSub, 0);
    EXPECT_EQ(tailSub, 0);
}

}  // namespace
}  // namespace reliability
