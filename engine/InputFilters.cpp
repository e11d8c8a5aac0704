// The input high-pass and low-pass (second-order, Q = 1/sqrt 2) that shape what enters the reverb; at
// 10 Hz and below the high-pass runs as the DC blocker.
#include <algorithm>
#include <cmath>

#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The DC blocker's coefficients for a corner at hz: the Butterworth high-pass of the biquads' design,
// with m = 1 + a1 + a2 = 2 (1 - cos w) / a0 written as 4 sin^2(w / 2) / a0 so that it keeps its
// precision however small it is.
void designDcBlocker(double hz, double sr, DcBlocker& d) {
    const double w = 2.0 * kPi * hz / sr;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double half = std::sin(0.5 * w);
    d.b0 = static_cast<float>((1.0 + std::cos(w)) / 2.0 / a0);
    d.a2 = static_cast<float>((1.0 - alpha) / a0);
    d.m = static_cast<float>(4.0 * half * half / a0);
}

// The history a DC blocker continues from, out of a high-pass biquad's states and its last two inputs
// (newest first): z2 = b2 x1 - a2 y1 and z1 = b1 x1 - a1 y1 + b2 x2 - a2 y2 give the last two outputs.
void continueAsDcBlocker(const Biquad& f, const float input[2], DcBlocker& d) {
    if (f.a2 == 0.0f) {  // a biquad that never ran a design has no history
        d.clearState();
        return;
    }
    const double x1 = input[0], x2 = input[1];
    const double y1 = (f.b2 * x1 - static_cast<double>(f.z2)) / f.a2;
    const double y2 = (f.b2 * x2 + f.b1 * x1 - f.a1 * y1 - static_cast<double>(f.z1)) / f.a2;
    d.x1 = input[0];
    d.dx1 = static_cast<float>(x1 - x2);
    d.y1 = static_cast<float>(y1);
    d.dy1 = static_cast<float>(y1 - y2);
}

// The other way: a high-pass biquad's states that continue a DC blocker's history.
void continueAsBiquad(const DcBlocker& d, Biquad& f) {
    const double x1 = d.x1, x2 = static_cast<double>(d.x1) - d.dx1;
    const double y1 = d.y1, y2 = static_cast<double>(d.y1) - d.dy1;
    f.z2 = static_cast<float>(f.b2 * x1 - f.a2 * y1);
    f.z1 = static_cast<float>(f.b1 * x1 - f.a1 * y1 + (f.b2 * x2 - f.a2 * y2));
}

}  // namespace

bool ReverbEngine::lowPassWantsOpen() const { return std::exp(logCurrent[kLogInputLp]) >= 0.45 * sampleRate; }

void ReverbEngine::updateInputFilters() {
    const double sr = sampleRate;
    const double highPassHz = std::exp(logCurrent[kLogInputHp]);
    const double lowPassHz = std::exp(logCurrent[kLogInputLp]);

    // At 10 Hz and below the biquads would lose their corner to rounding: the DC blocker runs instead
    // and they pass everything. Where one takes over from the other, it continues the other's history,
    // so that the signal runs on without a step. Near Nyquist the low-pass would misbehave.
    if (highPassHz <= 10.0) {
        if (inputBlocksDc == 0) {
            for (int c = 0; c < 2; ++c) continueAsDcBlocker(highPassFilters[c], lastInput[c], dcBlockers[c]);
        }
        for (DcBlocker& blocker : dcBlockers) designDcBlocker(highPassHz, sr, blocker);
        for (Biquad& filter : highPassFilters) {
            filter.setPassThrough();
            filter.z1 = filter.z2 = 0.0f;
        }
        inputBlocksDc = 1;
    } else {
        const double w = 2.0 * kPi * highPassHz / sr;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        const Biquad c = {static_cast<float>((1.0 + cw) / 2.0 / a0), static_cast<float>(-(1.0 + cw) / a0),
                                static_cast<float>((1.0 + cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
                                static_cast<float>((1.0 - alpha) / a0)};
        for (Biquad& filter : highPassFilters) filter.takeCoefficients(c);
        if (inputBlocksDc != 0) {
            // The biquads start from the blocker's history at their own design: no glide from the
            // pass-through they held, which would not match the states.
            for (int ch = 0; ch < 2; ++ch) {
                continueAsBiquad(dcBlockers[ch], highPassFilters[ch]);
                dcBlockers[ch].clearState();
            }
            glide.from.highPass.takeCoefficients(c);
        }
        inputBlocksDc = 0;
    }

    if (lowPassOpen >= 1.0f) {
        for (Biquad& filter : lowPassFilters) filter.setPassThrough();
    } else {
        const double w = 2.0 * kPi * std::min(lowPassHz, 0.45 * sr) / sr;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        const Biquad c = {static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>((1.0 - cw) / a0),
                                static_cast<float>((1.0 - cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
                                static_cast<float>((1.0 - alpha) / a0)};
        if (lowPassOpen > 0.0f) {
            // Between the design at 0.45 x rate and the open filter: a share of each.
            const float o = lowPassOpen * lowPassOpen * (3.0f - 2.0f * lowPassOpen);
            const Biquad mixed = {c.b0 + (1.0f - c.b0) * o, c.b1 - c.b1 * o, c.b2 - c.b2 * o, c.a1 - c.a1 * o,
                                        c.a2 - c.a2 * o};
            for (Biquad& filter : lowPassFilters) filter.takeCoefficients(mixed);
        } else {
            for (Biquad& filter : lowPassFilters) filter.takeCoefficients(c);
        }
    }
}

}  // namespace veltrane
