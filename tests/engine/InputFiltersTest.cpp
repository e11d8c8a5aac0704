// The input high-pass and low-pass taken from the smoothed settings, and the DC blocker that is the
// high-pass at 10 Hz and below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ReverbEngine.h"
#include "framework/FlushToZero.h"
#include "support/Parallel.h"

namespace veltrane {
namespace {

// Checks the engine's input high-pass and low-pass from outside, by reading the Biquads that an
// engine prepared with given settings ends up with. withFilters builds the engine, isPassThrough
// recognises a bypassed filter, and this function evaluates the transfer function b(z)/a(z) on the
// unit circle, with a0 taken as 1. The first test covers corners too extreme to filter, the second
// the response of real designs.
double magnitude(const Biquad& b, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2) /
                    (1.0 + double(b.a1) * z1 + double(b.a2) * z2));
}

// Compares exactly, since a bypass is the literal 1, 0, 0, 0, 0 and not merely a nearly flat
// design.
bool isPassThrough(const Biquad& b) {
    return b.b0 == 1.0f && b.b1 == 0.0f && b.b2 == 0.0f && b.a1 == 0.0f && b.a2 == 0.0f;
}

// The corners go into settings before prepareEngine, which has to pick them up from there; no
// later call designs the filters.
std::unique_ptr<ReverbEngine> withFilters(double rate, float highPass, float lowPass) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->settings.inputHighPass = highPass;
    engine->settings.inputLowPass = lowPass;
    engine->prepareEngine({algorithmTable[0], kEcoMask, 0}, rate);
    return engine;
}

TEST(InputFilters, ExtremeCornersPassTheSignalUntouchedOrBlockOnlyDc) {
    // At 10 Hz and below the high-pass biquads pass everything and the DC blocker runs in their place.
    struct Case {
        double rate;
        float highPass, lowPass;
        bool blocksDc, lowPassThrough;
    };
    for (const Case& c : {Case{48000.0, 5.0f, 30000.0f, true, true}, Case{48000.0, 9.5f, 21700.0f, true, true},
                          Case{48000.0, 11.0f, 21500.0f, false, false}, Case{44100.0, 40.0f, 20000.0f, false, true},
                          Case{96000.0, 40.0f, 30000.0f, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.highPass << " / " << c.lowPass);
        const auto e = withFilters(c.rate, c.highPass, c.lowPass);
        EXPECT_EQ(e->inputBlocksDc != 0, c.blocksDc);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(isPassThrough(e->highPassFilters[ch]), c.blocksDc);
            EXPECT_EQ(isPassThrough(e->lowPassFilters[ch]), c.lowPassThrough);
        }
    }
}

// The DC blocker's response: b0 (1 - z^-1)^2 / (1 + a1 z^-1 + a2 z^-2) with a1 = m - 1 - a2.
double magnitude(const DcBlocker& d, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const double a2 = d.a2, a1 = static_cast<double>(d.m) - 1.0 - a2;
    return std::abs(double(d.b0) * (1.0 - z1) * (1.0 - z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
}

double db(double gain) { return 20.0 * std::log10(gain); }

TEST(InputFilters, TheDcBlockerRemovesDcAndLeavesTheAudioBand) {
    // At Input HP's lowest setting: no gain at DC, the corner at 5 Hz, at most 0.1 dB less at 20 Hz and
    // above, at every rate from 8 kHz to 768 kHz. Fed DC in single precision, the output falls to
    // nothing within a second: no rounding residue is left standing, as a biquad would leave it.
    zyk::FlushToZero ftz;
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto e = withFilters(rate, 5.0f, 30000.0f);
        ASSERT_NE(e->inputBlocksDc, 0);
        DcBlocker d = e->dcBlockers[0];
        EXPECT_EQ(std::memcmp(&d, &e->dcBlockers[1], sizeof d), 0);
        EXPECT_NEAR(magnitude(d, 0.0, rate), 0.0, 1e-12);
        EXPECT_NEAR(db(magnitude(d, 5.0, rate)), -3.01, 0.05);
        for (double f : {20.0, 40.0, 100.0, 1000.0, std::min(10000.0, 0.45 * rate)}) {
            EXPECT_GT(db(magnitude(d, f, rate)), -0.1) << f << " Hz";
            EXPECT_LT(db(magnitude(d, f, rate)), 0.001) << f << " Hz";
        }
        float y = 0.0f;
        for (int64_t n = 0; n < static_cast<int64_t>(rate); ++n) y = d.step(1.0f);
        EXPECT_LT(std::fabs(y), 1e-6f);
    }
}

// The filtered input of a call, read back from the pre-delay ring (the pre-delay is 0).
void appendFiltered(const ReverbEngine& e, int32_t count, std::vector<float>& out) {
    const StereoRing& ring = e.preDelayLine;
    for (int32_t k = count; k > 0; --k)
        out.push_back(ring.channel(0)[(ring.writePos - static_cast<uint32_t>(k)) & ring.mask]);
}

TEST(InputFilters, BiquadAndDcBlockerHandOverWithoutAStep) {
    // An 80 Hz sine while Input HP glides from 40 Hz to its lowest setting and back: where the DC blocker
    // and the biquads take over from each other, the filtered signal runs on without a step. A step
    // shows in the third difference, which a 0.25 sine at 80 Hz keeps near 1e-6 (rounding included):
    // it must stay below 1e-5, -100 dB of full scale (starting either filter afresh gives about 1e-2).
    zyk::FlushToZero ftz;
    for (double rate : {48000.0, 192000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto e = std::make_unique<ReverbEngine>();
        ReverbSettings s = algorithmTable[0]->defaults;
        s.preDelayMs = 0.0f;
        s.inputHighPass = 40.0f;
        s.inputLowPass = 30000.0f;
        e->settings = s;
        e->prepareEngine(engineConfigFor(0, false), rate);
        const int32_t phaseLength = static_cast<int32_t>(rate * 0.4);
        std::vector<float> in(kControlInterval), out(kControlInterval), filtered;
        int crossings = 0;
        for (int32_t n = 0; n < 3 * phaseLength; n += kControlInterval) {
            if (n == phaseLength || n == 2 * phaseLength) {
                s.inputHighPass = n == phaseLength ? 5.0f : 40.0f;
                e->applySettings(s);
            }
            for (int32_t k = 0; k < kControlInterval; ++k)
                in[static_cast<size_t>(k)] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 80.0 * (n + k) / rate));
            const uint8_t before = e->inputBlocksDc;
            e->processBlock(in.data(), in.data(), out.data(), out.data(), kControlInterval);
            crossings += e->inputBlocksDc != before ? 1 : 0;
            appendFiltered(*e, kControlInterval, filtered);
        }
        EXPECT_EQ(crossings, 2);
        double worst = 0.0;
        for (size_t i = static_cast<size_t>(rate * 0.2); i < filtered.size(); ++i) {
            const double jerk = double(filtered[i]) - 3.0 * filtered[i - 1] + 3.0 * filtered[i - 2] - filtered[i - 3];
            worst = std::max(worst, std::fabs(jerk));
        }
        EXPECT_LT(worst, 1e-5);
        std::printf("[ figures  ] hand-over at %.0f Hz: largest third difference %.2g\n", rate, worst);
    }
}

