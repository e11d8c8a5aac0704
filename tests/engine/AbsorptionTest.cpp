// The per-line absorption design: each band decays in the time asked for, flat where nothing is asked,
// and never slower than a 90-second decay.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

#include "engine/ReverbEngine.h"

namespace veltrane {
namespace {

// |H| of one stored section at frequency f, evaluated from its float coefficients.
double magnitude(const ShelfBank16& s, int line, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0[line]) + double(s.b1[line]) * z1 + double(s.b2[line]) * z2;
    const std::complex<double> den = 1.0 + double(s.a1[line]) * z1 + double(s.a2[line]) * z2;
    return std::abs(num / den);
}

double loopGain(const AbsorptionBank& bank, int line, double f) {
    return magnitude(bank.lowShelf, line, f, bank.sampleRate) * magnitude(bank.highShelf, line, f, bank.sampleRate);
}

struct Design {
    double rate, extra, decay, lowMult, highMult, lowX, highX;
};

AbsorptionBank designed(const Design& d, const double delays[16]) {
    AbsorptionBank bank;
    bank.makeResponseTables(d.rate);
    designAbsorption(bank, d.extra, d.decay, d.lowMult, d.highMult, d.lowX, d.highX, delays);
    return bank;
}

const double kLineDelays[16] = {3437, 2770, 2173, 2027, 1397, 1483, 1601, 2511,
                                1769, 1637, 2447, 2903, 3023, 3229, 1879, 2227};

TEST(Absorption, EachBandDecaysInItsOwnTime) {
    const Design designs[] = {
        {48000.0, 0.0, 2.0, 1.5, 0.4, 150.0, 6000.0},
        {48000.0, 350.0, 0.5, 0.8, 0.6, 100.0, 8000.0},  // with in-loop stages decaying their own delay
        {44100.0, 0.0, 10.0, 1.2, 0.3, 120.0, 5000.0},
        {96000.0, 500.0, 4.0, 2.0, 0.5, 200.0, 4000.0},
    };
    for (const Design& d : designs) {
        const AbsorptionBank bank = designed(d, kLineDelays);
        const double low = 20.0, mid = std::sqrt(d.lowX * d.highX), high = 0.48 * d.rate;
        const double midRate = std::log(0.001) / (d.rate * d.decay);  // the stages' own log gain per sample
        for (int line = 0; line < 16; ++line) {
            SCOPED_TRACE(testing::Message() << d.rate << " Hz, T60 " << d.decay << " s, line " << line);
            const double n = kLineDelays[line];
            // One pass round the loop: the line with its shelves, then the stages' delay at the mid rate.
            auto t60 = [&](double f) {
                const double dbPerPass = 20.0 * std::log10(loopGain(bank, line, f)) + 20.0 * std::log10(std::exp(d.extra * midRate));
                return -60.0 / (dbPerPass * d.rate / (n + d.extra));
            };
            // The stored float coefficients limit the low band's accuracy most (poles near z = 1).
            EXPECT_NEAR(t60(low), d.decay * d.lowMult, 0.03 * d.decay * d.lowMult);
            EXPECT_NEAR(t60(mid), d.decay, 0.01 * d.decay);
            EXPECT_NEAR(t60(high), d.decay * d.highMult, 0.01 * d.decay * d.highMult);
        }
    }
}

TEST(Absorption, UnitMultipliersGiveFlatShelvesAndNoCap) {
    for (double decay : {0.05, 2.6, 60.0}) {
        const Design d = {48000.0, 0.0, decay, 1.0, 1.0, 250.0, 4500.0};
        const AbsorptionBank bank = designed(d, kLineDelays);
        for (int line = 0; line < 16; ++line) {
            SCOPED_TRACE(testing::Message() << "decay " << decay << ", line " << line);
            const float u = static_cast<float>(std::exp(std::log(0.001) / (48000.0 * decay) * kLineDelays[line]));
            const ShelfBank16& lo = bank.lowShelf;
            const ShelfBank16& hi = bank.highShelf;
            EXPECT_NEAR(lo.b0[line], u, u * 1e-6);  // the whole broadband gain, uncapped
            EXPECT_NEAR(lo.b1[line], lo.a1[line] * u, 1e-6);
            EXPECT_NEAR(lo.b2[line], lo.a2[line] * u, 1e-6);
            EXPECT_NEAR(hi.b0[line], 1.0f, 1e-6);
            EXPECT_NEAR(hi.b1[line], hi.a1[line], 1e-6);
            EXPECT_NEAR(hi.b2[line], hi.a2[line], 1e-6);
        }
    }
}

TEST(Absorption, CapKeepsEveryCheckFrequencyBelowANinetySecondDecay) {
    struct Case {
        double rate, decay, lowMult, highMult;
    };
    for (const Case& c : {Case{48000.0, 60.0, 4.0, 1.0}, Case{48000.0, 60.0, 1.0, 2.0}, Case{44100.0, 50.0, 3.0, 2.0}}) {
        const Design d = {c.rate, 0.0, c.decay, c.lowMult, c.highMult, 250.0, 4500.0};
        const AbsorptionBank bank = designed(d, kLineDelays);
        for (int line = 0; line < 16; ++line) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, line " << line);
            const double V = std::exp(std::log(0.001) / (c.rate * 90.0) * kLineDelays[line]);
            double largest = 0.0;
            for (int k = 0; k < 48; ++k) {
                const double f = k == 0 ? 0.0 : k == 47 ? c.rate / 2 : 20.0 * std::pow(c.rate / 40.0, (k - 1) / 45.0);
                largest = std::max(largest, loopGain(bank, line, f));
            }
            // The design aims 0.05 % below the limit, which leaves room for the rounding of the
            // stored coefficients.
            EXPECT_LT(largest, V);
            // The capped band sits right at the limit instead of far below it.
            EXPECT_GT(largest, V / 1.0005 * (1.0 - 1e-3));
        }
    }
}

