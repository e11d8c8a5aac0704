// The input high-pass and low-pass taken from the smoothed settings.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

#include "engine/ReverbEngine.h"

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

TEST(InputFilters, ExtremeCornersPassTheSignalUntouched) {
    struct Case {
        double rate;
        float highPass, lowPass;
        bool highPassThrough, lowPassThrough;
    };
    // The pairs bracket the switch-over points: 9.5 Hz is bypassed and 11 Hz is not. The low-pass
    // limit moves with the rate: 20000 Hz is bypassed at 44100, yet 30000 Hz is a real filter at
    // 96000.
    for (const Case& c : {Case{48000.0, 5.0f, 30000.0f, true, true}, Case{48000.0, 9.5f, 21700.0f, true, true},
                          Case{48000.0, 11.0f, 21500.0f, false, false}, Case{44100.0, 40.0f, 20000.0f, false, true},
                          Case{96000.0, 40.0f, 30000.0f, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.highPass << " / " << c.lowPass);
        const auto e = withFilters(c.rate, c.highPass, c.lowPass);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(isPassThrough(e->highPassFilters[ch]), c.highPassThrough);
            EXPECT_EQ(isPassThrough(e->lowPassFilters[ch]), c.lowPassThrough);
        }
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

}  // namespace
}  // namespace veltrane