TEST(InputFilters, DesignedFiltersHaveTheirCornersWhereAsked) {
    const auto e = withFilters(48000.0, 120.0f, 8000.0f);
    const Biquad& hp = e->highPassFilters[0];
    const Biquad& lp = e->lowPassFilters[1];
    EXPECT_NEAR(magnitude(hp, 120.0, 48000.0), std::sqrt(0.5), 1e-4);  // -3 dB at the corner (Q = 1/sqrt 2)
    EXPECT_NEAR(magnitude(hp, 0.0, 48000.0), 0.0, 1e-6);
    EXPECT_NEAR(magnitude(hp, 10000.0, 48000.0), 1.0, 1e-3);
    EXPECT_NEAR(magnitude(lp, 8000.0, 48000.0), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(magnitude(lp, 0.0, 48000.0), 1.0, 1e-6);
    EXPECT_LT(magnitude(lp, 20000.0, 48000.0), 0.1);
    // Both channels get the same filter; the states are left to the clear.
    EXPECT_EQ(std::memcmp(&e->highPassFilters[0], &e->highPassFilters[1], 5 * sizeof(float)), 0);
    // A marker in the filter memory: a redesign that also reset the state would wipe the 0.25.
    e->lowPassFilters[0].z1 = 0.25f;
    e->updateInputFilters();
    EXPECT_EQ(e->lowPassFilters[0].z1, 0.25f);
}

TEST(InputFilters, DcLeavesNoMeanInTheTailAtAnySetting) {
    // DC 1.0 into every algorithm and quality, fully wet, at the defaults and at the longest, largest,
    // loudest settings (60 s low band): the mean of the wet output over the 6th to the 10th second.
    constexpr int32_t kRate = 48000;
    constexpr size_t kCases = 4 * kAlgorithmCount;  // algorithm, quality, defaults or extreme
    std::vector<double> means(2 * kCases);           // left and right of each
    testhost::inParallel(kCases, [&](size_t i) {
        zyk::FlushToZero ftz;
        const int32_t a = static_cast<int32_t>(i / 4);
        const bool hd = (i & 2) != 0, extreme = (i & 1) != 0;
        auto e = std::make_unique<ReverbEngine>();
        ReverbSettings s = algorithmTable[a]->defaults;
        s.engineWet = 1.0f;
        s.inputHighPass = 5.0f;  // Input HP at its lowest setting
        if (extreme) {
            s.decay = 20.0f;
            s.size = 1.5f;
            s.lowMultiplier = 3.0f;
            s.highMultiplier = 1.5f;
            s.lowCrossover = 800.0f;
            s.inputLowPass = 30000.0f;
            s.earlyGain = s.lateGain = 2.0f;  // both levels at +6 dB
        }
        e->settings = s;
        e->prepareEngine(engineConfigFor(a, hd), kRate);
        std::vector<float> in(256, 1.0f), l(256), r(256);
        double sum[2] = {0.0, 0.0};
        int64_t counted = 0;
        for (int64_t pos = 0; pos < 10 * kRate; pos += 256) {
            e->processBlock(in.data(), in.data(), l.data(), r.data(), 256);
            if (pos < 6 * kRate) continue;
            for (size_t k = 0; k < 256; ++k) {
                sum[0] += l[k];
                sum[1] += r[k];
            }
            counted += 256;
        }
        for (int c = 0; c < 2; ++c) means[2 * i + static_cast<size_t>(c)] = sum[c] / static_cast<double>(counted);
    });
    double worst = 0.0;
    for (size_t m = 0; m < means.size(); ++m) {
        const size_t i = m / 2;
        EXPECT_LT(std::fabs(means[m]), 0.01)
            << algorithmTable[i / 4]->name << ((i & 2) != 0 ? " HD" : " Eco") << ((i & 1) != 0 ? ", extreme" : "")
            << (m % 2 == 0 ? ", left" : ", right");
        worst = std::max(worst, std::fabs(means[m]));
    }
    std::printf("[ figures  ] DC 1.0 in: largest mean of the wet output over 6 to 10 s %.5f\n", worst);
}

}  // namespace
}  // namespace veltrane