// The cap is checked only where a bound on the shelves' gain leaves it a chance to bind: the designs are
// the same bits as with the check at every line, on both sides of where the cap starts to bind (a low or
// high band reaching 90 s near decay 60 s with a multiplier of 1.5), with in-loop stages, at extreme
// corners and at other rates.
TEST(Absorption, CapCheckedWhereItCanBindGivesTheSameDesign) {
    const Design designs[] = {
        {48000.0, 0.0, 2.6, 1.25, 0.6, 250.0, 4500.0},  {48000.0, 0.0, 20.0, 3.0, 1.5, 80.0, 16000.0},
        {48000.0, 0.0, 59.0, 1.5, 0.6, 250.0, 4500.0},  {48000.0, 0.0, 60.0, 1.5, 0.6, 250.0, 4500.0},
        {48000.0, 0.0, 61.0, 1.5, 0.6, 250.0, 4500.0},  {48000.0, 0.0, 60.0, 0.5, 1.5, 250.0, 4500.0},
        {48000.0, 0.0, 89.0, 1.01, 1.01, 800.0, 1000.0}, {48000.0, 350.0, 40.0, 3.0, 2.0, 20.0, 100.0},
        {44100.0, 0.0, 30.0, 3.0, 0.1, 80.0, 16000.0},  {96000.0, 500.0, 61.0, 1.5, 1.5, 2000.0, 2500.0},
        {192000.0, 0.0, 90.0, 3.0, 3.0, 20.0, 80000.0}, {22050.0, 0.0, 0.2, 3.0, 1.5, 800.0, 16000.0},
    };
    for (const Design& d : designs) {
        SCOPED_TRACE(testing::Message() << d.rate << " Hz, T60 " << d.decay << " s, x" << d.lowMult << " x"
                                        << d.highMult);
        AbsorptionBank a, b;
        a.makeResponseTables(d.rate);
        b.makeResponseTables(d.rate);
        designAbsorption(a, d.extra, d.decay, d.lowMult, d.highMult, d.lowX, d.highX, kLineDelays);
        designAbsorption(b, d.extra, d.decay, d.lowMult, d.highMult, d.lowX, d.highX, kLineDelays, CapCheck::always);
        EXPECT_EQ(std::memcmp(&a.lowShelf, &b.lowShelf, sizeof a.lowShelf), 0);
        EXPECT_EQ(std::memcmp(&a.highShelf, &b.highShelf, sizeof a.highShelf), 0);
    }
}

TEST(Absorption, CornersFollowTheCrossoverRules) {
    struct Pair {
        double lowA, highA, lowB, highB;
    };
    const Pair same[] = {
        {2000.0, 200.0, 2000.0, 2500.0},  // the high corner stays a quarter above the low one
        {10.0, 4000.0, 20.0, 4000.0},
        {8000.0, 20000.0, 6000.0, 20000.0},  // low corner at most an eighth of the rate
        {250.0, 30000.0, 250.0, 21600.0},    // high corner at most 0.45 of the rate
        {250.0, 50.0, 250.0, 100.0},
    };
    for (const Pair& p : same) {
        SCOPED_TRACE(testing::Message() << p.lowA << "/" << p.highA);
        const AbsorptionBank a = designed({48000.0, 0.0, 2.0, 1.5, 0.5, p.lowA, p.highA}, kLineDelays);
        const AbsorptionBank b = designed({48000.0, 0.0, 2.0, 1.5, 0.5, p.lowB, p.highB}, kLineDelays);
        EXPECT_EQ(std::memcmp(&a.lowShelf, &b.lowShelf, sizeof a.lowShelf), 0);
        EXPECT_EQ(std::memcmp(&a.highShelf, &b.highShelf, sizeof a.highShelf), 0);
    }
    const AbsorptionBank a = designed({48000.0, 0.0, 2.0, 1.5, 0.5, 2000.0, 200.0}, kLineDelays);
    const AbsorptionBank b = designed({48000.0, 0.0, 2.0, 1.5, 0.5, 2000.0, 2600.0}, kLineDelays);
    EXPECT_NE(std::memcmp(&a.highShelf, &b.highShelf, sizeof a.highShelf), 0);
}

TEST(Absorption, EngineDecayFollowsTheSmoothedSettings) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepareEngine({algorithmTable[1], kHdMask, 2}, 48000.0);
    ReverbSettings s = engine->settings;
    s.decay = 3.0f;
    s.lowMultiplier = 1.0f;
    s.highMultiplier = 1.0f;
    engine->applySettings(s);
    engine->clearEngine();
    // Every pass of line, allpass and both in-loop stages loses 60 dB per 3 s.
    for (int line = 0; line < 16; ++line) {
        const double n = engine->lineDelay[line] + engine->allpassDelay[line];
        const double stages = std::exp(std::log(0.001) / (48000.0 * 3.0) * engine->loopStageDelaySum);
        const double gain = loopGain(engine->absorption, line, 1000.0) * stages;
        EXPECT_NEAR(20.0 * std::log10(gain) * 48000.0 / (n + engine->loopStageDelaySum), -20.0, 0.2) << line;
    }
    for (const LoopStage& stage : engine->loopStage) {
        EXPECT_EQ(stage.decayOn, 1);
        for (int j = 0; j < 16; ++j) {
            EXPECT_NEAR(std::log(stage.decayGain[j]), std::log(0.001) * stage.target[j] / (48000.0 * 3.0), 1e-6);
            EXPECT_EQ(stage.foldedGains[j], stage.decayGain[j] * stage.foldedSigns[j]);
        }
    }
}

}  // namespace
}  // namespace veltrane
