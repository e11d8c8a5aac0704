// Impulse-response measurements checked on synthetic signals whose answers are known.
#include <gtest/gtest.h>

#ifdef VSTHOST_AUDIO

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "tools/vsthost/Analysis.h"

namespace {

constexpr double kRate = 48000.0;

// Gaussian noise whose envelope falls by 60 dB in t60 seconds, starting at sample `start`.
std::vector<float> decayingNoise(double t60, double seconds, unsigned seed, int64_t start = 0) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> out(static_cast<size_t>(seconds * kRate), 0.0f);
    for (size_t i = static_cast<size_t>(start); i < out.size(); ++i)
        out[i] = noise(random) * static_cast<float>(std::pow(10.0, -3.0 * ((i - start) / kRate) / t60));
    return out;
}

// A decay measured on one noise signal scatters by itself, the more so the narrower the band and the
// shorter the decay (relative standard deviation about 0.88 / sqrt(B T) for bandwidth B and decay T).
// The tests average several signals and allow three such deviations, and never less than 2 %.
double allowed(double centre, double t60, int signals, double spanFactor = 1.0) {
    const double bandwidth = centre * (std::sqrt(2.0) - std::sqrt(0.5));
    return std::max(0.02, 3.0 * spanFactor * 0.88 / std::sqrt(signals * bandwidth * t60)) * t60;
}

// Averages the measured decays of `count` stereo responses made by make(seed).
template <class Make>
std::vector<vsthost::BandDecay> averageBands(Make make, int count) {
    std::vector<vsthost::BandDecay> sum;
    for (int seed = 0; seed < count; ++seed) {
        const vsthost::ImpulseAnalysis a = vsthost::analyseImpulse(make(seed), kRate);
        if (sum.empty()) sum.assign(a.bands.size(), vsthost::BandDecay());
        for (size_t b = 0; b < a.bands.size(); ++b) {
            sum[b].centre = a.bands[b].centre;
            sum[b].t30 += a.bands[b].t30 / count;
            sum[b].t20 += a.bands[b].t20 / count;
            sum[b].edt += a.bands[b].edt / count;
        }
    }
    return sum;
}

TEST(Analysis, DecayingNoiseGivesItsDecayTimeInEveryBand) {
    const int signals = 6;
    for (double t60 : {0.5, 2.0}) {
        SCOPED_TRACE(t60);
        const auto bands = averageBands(
            [&](int seed) {
                return std::vector<std::vector<float>>{decayingNoise(t60, t60 * 1.1, 2 * seed + 1),
                                                       decayingNoise(t60, t60 * 1.1, 2 * seed + 2)};
            },
            signals);
        ASSERT_EQ(bands.size(), 7u);
        for (const vsthost::BandDecay& b : bands) {
            EXPECT_NEAR(b.t30, t60, allowed(b.centre, t60, 2 * signals)) << b.centre;
            EXPECT_NEAR(b.t20, t60, allowed(b.centre, t60, 2 * signals, 1.3)) << b.centre;
            EXPECT_NEAR(b.edt, t60, allowed(b.centre, t60, 2 * signals, 2.0)) << b.centre;
        }
    }
}

// White noise split into octaves in the frequency domain; each octave decays at its own rate.
std::vector<std::vector<float>> bandedNoise(const double* t60, unsigned seed) {
    const size_t length = static_cast<size_t>(2.2 * kRate);
    size_t size = 1;
    while (size < length) size <<= 1;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::vector<float>> ir(2, std::vector<float>(length, 0.0f));
    const auto& centres = vsthost::octaveCentres();
    for (auto& channel : ir) {
        std::vector<std::complex<double>> white(size);
        for (auto& s : white) s = noise(random);
        vsthost::fft(white);
        for (size_t b = 0; b < centres.size(); ++b) {
            std::vector<std::complex<double>> band(size);
            for (size_t k = 1; k < size / 2; ++k) {
                const double f = k * kRate / size;
                if (f >= centres[b] / std::sqrt(2.0) && f < centres[b] * std::sqrt(2.0)) {
                    band[k] = white[k];
                    band[size - k] = white[size - k];
                }
            }
            vsthost::fft(band, true);
            for (size_t i = 0; i < length; ++i)
                channel[i] += static_cast<float>(band[i].real() / size * std::pow(10.0, -3.0 * (i / kRate) / t60[b]) * 0.01);
        }
    }
    return ir;
}

TEST(Analysis, EachBandMeasuresItsOwnDecay) {
    const double t60[] = {2.0, 1.8, 1.5, 1.25, 1.05, 0.88, 0.74};
    const int signals = 3;
    const auto bands = averageBands([&](int seed) { return bandedNoise(t60, 11 + seed); }, signals);
    ASSERT_EQ(bands.size(), 7u);
    // An octave filter lets a little of the neighbouring bands through; where a neighbour decays 20 %
    // slower, its late energy lengthens the measured decay by a few per cent, so 5 % are allowed.
    for (size_t b = 0; b < 7; ++b)
        EXPECT_NEAR(bands[b].t30, t60[b], std::max(0.05 * t60[b], allowed(bands[b].centre, t60[b], 2 * signals)))
            << bands[b].centre;
}

TEST(Analysis, OnsetAndFrequencyResponseOfAPlainImpulse) {
    // A single sample of 0.5 after 20 ms: flat response at -6 dB, onset at 20 ms.
    std::vector<std::vector<float>> ir(2, std::vector<float>(static_cast<size_t>(kRate), 0.0f));
    ir[0][960] = ir[1][960] = 0.5f;
    const vsthost::ImpulseAnalysis a = vsthost::analyseImpulse(ir, kRate);
    EXPECT_NEAR(a.onset, 0.020, 1e-9);
    ASSERT_FALSE(a.responseDb.empty());
    for (double db : a.responseDb) EXPECT_NEAR(db, 20.0 * std::log10(0.5), 0.05);
}

TEST(Analysis, EchoDensityTellsNoiseFromSparseEchoes) {
    const std::vector<float> noise = decayingNoise(1e9, 0.5, 3);
    std::vector<float> sparse(noise.size(), 0.0f);
    for (size_t i = 0; i < sparse.size(); i += 480) sparse[i] = 1.0f;  // an echo every 10 ms
    const std::vector<double> dense = vsthost::echoDensity(noise, kRate, 0.005, 0.5);
    const std::vector<double> thin = vsthost::echoDensity(sparse, kRate, 0.005, 0.5);
    double meanDense = 0.0, maxThin = 0.0;
    for (size_t i = 4; i + 4 < dense.size(); ++i) meanDense += dense[i] / (dense.size() - 8);
    for (size_t i = 4; i + 4 < thin.size(); ++i) maxThin = std::max(maxThin, thin[i]);
    EXPECT_NEAR(meanDense, 1.0, 0.05);
    EXPECT_LT(maxThin, 0.3);
}

TEST(Analysis, TailCorrelationOfSameOppositeAndIndependentChannels) {
    const std::vector<float> left = decayingNoise(1.0, 1.2, 7);
    std::vector<float> opposite(left);
    for (float& s : opposite) s = -s;
    struct Case {
        std::vector<float> right;
        double expected, tolerance;
    } const cases[] = {{left, 1.0, 1e-6}, {opposite, -1.0, 1e-6}, {decayingNoise(1.0, 1.2, 8), 0.0, 0.05}};
    for (const Case& c : cases) {
        const vsthost::ImpulseAnalysis a = vsthost::analyseImpulse({left, c.right}, kRate);
        EXPECT_NEAR(a.tailCorrelation, c.expected, c.tolerance);
    }
}

}  // namespace

#endif
