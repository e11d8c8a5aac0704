// The mid-band reverberation time of every algorithm in both qualities, measured from impulse
// responses by Schroeder backward integration, against the "decay" setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "reverb/Veltrane.h"
#include "tests/reverb/ReverbTestKit.h"

using namespace veltrane;
using namespace reverbtest;

namespace {

// The plug-in, the filter coefficients and the time axis of the fit share this rate; if they
// differed, the measured seconds would be wrong.
constexpr double kRate = 44100.0;

// Constant-peak band-pass around hz (one octave wide), run forward in double precision.
std::vector<double> bandPass(const std::vector<float>& x, double hz) {
    // A Q of sqrt(2) gives the one-octave width: around 1000 Hz the -3 dB edges lie near 707 and
    // 1414 Hz.
    const double w = 2.0 * M_PI * hz / kRate, q = std::sqrt(2.0);
    const double alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = b0 * x[i] + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y[i] = v;
    }
    return y;
}

// T60 in seconds from the -5 to -35 dB part of the backward-integrated energy decay.
double schroederT60(const std::vector<double>& h) {
    std::vector<double> energy(h.size() + 1, 0.0);
    // Summing from the end makes energy[i] the energy still to come from sample i on, with the
    // extra last element as the zero it starts from. For h = {2, 1} energy becomes {5, 1, 0}.
    for (size_t i = h.size(); i-- > 0;) energy[i] = energy[i + 1] + h[i] * h[i];
    double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const double db = 10.0 * std::log10(energy[i] / energy[0]);
        // A tail of exact zeros gives minus infinity and is skipped here too.
        if (db > -5.0 || db < -35.0) continue;
        const double t = static_cast<double>(i) / kRate;
        n += 1;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
    }
    // Least-squares slope in dB per second; -50 dB/s gives 60 / 50 = 1.2 s.
    const double slope = (n * std_ - st * sd) / (n * stt - st * st);
    return -60.0 / slope;
}

}  // namespace

TEST(DecayAccuracy, MidBandT60FollowsTheDecaySettingInEveryAlgorithmAndQuality) {
    const float decay = 1.2f;
    // At 1.2 s the level falls 50 dB per second, so 1.8 s reaches about -90 dB, far below the
    // fitted range.
    const int32_t length = static_cast<int32_t>(kRate * 1.8);
    for (int32_t algorithm = 0; algorithm < 5; ++algorithm) {
        for (const bool hd : {false, true}) {
            auto fx = makeReverb(kRate, 512);
            ASSERT_TRUE(fx);
            fx->setProgram(algorithm);  // the algorithm's own tone
            // Set after the program, which brings its own parameter values.
            setPlain(*fx, kDecay, decay);
            // Fully wet, since a dry impulse would add to energy[0] and shift the reverb down the
            // curve.
            setPlain(*fx, kMix, 100.0f);
            fx->setParameter(kQuality, hd ? 1.0f : 0.0f);
            Stereo impulse(static_cast<size_t>(length));
            impulse.l[0] = impulse.r[0] = 1.0f;
            const Stereo ir = render(*fx, impulse, 512);
            const double t60 = schroederT60(bandPass(ir.l, 1000.0));
            std::printf("[ decay    ] algorithm %d %s: T60 %.3f s for %.2f s (%+.1f %%)\n", algorithm,
                        hd ? "HD " : "Eco", t60, decay, 100.0 * (t60 / decay - 1.0));
            EXPECT_NEAR(t60 / decay, 1.0, 0.10) << "algorithm " << algorithm << (hd ? " HD" : " Eco");
        }
    }
}
