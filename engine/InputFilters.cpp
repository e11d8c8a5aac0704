// The input high-pass and low-pass (second-order, Q = 1/sqrt 2) that shape what enters the reverb.
#include <algorithm>
#include <cmath>

#include "engine/ReverbEngine.h"

namespace veltrane {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

bool ReverbEngine::lowPassWantsOpen() const { return std::exp(logCurrent[kLogInputLp]) >= 0.45 * sampleRate; }

void ReverbEngine::updateInputFilters() {
    const double sr = sampleRate;
    const double highPassHz = std::exp(logCurrent[kLogInputHp]);
    const double lowPassHz = std::exp(logCurrent[kLogInputLp]);

    // Below 10 Hz the high-pass would only cost precision; near Nyquist the low-pass would misbehave.
    if (highPassHz <= 10.0) {
        for (Biquad& filter : highPassFilters) filter.setPassThrough();
    } else {
        const double w = 2.0 * kPi * highPassHz / sr;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        const Biquad c = {static_cast<float>((1.0 + cw) / 2.0 / a0), static_cast<float>(-(1.0 + cw) / a0),
                                static_cast<float>((1.0 + cw) / 2.0 / a0), static_cast<float>(-2.0 * cw / a0),
                                static_cast<float>((1.0 - alpha) / a0)};
        for (Biquad& filter : highPassFilters) filter.takeCoefficients(c);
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
